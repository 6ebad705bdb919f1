// Last-writer-wins registers: small values inside the settings record that
// several devices may change at once. Each register carries the time it was
// written; merging keeps, per key, the latest write. A null value is a
// deletion that must itself travel until every device has seen it.

export interface Register {
  v: string | null
  at: string
}

export type RegisterMap = Record<string, Register>

/** How long a deletion (null register) is kept before it may be forgotten. */
export const REGISTER_TOMBSTONE_MS = 180 * 24 * 60 * 60 * 1000

/** Milliseconds of an ISO time, or NaN when it does not parse. */
export function instantOf(value: unknown): number {
  if (typeof value !== 'string' || value === '') return NaN
  return Date.parse(value)
}

/**
 * Orders two times by the instant they name. Texts that do not parse fall
 * back to text order (and sort before every parseable time), so the
 * comparison stays total.
 */
export function compareInstants(a: string | undefined, b: string | undefined): number {
  const ta = instantOf(a)
  const tb = instantOf(b)
  const oka = Number.isFinite(ta)
  const okb = Number.isFinite(tb)
  if (oka && okb) return ta - tb
  if (oka !== okb) return oka ? 1 : -1
  const sa = a ?? ''
  const sb = b ?? ''
  return sa < sb ? -1 : sa > sb ? 1 : 0
}

function nowMs(now?: number | Date): number {
  if (now instanceof Date) return now.getTime()
  return typeof now === 'number' ? now : Date.now()
}

/** A time strictly after `previous`: now, or previous + 1 ms when that is now or later. */
export function nextStamp(previous?: string | null, now?: number | Date): string {
  const current = nowMs(now)
  const prev = instantOf(previous)
  if (Number.isFinite(prev) && prev >= current) return new Date(prev + 1).toISOString()
  return new Date(current).toISOString()
}

export type KeyRule = RegExp | ((key: string) => boolean)

function keyAllowed(rule: KeyRule, key: string): boolean {
  return typeof rule === 'function' ? rule(key) : rule.test(key)
}

function isRegister(value: unknown): value is Register {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false
  const r = value as Record<string, unknown>
  if (!Number.isFinite(instantOf(r.at))) return false
  return r.v === null || typeof r.v === 'string'
}

function validRegister(value: unknown, longest: number): value is Register {
  if (!isRegister(value)) return false
  return value.v === null || (value.v.length >= 1 && value.v.length <= longest)
}

function expired(r: Register, now: number): boolean {
  return r.v === null && instantOf(r.at) < now - REGISTER_TOMBSTONE_MS
}

/**
 * Cleans a stored register map: keys must follow the rule, registers must be
 * valid, and deletions older than 180 days are dropped.
 */
export function sanitizeRegisters(
  map: unknown,
  keyRule: KeyRule,
  longest: number,
  now?: number | Date,
): RegisterMap {
  const out: RegisterMap = {}
  if (!map || typeof map !== 'object' || Array.isArray(map)) return out
  const t = nowMs(now)
  for (const [key, value] of Object.entries(map as Record<string, unknown>)) {
    if (!keyAllowed(keyRule, key) || !validRegister(value, longest)) continue
    if (expired(value, t)) continue
    out[key] = { v: value.v, at: value.at }
  }
  return out
}

/**
 * Picks the winner of two registers for the same key. The order does not
 * depend on which side is passed first, so merging is commutative.
 */
export function pickRegister(a: Register, b: Register): Register {
  const byTime = compareInstants(a.at, b.at)
  if (byTime !== 0) return byTime > 0 ? a : b
  if (a.v === b.v) return a.at >= b.at ? a : b
  if (a.v === null) return b
  if (b.v === null) return a
  return a.v > b.v ? a : b
}

/** Union of both maps, the later write winning per key; old deletions are dropped. */
export function mergeRegisters(a: unknown, b: unknown, now?: number | Date): RegisterMap {
  const t = nowMs(now)
  const left = (a && typeof a === 'object' ? a : {}) as Record<string, unknown>
  const right = (b && typeof b === 'object' ? b : {}) as Record<string, unknown>
  const out: RegisterMap = {}
  const keys = new Set([...Object.keys(left), ...Object.keys(right)])
  for (const key of [...keys].sort()) {
    const x = left[key]
    const y = right[key]
    const okx = isRegister(x)
    const oky = isRegister(y)
    let won: Register
    if (okx && oky) won = pickRegister(x, y)
    else if (okx) won = x
    else if (oky) won = y
    else continue
    if (expired(won, t)) continue
    out[key] = { v: won.v, at: won.at }
  }
  return out
}

/** Same keys, each with the same value and time. */
export function sameRegisters(a: RegisterMap | undefined, b: RegisterMap | undefined): boolean {
  const x = a ?? {}
  const y = b ?? {}
  const kx = Object.keys(x)
  if (kx.length !== Object.keys(y).length) return false
  for (const key of kx) {
    const r = y[key]
    if (!r || r.v !== x[key].v || r.at !== x[key].at) return false
  }
  return true
}
