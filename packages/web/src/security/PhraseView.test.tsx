// @vitest-environment jsdom
import { generatePhrase } from '@marrowleaf/crypto'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { PHRASE_QR } from './phraseFile'
import { PHRASE_COPIED_MS, PHRASE_QR_SHOWN_PX, PhraseView } from './PhraseView'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  uninstallNativeDouble()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const words = () => [...document.querySelectorAll('[data-word]')].map((w) => w.textContent)
const reveal = () => fireEvent.click(screen.getByRole('button', { name: 'Show my phrase' }))
const QR_NOTE = "Scan it with Marrowleaf's QR sign-in. A phone's camera opens it in a browser, which may keep the link in its history."

describe('the gated phrase view', () => {
  it.each([
    [true, 'It hides itself again after a minute.', 'Set a PIN to lock this screen for good.'],
    [false, 'Set a PIN to lock this screen for good.', 'It hides itself again after a minute.'],
  ])('starts sealed with no word in the page (PIN set: %s)', (hasPin, footnote, other) => {
    const phrase = generatePhrase()
    render(<PhraseView phrase={phrase} gated hasPin={hasPin} />)
    expect(screen.getByText('Your phrase is hidden')).toBeTruthy()
    expect(screen.getByText(footnote)).toBeTruthy()
    expect(screen.queryByText(other)).toBeNull()
    expect(words()).toEqual([])
    // Not even the QR's link, which carries the words.
    expect(document.body.innerHTML).not.toContain(phrase.split(' ')[0] + '+')
    expect(document.querySelector('canvas')).toBeNull()
    reveal()
    expect(words()).toEqual(phrase.split(' '))
  })

  it('shows the QR of the hand-off link at 180 px with the history notice, and hides it again', () => {
    render(<PhraseView phrase={generatePhrase()} gated hasPin />)
    reveal()
    expect(screen.queryByText(QR_NOTE)).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Show QR code' }))
    const shown = screen.getByRole('img', { name: 'QR code of your sign-in link' }) as HTMLCanvasElement
    expect(PHRASE_QR_SHOWN_PX).toBe(180)
    expect(shown.style.width).toBe('180px')
    expect(screen.getByText(QR_NOTE)).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Hide QR code' }))
    expect(screen.queryByRole('img', { name: 'QR code of your sign-in link' })).toBeNull()
    expect(screen.queryByText(QR_NOTE)).toBeNull()
  })

  it('"Save QR" saves the 320 px picture, not the one on screen', async () => {
    const double = installNativeDouble()
    double.dialogAnswers.push('/home/me/qr.png')
    const drawn: HTMLCanvasElement[] = []
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation(function (this: HTMLCanvasElement, done: BlobCallback) {
      drawn.push(this)
      // jsdom draws nothing and its blobs cannot be read back: a stand-in with the PNG signature.
      done({ type: 'image/png', arrayBuffer: async () => new Uint8Array([0x89, 0x50, 0x4e, 0x47]).buffer } as Blob)
    })
    render(<PhraseView phrase={generatePhrase()} gated hasPin />)
    reveal()
    fireEvent.click(screen.getByRole('button', { name: 'Show QR code' }))
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save QR' })))
    await vi.waitFor(() => expect(double.callsOf('plugin:fs|write_file')).toHaveLength(1))
    expect(drawn).toHaveLength(1)
    expect(drawn[0].style.width).toBe(`${PHRASE_QR.size}px`)
    expect(PHRASE_QR.size).toBe(320)
    expect(double.callsOf('plugin:dialog|save')[0].args).toMatchObject({ options: { defaultPath: 'marrowleaf-phrase-qr.png' } })
    expect([...double.files.get('/home/me/qr.png')!]).toEqual([0x89, 0x50, 0x4e, 0x47])
  })

  it('"Download .txt" saves the phrase file of 20 lines', async () => {
    const double = installNativeDouble()
    double.dialogAnswers.push('/home/me/phrase.txt')
    const phrase = generatePhrase()
    render(<PhraseView phrase={phrase} gated hasPin={false} />)
    reveal()
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download .txt' })))
    await vi.waitFor(() => expect(double.files.get('/home/me/phrase.txt')).toBeDefined())
    expect(double.callsOf('plugin:dialog|save')[0].args).toMatchObject({ options: { defaultPath: 'marrowleaf-recovery-phrase.txt' } })
    expect(double.callsOf('plugin:fs|write_file')[0].args).toMatchObject({ options: { mode: 0o600 } })
    const lines = new TextDecoder().decode(double.files.get('/home/me/phrase.txt')).split('\n')
    expect(lines).toEqual([
      'Marrowleaf recovery phrase',
      '',
      ...phrase.split(' ').map((w, i) => `${i + 1}. ${w}`),
      '',
      'All 12 words on one line:',
      phrase,
      '',
      'These 12 words are the only way into your notes. Store this file somewhere safe and never share it.',
      '',
    ])
  })

  it('"Copy phrase" copies the words and shows "Copied" for 1,500 ms', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const phrase = generatePhrase()
    render(<PhraseView phrase={phrase} gated hasPin />)
    reveal()
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy phrase' })))
    expect(writeText).toHaveBeenCalledWith(phrase)
    expect(PHRASE_COPIED_MS.settings).toBe(1_500)
    act(() => vi.advanceTimersByTime(1_499))
    expect(screen.queryByRole('button', { name: 'Copied' })).not.toBeNull()
    act(() => vi.advanceTimersByTime(1))
    expect(screen.queryByRole('button', { name: 'Copied' })).toBeNull()
    expect(screen.getByRole('button', { name: 'Copy phrase' })).toBeTruthy()
  })
})

describe('the onboarding phrase view', () => {
  it('shows the words open, with the callout and the onboarding labels', () => {
    const phrase = generatePhrase()
    render(<PhraseView phrase={phrase} gated={false} />)
    expect(words()).toEqual(phrase.split(' '))
    expect(screen.queryByText('Your phrase is hidden')).toBeNull()
    expect(document.querySelector('strong')?.textContent).toBe('only')
    expect(document.body.textContent).toContain('These 12 words are the only way into your notes. Lose them and your data is gone.')
    for (const name of ['Copy', 'Download .txt', 'Download QR', 'Show QR code']) expect(screen.getByRole('button', { name })).toBeTruthy()
  })
})
