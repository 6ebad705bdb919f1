// The user's own themes: share codes kept as registers in the settings
// record, so that every device sees the same set.

import { mergeRegisters, nextStamp, sanitizeRegisters, type RegisterMap } from '@/store/registers'
import { REGISTER_RULES } from '@/store/userSettingsShape'

export const MAX_CUSTOM_THEMES = 50
const RULE = REGISTER_RULES.customThemes
const ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789'

export function sanitizeCustomThemes(map: unknown, now?: number): RegisterMap {
  return sanitizeRegisters(map, RULE.key, RULE.longest, now)
}

export function mergeCustomThemes(a: RegisterMap, b: RegisterMap, now?: number): RegisterMap {
  return mergeRegisters(a, b, now)
}

export function newCustomThemeId(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => ALPHABET[b % 36]).join('')
}

const liveCount = (map: RegisterMap) => Object.values(map).filter((r) => r.v !== null).length

/** The id already has a live theme, or fewer than 50 themes are live. */
export function canStoreCustomTheme(map: RegisterMap, id: string): boolean {
  return (map[id] !== undefined && map[id].v !== null) || liveCount(map) < MAX_CUSTOM_THEMES
}

export function putCustomTheme(map: RegisterMap, id: string, code: string): RegisterMap {
  if (!RULE.key.test(id) || code.length < 1 || code.length > RULE.longest) return map
  if (!canStoreCustomTheme(map, id) || map[id]?.v === code) return map
  return { ...map, [id]: { v: code, at: nextStamp(map[id]?.at) } }
}

export function removeCustomTheme(map: RegisterMap, id: string): RegisterMap {
  const current = map[id]
  if (!current || current.v === null) return map
  return { ...map, [id]: { v: null, at: nextStamp(current.at) } }
}

export function customThemeCodes(map: RegisterMap): { id: string; code: string }[] {
  return Object.entries(map)
    .filter(([, r]) => r.v !== null)
    .map(([id, r]) => ({ id, code: r.v as string }))
}
