// @vitest-environment jsdom
// The page-side bindings over the test double of the host's page API.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installNativeDouble, type NativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { isDesktop } from './bridge'
import { invoke } from './core'
import { getCurrent, onOpenUrl } from './deepLink'
import { emit, listen } from './event'
import { BaseDirectory, exists, mkdir, readDir, readFile, readTextFile, rename, toBase64, writeFile, writeTextFile } from './fs'
import { openUrl } from './opener'
import { getCurrentWindow } from './window'

describe('bindings', () => {
  let native: NativeDouble
  beforeEach(() => {
    native = installNativeDouble({ files: { '/home/u/notes/a.md': '# A' }, deepLinks: ['marrowleaf://note/1'] })
  })
  afterEach(uninstallNativeDouble)

  it('the probe tells the desktop from the web', () => {
    expect(isDesktop()).toBe(true)
    uninstallNativeDouble()
    expect(isDesktop()).toBe(false)
    expect(() => invoke('x')).toThrow(/not running in the desktop application/)
  })

  it('an unknown command rejects with the host’s text', async () => {
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found')
  })

  it('reads and writes text and bytes through the file-system plugin', async () => {
    expect(await readTextFile('/home/u/notes/a.md')).toBe('# A')
    const bytes = Uint8Array.from([0, 1, 2, 250, 255])
    await writeFile('/home/u/notes/b.bin', bytes)
    expect(native.callsOf('plugin:fs|write_file')[0].args).toEqual({ path: '/home/u/notes/b.bin', data: toBase64(bytes), options: {} })
    expect(await readFile('/home/u/notes/b.bin')).toEqual(bytes)
    await writeTextFile('/home/u/notes/c.md', 'ü', { baseDir: BaseDirectory.Home })
    await mkdir('/home/u/notes/sub', { recursive: true })
    await rename('/home/u/notes/c.md', '/home/u/notes/sub/c.md')
    expect(await exists('/home/u/notes/c.md')).toBe(false)
    expect((await readDir('/home/u/notes')).map((e) => [e.name, e.isDirectory]).sort()).toEqual([
      ['a.md', false], ['b.bin', false], ['sub', true],
    ])
    await expect(readFile('/home/u/none')).rejects.toMatch(/No such file/)
  })

  it('events from the host reach listeners until they unlisten', async () => {
    const seen: unknown[] = []
    const off = await listen('markdown-open-pending', (e) => seen.push(e.payload))
    native.emitFromHost('markdown-open-pending', null)
    native.emitFromHost('ml-tray', true)
    off()
    native.emitFromHost('markdown-open-pending', 2)
    expect(seen).toEqual([null])
    await emit('ml:hello', { a: 1 })
    expect(native.emitted).toEqual([{ event: 'ml:hello', payload: { a: 1 } }])
  })

  it('deep links: the start addresses and the ones handed over later', async () => {
    expect(await getCurrent()).toEqual(['marrowleaf://note/1'])
    const got: string[][] = []
    await onOpenUrl((urls) => got.push(urls))
    native.emitFromHost('deep-link://new-url', ['marrowleaf://note/2'])
    expect(got).toEqual([['marrowleaf://note/2']])
  })

  it('the opener refuses what the host’s scope refuses', async () => {
    await openUrl('https://example.com')
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Not allowed to open url file:///etc/passwd')
    expect(native.opened).toEqual(['https://example.com'])
  })

  it('window control goes through the window plugin', async () => {
    const w = getCurrentWindow()
    expect(w.label).toBe('main')
    await w.setTitle('Notes')
    await w.maximize()
    expect(await w.title()).toBe('Notes')
    expect(await w.isMaximized()).toBe(true)
    expect(native.callsOf('plugin:window|set_title')[0].args).toEqual({ value: 'Notes' })
  })
})
