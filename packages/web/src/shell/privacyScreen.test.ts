// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyPrivacy, canBlockCapture, coverWanted, resetPrivacyState, setBlockCapture } from './privacyScreen'
import { installNativeDouble } from '@/test/nativeDouble'

const agent = (ua: string) => vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua)
const captureCalls = async () => {
  await new Promise((r) => setTimeout(r, 0))
  await vi.dynamicImportSettled()
  return window.__FW_DOUBLE__!.callsOf('set_capture_block').map((c) => (c.args as { enabled: boolean }).enabled)
}

beforeEach(() => {
  localStorage.clear()
  resetPrivacyState()
  installNativeDouble({ answers: { set_capture_block: null } })
})
afterEach(() => {
  vi.restoreAllMocks()
  delete window.__FW__
  delete window.__FW_DOUBLE__
})

describe('window privacy', () => {
  it('on Linux the capture block is not offered and the host hears "off" once', async () => {
    agent('Mozilla/5.0 (X11; Linux x86_64)')
    expect(canBlockCapture()).toBe(false)
    setBlockCapture(true)
    applyPrivacy(true)
    applyPrivacy(false)
    expect(await captureCalls()).toEqual([false])
    expect(coverWanted(true)).toBe(false)
  })

  it('where capture can be blocked, the host is told once per change, not per call', async () => {
    agent('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')
    applyPrivacy(false)
    applyPrivacy(false)
    setBlockCapture(true)
    applyPrivacy(true)
    setBlockCapture(false)
    expect(await captureCalls()).toEqual([false, true, false])
    expect(coverWanted(true)).toBe(false) // never a cover on the desktop
  })
})
