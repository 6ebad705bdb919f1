import { describe, expect, it } from 'vitest'
import { headingIds, isHeadingId } from '@/lib/noteShortcut'

describe('headingIds', () => {
  it('hashes the title in lower case, a line feed and the heading with FNV-1a', () => {
    // FNV-1a 32 of "a\nb" is 0x2df1fbd6 (computed by hand from the offset basis and prime).
    expect(headingIds('A', ['b'])).toEqual(['h-' + fnv('a\nb')])
    expect(headingIds('Ünïcode', ['日記'])).toEqual(['h-' + fnv('ünïcode\n日記')])
  })

  it('numbers repeats from 2 and every id is a valid heading id', () => {
    const ids = headingIds('Trip', ['day 1', 'day 2', 'day 1', 'day 1'])
    expect(ids[2]).toBe(`${ids[0]}-2`)
    expect(ids[3]).toBe(`${ids[0]}-3`)
    expect(ids[1]).not.toBe(ids[0])
    expect(ids.every(isHeadingId)).toBe(true)
  })

  it('renaming a note changes every heading id', () => {
    const before = headingIds('Trip', ['a', 'b'])
    const after = headingIds('Journey', ['a', 'b'])
    expect(after.some((id, i) => id === before[i])).toBe(false)
  })
})

// An independent FNV-1a over UTF-8 bytes with BigInt arithmetic.
function fnv(text: string): string {
  let h = 2166136261n
  for (const b of Buffer.from(text, 'utf8')) h = ((h ^ BigInt(b)) * 16777619n) % 4294967296n
  return h.toString(16).padStart(8, '0')
}
