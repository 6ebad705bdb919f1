// @vitest-environment jsdom
// The App root's side of the lock screen: a phrase unlocks a page that opened locked, a
// wrong one does not; an upgraded PIN wrap is saved; a verified PIN unlocks a signed-in page.
import { bytesToHex, deriveSigningKey, phraseToSeed } from '@marrowleaf/crypto'
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import type { AuthContextValue } from '@/account/authState'
import { authContextValue } from '@/test/authContext'
import type { LockScreenProps } from './LockScreen'

const lock = vi.hoisted(() => ({ props: null as LockScreenProps | null }))
vi.mock('./LockScreen', () => ({
  default: (props: LockScreenProps) => {
    lock.props = props
    return <main data-screen="lockScreen" />
  },
}))

const A = 'legal winner thank year wave sausage worth useful legal winner thank yellow'
const B = 'zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong'
let AppRoot: typeof import('./App').AppRoot
let AuthContext: typeof import('@/account/authState').AuthContext
let getSettings: typeof import('@/store/userSettings').getSettings

beforeAll(async () => {
  // A page that opens locked: a PIN wrap of the phrase, no phrase kept, the data A's.
  localStorage.setItem('marrowleaf.pin.pbkdf2Salt', 'c2FsdA==')
  localStorage.setItem('marrowleaf.pin.iv', 'aXY=')
  localStorage.setItem('marrowleaf.pin.wrapped', 'd3JhcA==')
  localStorage.setItem('marrowleaf.currentPubkey', bytesToHex((await deriveSigningKey(phraseToSeed(A))).publicKey))
  ;({ AppRoot } = await import('./App'))
  ;({ AuthContext } = await import('@/account/authState'))
  ;({ getSettings } = await import('@/store/userSettings'))
  await (await import('@/i18n/i18n')).bootLanguage
}, 60_000)
afterEach(() => {
  cleanup()
  lock.props = null
})

const screenShown = () => document.querySelector('[data-screen]')?.getAttribute('data-screen')
const ARRIVAL = { timeout: 20_000 }

function renderWith(value: AuthContextValue) {
  return render(
    <AuthContext.Provider value={value}>
      <AppRoot />
    </AuthContext.Provider>,
  )
}

describe('the lock screen in the App root', { timeout: 30_000 }, () => {
  it('stays locked for a wrong phrase and unlocks with the phrase of the device\'s data', async () => {
    const unlockLocally = vi.fn(async () => true)
    const signInWithPhrase = vi.fn(async () => ({ ok: true as const }))
    renderWith(authContextValue('onboarding', { unlockLocally, signInWithPhrase }))
    await vi.waitFor(() => expect(screenShown()).toBe('lockScreen'), ARRIVAL)
    expect(await act(() => lock.props!.onUnlock!(B, false))).toBe(false)
    expect(screenShown()).toBe('lockScreen')
    expect(unlockLocally).not.toHaveBeenCalled()

    expect(await act(() => lock.props!.onUnlock!(`  ${A.toUpperCase()}`, false))).toBe(true)
    await vi.waitFor(() => expect(screenShown()).toBe('onboarding'), ARRIVAL)
    expect(unlockLocally).toHaveBeenCalledWith(`  ${A.toUpperCase()}`)
    expect(signInWithPhrase).toHaveBeenCalledTimes(1)
    expect(Number(sessionStorage.getItem('marrowleaf.appUnlockedAt'))).toBeGreaterThan(Date.now() - 60_000)
  })

  it('saves an upgraded PIN wrap and unlocks on a verified PIN only while signed in', async () => {
    const view = renderWith(authContextValue('onboarding'))
    await vi.waitFor(() => expect(screenShown()).toBe('lockScreen'), ARRIVAL)
    act(() => lock.props!.onPinRewrapped!({ pinWrapSalt: 'bmV3', pinWrapIV: 'aXYy', pinWrapCiphertext: 'bmV3d3JhcA==', pinWrapIterations: 600_000 }))
    expect(getSettings()).toMatchObject({ pinWrapSalt: 'bmV3', pinWrapIterations: 600_000 })
    act(() => lock.props!.onPinVerified!())
    expect(screenShown()).toBe('lockScreen')
    view.unmount()

    renderWith(authContextValue('authenticated'))
    await vi.waitFor(() => expect(screenShown()).toBe('lockScreen'), ARRIVAL)
    act(() => lock.props!.onPinVerified!())
    await vi.waitFor(() => expect(screenShown()).toBe('workspace'), ARRIVAL)
  })

  it.each([
    ['unlocks once the sign-in arrives', 'authenticated', 'workspace'],
    ['stays locked when the sign-in fails', 'onboarding', 'lockScreen'],
  ] as const)('a PIN verified while the sign-in still loads %s', async (_, arrives, shown) => {
    const view = renderWith(authContextValue('loading'))
    await vi.waitFor(() => expect(screenShown()).toBe('lockScreen'), ARRIVAL)
    act(() => lock.props!.onPinVerified!())
    expect(screenShown()).toBe('lockScreen')
    view.rerender(
      <AuthContext.Provider value={authContextValue(arrives)}>
        <AppRoot />
      </AuthContext.Provider>,
    )
    await vi.waitFor(() => expect(screenShown()).toBe(shown), ARRIVAL)
    // A later sign-in does not take the old verification along.
    view.rerender(
      <AuthContext.Provider value={authContextValue('authenticated')}>
        <AppRoot />
      </AuthContext.Provider>,
    )
    await vi.waitFor(() => expect(screenShown()).toBe(shown), ARRIVAL)
  })
})
