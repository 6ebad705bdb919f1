// @vitest-environment jsdom
import { generatePhrase } from '@marrowleaf/crypto'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { PhraseSignInConfirm, type PhraseSignInConfirmProps } from './PhraseSignInConfirm'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  uninstallNativeDouble()
})

function mount(over: Partial<PhraseSignInConfirmProps>) {
  const props: PhraseSignInConfirmProps = {
    phrase: generatePhrase(),
    onConfirm: vi.fn(),
    onCancel: vi.fn(),
    busy: false,
    error: null,
    captchaRequired: false,
    captchaToken: null,
    onCaptchaToken: vi.fn(),
    onCaptchaTimeout: vi.fn(),
    trust: true,
    onTrust: vi.fn(),
    ...over,
  }
  render(<PhraseSignInConfirm {...props} />)
  return props
}

const ways: [string, () => void][] = [
  ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
  ['the backdrop', () => fireEvent.mouseDown(document.querySelector('.ml-modal-backdrop')!)],
  ['its close button', () => screen.queryByRole('button', { name: 'Close' })?.click()],
]

describe('the hand-off confirmation', () => {
  it.each(ways)('cannot be closed by %s while the sign-in runs', (_way, close) => {
    const props = mount({ busy: true })
    close()
    expect(props.onCancel).not.toHaveBeenCalled()
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true)
    expect(screen.getByRole('button', { name: 'Signing in…' })).toBeTruthy()
  })

  it.each(ways)('closes by %s otherwise', (_way, close) => {
    const props = mount({})
    close()
    expect(props.onCancel).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['the web build', false, true],
    ['the desktop', true, false],
  ])('in %s says whether the browser may have kept the link in its history', (_where, desktop, shown) => {
    if (desktop) installNativeDouble()
    mount({})
    const note = 'This browser may have kept the sign-in link in its history. Delete it there once you are signed in.'
    expect(screen.queryByText(note) !== null).toBe(shown)
  })
})
