// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import { cleanSourceTag, installChannel, pageSourceTag } from './installChannel'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'

describe('install channel', () => {
  afterEach(uninstallNativeDouble)

  it('is "web" in a browser and the operating system in the desktop application', () => {
    expect(installChannel()).toBe('web')
    installNativeDouble()
    expect(installChannel()).toBe('linux') // jsdom reports a Linux user agent
  })

  it.each([
    ['  Flathub ', 'flathub'],
    ['aur-2', 'aur-2'],
    ['a'.repeat(32), 'a'.repeat(32)],
    ['a'.repeat(33), null],
    ['', null],
    ['deb pkg', null],
    ['ünï', null],
    [42, null],
  ])('cleanSourceTag(%j) = %j', (text, tag) => {
    expect(cleanSourceTag(text)).toBe(tag)
  })

  it('reads the page’s own source tag', () => {
    expect(pageSourceTag()).toBeNull()
    document.head.insertAdjacentHTML('beforeend', '<meta name="ml-src" content="site">')
    expect(pageSourceTag()).toBe('site')
  })
})
