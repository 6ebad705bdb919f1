// @vitest-environment jsdom
import { generatePhrase } from '@marrowleaf/crypto'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { parseSignInCode, phraseLink, signInLinkBase, takePhraseFromHash } from './phraseHandOff'

const phrase = generatePhrase()
const words = phrase.split(' ')
// A word outside the English list, in a phrase otherwise valid in length.
const offList = [...words.slice(0, 11), 'marrowleaf'].join(' ')

afterEach(() => {
  vi.restoreAllMocks()
  history.replaceState(null, '', '/')
})

describe('parseSignInCode', () => {
  it.each([
    ['the words', phrase, phrase],
    ['capitals', phrase.toUpperCase(), phrase],
    ['runs of spaces, tabs and line breaks', `  ${words.slice(0, 6).join('   ')}\t${words.slice(6).join(' \n ')}  `, phrase],
    ['a hand-off link', `https://marrowleaf.app/#phrase=${words.join('+')}`, phrase],
    ['a link in capitals with encoded spaces', `HTTP://127.0.0.1:8080/#phrase=${words.join('%20').toUpperCase()}`, phrase],
    ['a link with a path and query', `https://app.marrowleaf.app/x?y=1#phrase=${words.join('+')}`, phrase],
    ['11 words', words.slice(0, 11).join(' '), null],
    ['a word outside the word list', offList, null],
    ['a web address', 'https://example.com/menu', null],
    ['a web address with another fragment', `https://example.com/#words=${words.join('+')}`, null],
    ['a link whose fragment is broken', 'https://marrowleaf.app/#phrase=%E0%A4%A', null],
    ['the words after a link prefix that is not http', `ftp://x/#phrase=${words.join('+')}`, null],
    ['empty text', '   ', null],
  ])('%s', (_what, text, expected) => {
    expect(parseSignInCode(text)).toBe(expected)
  })
})

describe('the hand-off link', () => {
  it('points to this web origin without a leading www, and reads back as the phrase', () => {
    expect(signInLinkBase()).toBe(`${location.origin}/#phrase=`)
    const link = phraseLink(`  ${phrase.toUpperCase()} `)
    expect(link).toBe(`${location.origin}/#phrase=${words.join('+')}`)
    expect(parseSignInCode(link)).toBe(phrase)
  })
})

describe('takePhraseFromHash', () => {
  it('removes the fragment from the address and its history entry before answering the phrase', () => {
    history.pushState(null, '', `/notes?x=1#phrase=${words.join('+').toUpperCase()}`)
    const length = history.length
    expect(takePhraseFromHash()).toBe(phrase)
    expect(location.href).toBe(`${location.origin}/notes?x=1`)
    expect(history.length).toBe(length)
  })

  it.each([
    ['11 words', words.slice(0, 11).join('+')],
    ['an off-list word', offList.split(' ').join('+')],
    ['nothing', ''],
  ])('removes a fragment of %s too and answers null', (_what, value) => {
    history.pushState(null, '', `/#phrase=${value}`)
    expect(takePhraseFromHash()).toBeNull()
    expect(location.hash).toBe('')
  })

  it('leaves other fragments alone', () => {
    history.pushState(null, '', '/#access_token=abc')
    expect(takePhraseFromHash()).toBeNull()
    expect(location.hash).toBe('#access_token=abc')
  })

  it('loads the address without the fragment, answering nothing, when the entry cannot be replaced', () => {
    history.pushState(null, '', `/#phrase=${words.join('+')}`)
    vi.spyOn(history, 'replaceState').mockImplementation(() => {
      throw new DOMException('refused', 'SecurityError')
    })
    const replace = vi.fn()
    const real = window.location
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...real, hash: real.hash, pathname: real.pathname, search: real.search, replace } as unknown as Location)
    expect(takePhraseFromHash()).toBeNull()
    expect(replace).toHaveBeenCalledWith('/')
  })
})
