import { describe, expect, it } from 'vitest'
import { cjkSegment, hasCjk } from './cjkSegment'

describe('cjkSegment', () => {
  it.each([
    ['plain words', false],
    ['日本語', true],
    ['ひらがな', true],
    ['カタカナ', true],
    ['ｶﾀｶﾅ', true],
    ['ภาษาไทย', true],
    ['漢字 in text', true],
    ['한국어', false], // written with spaces between words
  ])('hasCjk(%s) = %s', (text, expected) => {
    expect(hasCjk(text)).toBe(expected)
  })

  it('uses the word-like segments of the platform segmenter', () => {
    const words = cjkSegment('今日は良い天気です。Hello, world!')
    expect(words).toContain('Hello')
    expect(words).toContain('world')
    expect(words).not.toContain('。')
    expect(words.length).toBeGreaterThan(3)
    expect(words.join('')).toBe('今日は良い天気ですHelloworld')
  })

  it('without a segmenter splits at white space, each CJK character alone', () => {
    expect(cjkSegment('hello 日本語abc  ไทย', null)).toEqual(['hello', '日', '本', '語', 'abc', 'ไ', 'ท', 'ย'])
    expect(cjkSegment('   ', null)).toEqual([])
  })
})
