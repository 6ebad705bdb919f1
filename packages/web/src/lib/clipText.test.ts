import { describe, expect, it } from 'vitest'
import { clipText } from './clipText'

describe('clipText', () => {
  it.each([
    ['short enough', 'hello', 10, 'hello'],
    ['exactly the maximum', 'hello', 5, 'hello'],
    ['plain cut', 'hello world', 5, 'hello'],
    ['a flag is never split', 'ab🇩🇪🇫🇷', 5, 'ab'],
    ['a whole flag fits', 'ab🇩🇪🇫🇷', 6, 'ab🇩🇪'],
    ['a combining sequence is never split', 'xe\u0301\u0302y', 3, 'x'],
    ['a family emoji is one cluster', '👨‍👩‍👧 hi', 4, ''],
    ['zero', 'abc', 0, ''],
  ])('%s', (_, text, max, out) => expect(clipText(text, max)).toBe(out))

  it('without a segmenter drops a trailing unpaired high surrogate', () => {
    expect(clipText('a😀b', 2, null)).toBe('a')
    expect(clipText('a😀b', 3, null)).toBe('a😀')
    expect(clipText('abc', 2, null)).toBe('ab')
  })
})
