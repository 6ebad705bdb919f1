import { describe, expect, it } from 'vitest'
import { mergeLoginExtras, normalizeLoginUrl, withLoginExtras } from './loginExtras'

describe('login extras', () => {
  it('merges with the first copy winning', () => {
    const a = { extraUrls: ['https://b.example', 'https://a.example'], fields: [{ id: '1', label: 'A', value: 'new', type: 'text' }] }
    const b = {
      extraUrls: ['https://b.example'],
      fields: [
        { id: '2', label: 'B', value: 'x', type: 'text' },
        { id: '1', label: 'A', value: 'old', type: 'text' },
      ],
      other: 1,
    }
    expect(mergeLoginExtras(a, b)).toEqual({
      other: 1,
      extraUrls: ['https://b.example', 'https://a.example'],
      fields: [
        { id: '2', label: 'B', value: 'x', type: 'text' },
        { id: '1', label: 'A', value: 'new', type: 'text' },
      ],
    })
    expect(mergeLoginExtras(null, b)).toBe(b)
    expect(mergeLoginExtras(a, 'x')).toBe(a)
  })

  it('removes the login member when the extras are empty', () => {
    expect(withLoginExtras({ login: { extraUrls: ['x'] }, mood: 1 }, { extraUrls: [], fields: [] })).toEqual({ mood: 1 })
    expect(withLoginExtras({ login: { keep: 1 } }, { extraUrls: ['https://x.io'], fields: [] })).toEqual({
      login: { keep: 1, extraUrls: ['https://x.io'], fields: [] },
    })
  })

  it.each([
    ['example.com', 'https://example.com'],
    ['  http://Example.com/x  ', 'http://Example.com/x'],
    ['localhost:3000', 'https://localhost:3000'],
    ['ftp://example.com', null],
    ['exa mple.com', null],
    ['intranet', null],
    ['', null],
  ])('normalizeLoginUrl(%j) = %j', (input, expected) => {
    expect(normalizeLoginUrl(input)).toBe(expected)
  })
})
