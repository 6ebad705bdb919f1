// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { openExternal, outsideLinkProps, setInPlaceLinkHandler } from './openExternal'
import { installNativeDouble, type NativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'

const REFUSED = ['javascript:alert(1)', ' JavaScript:alert(1)', 'file:///etc/passwd', 'FILE:///home/u/.ssh/id_ed25519', 'data:text/html,<b>x</b>', '\u0001javascript:alert(1)', 'ftp://example.com', '//evil.example/x', '']

describe('openExternal in the desktop application', () => {
  let native: NativeDouble
  beforeEach(() => {
    native = installNativeDouble()
  })
  afterEach(() => {
    uninstallNativeDouble()
    setInPlaceLinkHandler(null)
  })

  it.each(REFUSED)('does nothing for %j', async (address) => {
    await openExternal(address)
    expect(native.calls).toEqual([])
  })

  it.each(['https://example.com/a?b=1', 'HTTP://example.com', 'mailto:a@example.com', 'tel:+41441234567', 'sms:+41441234567'])(
    'hands %s to the opener',
    async (address) => {
      await openExternal(address)
      expect(native.callsOf('plugin:opener|open_url')).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: address } }])
    },
  )

  it('logs a refusal of the opener and goes on', async () => {
    native.handle('plugin:opener|open_url', () => {
      throw 'failed to open https://example.com: no handler'
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await expect(openExternal('https://example.com')).resolves.toBeUndefined()
    expect(warn).toHaveBeenCalledWith('[links] could not open', 'https://example.com', expect.anything())
    warn.mockRestore()
  })

  it('never logs the recovery phrase of a hand-off link', async () => {
    native.handle('plugin:opener|open_url', () => {
      throw 'no handler'
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await openExternal('https://app.example.org/#phrase=abandon%20ability%20able')
    expect(warn).toHaveBeenCalledOnce()
    expect(JSON.stringify(warn.mock.calls)).not.toContain('abandon')
    expect(warn.mock.calls[0][1]).toBe('https://app.example.org/#phrase=[removed]')
    warn.mockRestore()
  })

  it('leaves note links to the workspace when it handles them in place', async () => {
    setInPlaceLinkHandler((url) => url.startsWith('https://app.marrowleaf.app/note'))
    await openExternal('https://app.marrowleaf.app/note#abc')
    await openExternal('https://example.com')
    expect(native.opened).toEqual(['https://example.com'])
  })
})

describe('links to outside addresses in the desktop application', () => {
  let native: NativeDouble
  beforeEach(() => {
    native = installNativeDouble()
  })
  afterEach(() => uninstallNativeDouble())

  const click = (init: { defaultPrevented?: boolean; button?: number } = {}) => {
    const e = { defaultPrevented: init.defaultPrevented ?? false, button: init.button ?? 0, preventDefault: vi.fn() }
    return e
  }

  it('a click opens the address once, also when the document listener already opened it', async () => {
    const after = vi.fn()
    const props = outsideLinkProps('https://example.com/help', after)
    const plain = click()
    props.onClick(plain)
    props.onClick(click({ defaultPrevented: true }))
    await vi.waitFor(() => expect(native.opened).toEqual(['https://example.com/help']))
    expect(plain.preventDefault).toHaveBeenCalledOnce()
    expect(after).toHaveBeenCalledTimes(2)
  })

  it('a middle click opens through the opener instead of a second window; other buttons do nothing', async () => {
    const props = outsideLinkProps('https://example.com/x')
    const right = click({ button: 2 })
    props.onAuxClick(right)
    expect(right.preventDefault).not.toHaveBeenCalled()
    const middle = click({ button: 1 })
    props.onAuxClick(middle)
    expect(middle.preventDefault).toHaveBeenCalledOnce()
    await vi.waitFor(() => expect(native.opened).toEqual(['https://example.com/x']))
  })
})

describe('openExternal on the web', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each(REFUSED)('does nothing for %j', async (address) => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    const before = location.href
    await openExternal(address)
    expect(open).not.toHaveBeenCalled()
    expect(location.href).toBe(before)
  })

  it('opens web addresses in a new context without opener or referrer', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await openExternal('https://example.com/x')
    expect(open).toHaveBeenCalledWith('https://example.com/x', '_blank', 'noopener,noreferrer')
  })

  it('makes a site path absolute on this origin', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await openExternal('/help/translation-quality')
    expect(open).toHaveBeenCalledWith(`${location.origin}/help/translation-quality`, '_blank', 'noopener,noreferrer')
  })
})
