// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installNativeDouble, type NativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { check } from './updater'

describe('the updater binding', () => {
  let native: NativeDouble
  beforeEach(() => {
    native = installNativeDouble()
  })
  afterEach(uninstallNativeDouble)

  it('answers null when the feed has nothing newer', async () => {
    native.handle('plugin:updater|check', () => null)
    expect(await check()).toBeNull()
  })

  it('acts on the update through its resource id', async () => {
    native.handle('plugin:updater|check', () => ({ rid: 7, version: '1.2.0', currentVersion: '0.726.9', date: null, body: 'Fixes' }))
    for (const c of ['download', 'install', 'download_and_install']) native.handle(`plugin:updater|${c}`, () => null)
    const update = (await check())!
    expect(update).toMatchObject({ rid: 7, version: '1.2.0', currentVersion: '0.726.9', date: null, body: 'Fixes' })
    await update.download()
    await update.install()
    await update.downloadAndInstall()
    expect(native.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:updater|download', { rid: 7 }],
      ['plugin:updater|install', { rid: 7 }],
      ['plugin:updater|download_and_install', { rid: 7 }],
    ])
  })

  it('rejects an answer without a version and passes the host’s refusal on', async () => {
    native.handle('plugin:updater|check', () => ({ rid: 1 }))
    await expect(check()).rejects.toThrow(/unreadable/)
    native.handle('plugin:updater|check', () => {
      throw 'the updater plugin is not available in this build'
    })
    await expect(check()).rejects.toBe('the updater plugin is not available in this build')
  })
})
