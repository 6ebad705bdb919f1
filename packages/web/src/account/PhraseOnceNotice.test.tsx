// @vitest-environment jsdom
// The new phrase shown once after a self-custody choice, even when the workspace's first draw is
// thrown away while a part of it still loads.
import { act, cleanup, render, screen } from '@testing-library/react'
import { Suspense } from 'react'
import { afterEach, beforeAll, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { readPref } from '@/lib/localPrefs'
import { authContextValue } from '@/test/authContext'
import { AuthContext, type AuthState } from './authState'
import { OAUTH_SHOW_PHRASE_ONCE_KEY, showPhraseOnce } from './oauth'
import { PhraseOnceNotice } from './PhraseOnceNotice'

beforeAll(() => bootLanguage)
afterEach(() => {
  cleanup()
  localStorage.clear()
})

const PHRASE = 'abandon ability able about above absent absorb abstract absurd abuse access accident'
const signedIn = { status: 'authenticated', method: 'oauth', phrase: PHRASE, pubkey: 'ab'.repeat(32), isCustodial: false } as unknown as AuthState

/** A sibling that suspends its first draw until `release` is called. */
function loader() {
  let done = false
  let release = () => {}
  const pending = new Promise<void>((resolve) => (release = () => ((done = true), resolve())))
  function Loading() {
    if (!done) throw pending
    return null
  }
  return { Loading, release: () => release() }
}

const view = (auth: AuthState, Sibling: () => null = () => null) => (
  <AuthContext.Provider value={authContextValue(auth)}>
    <Suspense fallback={null}>
      <PhraseOnceNotice />
      <Sibling />
    </Suspense>
  </AuthContext.Provider>
)

const shownPhrase = () => screen.queryByTestId('phrase-once')?.querySelector('p[dir=ltr]')?.textContent ?? null

it.each([
  ['drawn at once', false],
  ['its first draw thrown away while a sibling loads', true],
])('shows the phrase once when %s, and not after a remount', async (_what, suspends) => {
  showPhraseOnce()
  const { Loading, release } = loader()
  if (!suspends) release()
  const first = render(view(signedIn, Loading))
  if (suspends) {
    expect(shownPhrase()).toBeNull()
    await act(async () => release())
  }
  await vi.waitFor(() => expect(shownPhrase()).toBe(PHRASE))
  expect(readPref(OAUTH_SHOW_PHRASE_ONCE_KEY)).toBeNull()
  first.unmount()
  render(view(signedIn))
  expect(screen.queryByTestId('phrase-once')).toBeNull()
})

it('keeps the flag while the account is not signed in yet', () => {
  showPhraseOnce()
  render(view({ status: 'loading' } as AuthState))
  expect(screen.queryByTestId('phrase-once')).toBeNull()
  expect(readPref(OAUTH_SHOW_PHRASE_ONCE_KEY)).toBe('1')
})
