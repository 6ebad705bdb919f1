// TOTP codes for vault logins (RFC 6238 over RFC 4226).
import { hmac } from '@noble/hashes/hmac.js'
import { sha1 } from '@noble/hashes/legacy.js'
import { sha256, sha512 } from '@noble/hashes/sha2.js'

export type TotpAlgorithm = 'SHA1' | 'SHA256' | 'SHA512'

export interface TotpParams {
  secret: Uint8Array
  digits: number
  period: number
  algorithm: TotpAlgorithm
}

const BASE32_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'

/** RFC 4648 Base32 as people type it: any case, spaces and dashes, optional padding. */
export function base32ToBytes(text: string): Uint8Array | null {
  const clean = text.toUpperCase().replace(/[\s-]/g, '').replace(/=+$/, '')
  if (clean.length < 8) return null
  const out = new Uint8Array(Math.floor((clean.length * 5) / 8))
  let buffer = 0
  let bits = 0
  let o = 0
  for (let i = 0; i < clean.length; i++) {
    const v = BASE32_ALPHABET.indexOf(clean[i])
    if (v < 0) return null
    buffer = ((buffer << 5) | v) & 0xffff
    bits += 5
    if (bits >= 8) {
      bits -= 8
      out[o++] = (buffer >> bits) & 0xff
    }
  }
  return out
}

function parseIntIn(value: string | null, min: number, max: number, fallback: number): number | null {
  if (value === null) return fallback
  if (!/^\d+$/.test(value)) return null
  const n = Number(value)
  return n >= min && n <= max ? n : null
}

function parseOtpauth(text: string): TotpParams | null {
  let url: URL
  try {
    url = new URL(text)
  } catch {
    return null
  }
  if (url.protocol.toLowerCase() !== 'otpauth:' || url.host.toLowerCase() !== 'totp') return null
  const secretText = url.searchParams.get('secret')
  if (secretText === null) return null
  const secret = base32ToBytes(secretText)
  if (!secret) return null
  const digits = parseIntIn(url.searchParams.get('digits'), 6, 8, 6)
  const period = parseIntIn(url.searchParams.get('period'), 5, 300, 30)
  if (digits === null || period === null) return null
  const algorithmText = url.searchParams.get('algorithm')
  const algorithm = algorithmText === null ? 'SHA1' : algorithmText.toUpperCase()
  if (algorithm !== 'SHA1' && algorithm !== 'SHA256' && algorithm !== 'SHA512') return null
  return { secret, digits, period, algorithm }
}

/** An otpauth://totp link or a bare Base32 secret; null for anything else. Never throws. */
export function parseTotpInput(text: string): TotpParams | null {
  if (typeof text !== 'string') return null
  const trimmed = text.trim()
  if (trimmed === '') return null
  if (/^otpauth:\/\//i.test(trimmed)) return parseOtpauth(trimmed)
  if (/^[a-z]+:\/\//i.test(trimmed)) return null
  const secret = base32ToBytes(trimmed)
  return secret ? { secret, digits: 6, period: 30, algorithm: 'SHA1' } : null
}

const HASHES = { SHA1: sha1, SHA256: sha256, SHA512: sha512 } as const

export function generateTotpCode(params: TotpParams, nowMs: number): string {
  const counter = Math.floor(Math.floor(nowMs / 1000) / params.period)
  const message = new Uint8Array(8)
  const view = new DataView(message.buffer)
  view.setUint32(0, Math.floor(counter / 0x100000000))
  view.setUint32(4, counter >>> 0)
  const mac = hmac(HASHES[params.algorithm], params.secret, message)
  const offset = mac[mac.length - 1] & 0x0f
  const binary =
    ((mac[offset] & 0x7f) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3]
  return String(binary % 10 ** params.digits).padStart(params.digits, '0')
}

export function totpSecondsRemaining(period: number, nowMs: number): number {
  const seconds = Math.floor(nowMs / 1000)
  return period - (((seconds % period) + period) % period)
}
