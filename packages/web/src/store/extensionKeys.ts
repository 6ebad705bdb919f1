// Key halves of the browser-extension exchange, kept as registers in the
// settings record so that a pairing made on one device reaches the others.

import { mergeRegisters, nextStamp, sameRegisters, sanitizeRegisters, type RegisterMap } from './registers'
import { REGISTER_RULES } from './userSettingsShape'

const RULE = REGISTER_RULES.extensionKeys

export function sanitizeExtensionKeys(map: unknown, now?: number): RegisterMap {
  return sanitizeRegisters(map, RULE.key, RULE.longest, now)
}

export function mergeExtensionKeys(a: RegisterMap, b: RegisterMap, now?: number): RegisterMap {
  return mergeRegisters(a, b, now)
}

export const sameExtensionKeys = sameRegisters

/** Deletes the given keys that still hold a value. */
export function clearExtensionKeys(map: RegisterMap, keys: Iterable<string>): RegisterMap {
  let out = map
  for (const key of keys) {
    const current = out[key]
    if (!current || current.v === null) continue
    out = { ...out, [key]: { v: null, at: nextStamp(current.at) } }
  }
  return out
}
