// @vitest-environment jsdom
import { generatePhrase } from '@marrowleaf/crypto'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { AuthContext, type AuthContextValue } from '@/account/authState'
import { bootLanguage } from '@/i18n/i18n'
import { authContextValue } from '@/test/authContext'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { PHRASE_COPIED_MS } from './CreateStep'
import Onboarding from './Onboarding'

const kept = vi.hoisted(() => ({ phrase: null as string | null }))
vi.mock('@/account/phraseAtRest', async (real) => ({
  ...(await real<typeof import('@/account/phraseAtRest')>()),
  storedPhrase: async () => kept.phrase,
}))

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  kept.phrase = null
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function mount(overrides: Partial<AuthContextValue> = {}) {
  render(
    <AuthContext.Provider value={authContextValue('onboarding', overrides)}>
      <Onboarding />
    </AuthContext.Provider>,
  )
}

const providerButtons = () => screen.getAllByRole('button').filter((b) => b.hasAttribute('data-provider'))

describe('the choose step', () => {
  it.each([
    ['a restore from the back-forward cache', () => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true }))],
    ['going back in history', () => window.dispatchEvent(new PopStateEvent('popstate'))],
  ])('shows "Redirecting..." with every provider disabled until %s', async (_what, back) => {
    mount({ signInWithOAuth: () => new Promise(() => {}) })
    expect(providerButtons().map((b) => b.getAttribute('data-provider'))).toEqual(['google', 'apple', 'github'])
    fireEvent.click(screen.getByRole('button', { name: 'Continue with Apple' }))
    expect(screen.getByRole('button', { name: 'Redirecting...' }).getAttribute('data-provider')).toBe('apple')
    expect(providerButtons().every((b) => (b as HTMLButtonElement).disabled)).toBe(true)
    // A page shown again without the cache keeps the state it has.
    act(() => void window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: false })))
    expect(screen.queryByRole('button', { name: 'Redirecting...' })).not.toBeNull()
    act(back)
    expect(screen.queryByRole('button', { name: 'Redirecting...' })).toBeNull()
    expect(providerButtons().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true)
  })

  it('on the desktop asks for the one-time code: Enter submits, an error shows under it, Cancel goes back', async () => {
    const completeDesktopOAuth = vi.fn(async () => ({ ok: false, error: 'That code did not work. Start the sign-in again.' }))
    mount({ signInWithOAuth: async () => ({ ok: true, awaitPastedCode: true }), completeDesktopOAuth })
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continue with Google' })))
    expect(screen.getByRole('heading', { name: 'Enter one-time code' })).toBeTruthy()
    const field = screen.getByLabelText('Paste the code')
    fireEvent.change(field, { target: { value: 'abc-123' } })
    await act(async () => fireEvent.submit(field.closest('form')!))
    expect(completeDesktopOAuth).toHaveBeenCalledWith('abc-123')
    expect(screen.getByRole('alert').textContent).toBe('That code did not work. Start the sign-in again.')
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(screen.getByRole('heading', { name: 'Sign in or create an account' })).toBeTruthy()
  })

  it('picks up with the phrase kept on this device, within the sign-in limit, and says when that did not work', async () => {
    kept.phrase = generatePhrase()
    const signInWithPhrase = vi.fn<AuthContextValue['signInWithPhrase']>(async () => ({ ok: false, error: 'Sign-in timed out.' }))
    mount({ signInWithPhrase })
    const resume = await screen.findByRole('button', { name: 'Continue' })
    await act(async () => fireEvent.click(resume))
    expect(signInWithPhrase).toHaveBeenCalledWith(kept.phrase, expect.any(Boolean), false, undefined, expect.any(AbortSignal))
    expect(screen.getByRole('alert').textContent).toBe("That didn't work. Sign in below instead.")
  })

  it('unfolds the comparison of the three ways to hold the key', () => {
    mount()
    expect(screen.queryByTestId('privacy-ladder')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Compare the options' }))
    const ladder = screen.getByTestId('privacy-ladder')
    expect([...ladder.querySelectorAll('[data-mark]')].map((d) => d.getAttribute('data-mark'))).toEqual([
      'middling', 'bad', 'bad', 'good',
      'good', 'good', 'bad', 'bad',
      'good', 'good', 'good', 'bad',
    ])
  })
})

describe('texts of the web build and of the desktop application', () => {
  afterEach(uninstallNativeDouble)

  it.each([
    { where: 'web', desktop: false, hosted: 1, trust: 'Stay signed in after closing the browser. Uncheck on shared computers.' },
    { where: 'desktop', desktop: true, hosted: 0, trust: 'Stay signed in after closing the app. Uncheck on shared computers.' },
  ])('$where: where the service is hosted, and what trusting the device keeps', ({ desktop, hosted, trust }) => {
    if (desktop) installNativeDouble()
    mount()
    expect(screen.queryAllByText('Hosted in Switzerland')).toHaveLength(hosted)
    expect(screen.getByText('Encrypted on your device')).toBeTruthy()
    for (const step of ['Generate a phrase', 'Phrase login']) {
      fireEvent.click(screen.getByRole('button', { name: step }))
      expect(screen.getByText(trust)).toBeTruthy()
      expect(screen.queryAllByText(/browser/)).toHaveLength(desktop ? 0 : 1)
      cleanup()
      mount()
    }
  })
})

describe('the create step', () => {
  it('shows "Copied" for 1,800 ms and refuses to go on before the stored-safely box', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    mount()
    fireEvent.click(screen.getByRole('button', { name: 'Generate a phrase' }))
    const words = [...document.querySelectorAll('[data-word]')].map((w) => w.textContent)
    expect(words).toHaveLength(12)
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })))
    expect(writeText).toHaveBeenCalledWith(words.join(' '))
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy()
    act(() => vi.advanceTimersByTime(PHRASE_COPIED_MS - 1))
    expect(screen.queryByRole('button', { name: 'Copied' })).not.toBeNull()
    act(() => vi.advanceTimersByTime(1))
    expect(screen.queryByRole('button', { name: 'Copied' })).toBeNull()
    const next = screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement
    expect(next.disabled).toBe(true)
    fireEvent.click(screen.getByLabelText("I've stored my phrase safely."))
    expect(next.disabled).toBe(false)
  })
})

describe('saving the new phrase on the desktop', () => {
  afterEach(uninstallNativeDouble)

  it('shows the save failure for a failed write, not for a cancelled dialog, until a save works', async () => {
    const double = installNativeDouble()
    let failing = true
    double.handle('plugin:fs|write_file', (args: { path: string; data: string }) => {
      if (failing) throw 'failed to write: Permission denied (os error 13)'
      double.files.set(args.path, Uint8Array.from(atob(args.data), (c) => c.charCodeAt(0)))
      return null
    })
    mount()
    fireEvent.click(screen.getByRole('button', { name: 'Generate a phrase' }))
    const failure = 'Saving failed, so the file may be empty or incomplete. Save it again and check that it holds your phrase.'
    double.dialogAnswers.push(null)
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download .txt' })))
    await vi.waitFor(() => expect(double.callsOf('plugin:dialog|save')).toHaveLength(1))
    expect(screen.queryByText(failure)).toBeNull()
    double.dialogAnswers.push('/home/me/phrase.txt')
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download .txt' })))
    await vi.waitFor(() => expect(screen.queryByText(failure)).not.toBeNull())
    failing = false
    double.dialogAnswers.push('/home/me/phrase.txt')
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download .txt' })))
    await vi.waitFor(() => expect(screen.queryByText(failure)).toBeNull())
    const text = new TextDecoder().decode(double.files.get('/home/me/phrase.txt'))
    expect(text.split('\n')).toHaveLength(20)
  })

  it('asks the native write for a file only its owner may read', async () => {
    const double = installNativeDouble()
    mount()
    fireEvent.click(screen.getByRole('button', { name: 'Generate a phrase' }))
    double.dialogAnswers.push('/home/me/phrase.txt')
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download .txt' })))
    await vi.waitFor(() => expect(double.callsOf('plugin:fs|write_file')).toHaveLength(1))
    const [write] = double.callsOf('plugin:fs|write_file')
    expect(write.args).toMatchObject({ path: '/home/me/phrase.txt', options: { mode: 0o600 } })
  })
})
