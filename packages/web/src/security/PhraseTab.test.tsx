// @vitest-environment jsdom
import { generatePhrase } from '@marrowleaf/crypto'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { VERIFIER_KEYS } from './pinRecords'
import { hashNewPin, pinVerifierTag } from './pinVerifier'
import { PHRASE_DISCUSSION_URL } from '@/ui/projectLinks'
import { PHRASE_COUNT, PhraseTab, type PhraseTabProps, formatPhraseCount } from './PhraseTab'

const TWO_TO_128 = '340282366920938463463374607431768211456'

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})
afterEach(cleanup)

function mount(over: Partial<PhraseTabProps> = {}) {
  const props: PhraseTabProps = { phrase: generatePhrase(), accountKey: 'b'.repeat(64), pinTimeoutMinutes: 5, hasPin: false, verifierTag: null, ...over }
  render(<PhraseTab {...props} />)
  return props
}

describe('the count of possible phrases', () => {
  it('is 2^128 exactly, as a BigInt', () => {
    expect(PHRASE_COUNT.toString()).toBe(TWO_TO_128)
  })

  it.each([
    ['en', '340,282,366,920,938,463,463,374,607,431,768,211,456'],
    ['de', '340.282.366.920.938.463.463.374.607.431.768.211.456'],
  ])('is written out in the number format of %s, every digit kept', (language, text) => {
    expect(formatPhraseCount(language)).toBe(text)
  })

  it.each(['fr', 'sv', 'pt-BR', 'ja', 'th'])('keeps all 39 digits in %s, grouped', (language) => {
    const text = formatPhraseCount(language)
    expect(text.replace(/\D/g, '')).toBe(TWO_TO_128)
    expect(text.length).toBeGreaterThan(TWO_TO_128.length)
  })

  it('shows in the tab in the page language', () => {
    mount()
    expect(document.querySelector('[data-phrase-count]')!.textContent).toBe('340,282,366,920,938,463,463,374,607,431,768,211,456')
    expect(screen.getByText('Can somebody guess my phrase?')).toBeTruthy()
    expect(screen.getByText('Not even if all 8 billion of us used Marrowleaf.', { exact: false })).toBeTruthy()
  })
})

describe('the Phrase tab', () => {
  it('asks for the PIN before the sealed phrase where one is set', async () => {
    const v = await hashNewPin('1234')
    localStorage.setItem(VERIFIER_KEYS.salt, v.pinSalt)
    localStorage.setItem(VERIFIER_KEYS.hash, v.pinHash)
    mount({ hasPin: true, verifierTag: pinVerifierTag() })
    expect(screen.getByText('Enter your 4-digit PIN to view your phrase.')).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Show my phrase' })).toBeNull()
  })

  it('shows the sealed phrase at once without a PIN, with the footnote that suggests one', () => {
    const { phrase } = mount()
    expect(screen.getByText('Set a PIN to lock this screen for good.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Show my phrase' }))
    expect([...document.querySelectorAll('[data-word]')].map((w) => w.textContent).join(' ')).toBe(phrase)
  })

  it.each([
    ['with', true],
    ['without', false],
  ])('links to key custody %s a callback', (_what, given) => {
    const onOpenCustody = vi.fn()
    mount(given ? { onOpenCustody } : {})
    const link = screen.queryByRole('button', { name: 'Open key custody settings' })
    expect(link !== null).toBe(given)
    if (link) fireEvent.click(link)
    expect(onOpenCustody).toHaveBeenCalledTimes(given ? 1 : 0)
  })

  it('links to the outside discussion of the phrase and to the phrase help articles', () => {
    mount()
    const link = screen.getByRole('link', { name: 'Read what others asked about the phrase' })
    expect(link.getAttribute('href')).toBe(PHRASE_DISCUSSION_URL)
    expect(link.getAttribute('rel')).toBe('noopener noreferrer')
    expect(document.querySelector('[data-help-surface="phrase"] a')).not.toBeNull()
  })
})
