import { describe, expect, it } from 'vitest'
import { segmentsOf, type Segmenting } from './segments'

// Seeded text of the pieces that make grapheme rules look back and ahead: flag
// pairs, joined emoji, combining marks, CR LF, Hangul jamo, Thai, CJK.
const PIECES = ['a', 'Z', ' ', '\r\n', '\n', 'e\u0301', '\u0301', '🇫', '🇷', '👩', '\u200d', '👧', '\ufe0f', 'ᄀ', 'ᅡ', 'ᆨ', '가', 'ไ', 'ท', '\u0e33', '中', '文', 'ﾊ', 'ﾟ', 'क', '\u094d', 'ष']

function randomText(seed: number, length: number): string {
  let a = seed
  let out = ''
  while (out.length < length) {
    a = (Math.imul(a, 1_103_515_245) + 12_345) | 0
    out += PIECES[(a >>> 8) % PIECES.length]
  }
  return out
}

const graphemes = new Intl.Segmenter('en', { granularity: 'grapheme' })
const whole = (text: string) => Array.from(graphemes.segment(text), (s) => s.segment)

describe('segmentsOf', () => {
  it.each([1, 2, 3])('gives the clusters of a long text exactly as one pass does (seed %i)', (seed) => {
    const text = randomText(seed, 6_000)
    expect(Array.from(segmentsOf(graphemes, text), (s) => s.segment)).toEqual(whole(text))
  })

  it('hands the segmenter windows, never the whole long text', () => {
    const seen: number[] = []
    const counting: Segmenting<{ segment: string }> = {
      segment(text) {
        seen.push(text.length)
        return graphemes.segment(text)
      },
    }
    const text = 'x'.repeat(100_000)
    expect(Array.from(segmentsOf(counting, text), (s) => s.segment).join('')).toBe(text)
    expect(Math.max(...seen)).toBeLessThanOrEqual(1_000)
  })

  it('takes a segment that fills a whole window as it is', () => {
    const text = 'a' + '\u0301'.repeat(2_500) + 'b'
    expect(Array.from(segmentsOf(graphemes, text), (s) => s.segment).join('')).toBe(text)
  })
})
