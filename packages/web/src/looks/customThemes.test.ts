import { describe, expect, it } from 'vitest'
import { customThemeCodes, newCustomThemeId, putCustomTheme, removeCustomTheme } from './customThemes'
import type { RegisterMap } from '@/store/registers'

const id = (n: number) => n.toString(36).padStart(12, '0')

describe('custom themes', () => {
  it('stores 50 themes, refuses the 51st and still overwrites one of the 50', () => {
    let map: RegisterMap = {}
    for (let i = 0; i < 50; i++) map = putCustomTheme(map, id(i), `ml1:T${i}`)
    expect(customThemeCodes(map)).toHaveLength(50)
    expect(putCustomTheme(map, id(50), 'ml1:too many')).toBe(map)
    const over = putCustomTheme(map, id(3), 'ml1:new')
    expect(over[id(3)].v).toBe('ml1:new')
    // A removed theme frees a place.
    const freed = removeCustomTheme(map, id(0))
    expect(freed[id(0)].v).toBeNull()
    expect(putCustomTheme(freed, id(50), 'ml1:fits')[id(50)].v).toBe('ml1:fits')
  })

  it('writes nothing for bad ids, long or unchanged codes', () => {
    const map = putCustomTheme({}, id(1), 'ml1:x')
    expect(putCustomTheme(map, 'BAD', 'ml1:y')).toBe(map)
    expect(putCustomTheme(map, id(2), 'x'.repeat(513))).toBe(map)
    expect(putCustomTheme(map, id(1), 'ml1:x')).toBe(map)
    expect(removeCustomTheme(map, id(9))).toBe(map)
    expect(newCustomThemeId()).toMatch(/^[a-z0-9]{12}$/)
  })
})
