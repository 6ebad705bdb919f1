// Byte encodings shared by every other module of the crypto core.

const HEX_DIGITS = '0123456789abcdef'
const HEX_TABLE: string[] = Array.from({ length: 256 }, (_, i) => HEX_DIGITS[i >> 4] + HEX_DIGITS[i & 15])

/** Lower-case hex, two characters per byte. */
export function bytesToHex(bytes: Uint8Array): string {
  let out = ''
  for (let i = 0; i < bytes.length; i++) out += HEX_TABLE[bytes[i]]
  return out
}

function hexNibble(code: number): number {
  if (code >= 48 && code <= 57) return code - 48 // 0-9
  if (code >= 97 && code <= 102) return code - 87 // a-f
  if (code >= 65 && code <= 70) return code - 55 // A-F
  return -1
}

/** Accepts upper or lower case. */
export function hexToBytes(hex: string): Uint8Array {
  if (typeof hex !== 'string') throw new Error('hexToBytes: non-hex characters')
  if (hex.length % 2 !== 0) throw new Error('hexToBytes: odd-length hex string')
  const out = new Uint8Array(hex.length / 2)
  for (let i = 0; i < out.length; i++) {
    const hi = hexNibble(hex.charCodeAt(2 * i))
    const lo = hexNibble(hex.charCodeAt(2 * i + 1))
    if (hi < 0 || lo < 0) throw new Error('hexToBytes: non-hex characters')
    out[i] = (hi << 4) | lo
  }
  return out
}

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
const B64URL = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'
const B64_CODES = Uint8Array.from(B64, (c) => c.charCodeAt(0))
const B64URL_CODES = Uint8Array.from(B64URL, (c) => c.charCodeAt(0))
const B64_DECODE = new Int8Array(128).fill(-1)
for (let i = 0; i < 64; i++) B64_DECODE[B64.charCodeAt(i)] = i
// The encoders write ASCII codes into a byte array and decode it in one go,
// which is far faster than growing a string character by character.
const asciiDecoder = new TextDecoder('latin1')

function encodeBase64(bytes: Uint8Array, codes: Uint8Array, pad: boolean): string {
  const full = bytes.length - (bytes.length % 3)
  const rest = bytes.length - full
  const outLength = (full / 3) * 4 + (rest === 0 ? 0 : pad ? 4 : rest + 1)
  const out = new Uint8Array(outLength)
  let o = 0
  for (let i = 0; i < full; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2]
    out[o] = codes[n >> 18]
    out[o + 1] = codes[(n >> 12) & 63]
    out[o + 2] = codes[(n >> 6) & 63]
    out[o + 3] = codes[n & 63]
    o += 4
  }
  if (rest === 1) {
    const n = bytes[full] << 16
    out[o++] = codes[n >> 18]
    out[o++] = codes[(n >> 12) & 63]
    if (pad) {
      out[o++] = 61
      out[o++] = 61
    }
  } else if (rest === 2) {
    const n = (bytes[full] << 16) | (bytes[full + 1] << 8)
    out[o++] = codes[n >> 18]
    out[o++] = codes[(n >> 12) & 63]
    out[o++] = codes[(n >> 6) & 63]
    if (pad) out[o++] = 61
  }
  return asciiDecoder.decode(out)
}

// Engines that have the standard Uint8Array.prototype.toBase64 encode natively
// (same output by definition); JavaScriptCore is several times faster with it.
type NativeBase64 = { toBase64?: (options?: { alphabet?: 'base64' | 'base64url'; omitPadding?: boolean }) => string }
const nativeToBase64 = (Uint8Array.prototype as NativeBase64).toBase64

/** Standard alphabet with padding. */
export function bytesToBase64(bytes: Uint8Array): string {
  if (nativeToBase64) return nativeToBase64.call(bytes)
  return encodeBase64(bytes, B64_CODES, true)
}

function sextet(code: number): number {
  return code < 128 ? B64_DECODE[code] : -1
}

function invalidBase64(): never {
  throw new Error('base64ToBytes: invalid Base64 text')
}

/** Standard alphabet with padding; anything else is refused. */
export function base64ToBytes(text: string): Uint8Array {
  if (typeof text !== 'string' || text.length % 4 !== 0) invalidBase64()
  const length = text.length
  let padding = 0
  if (length > 0 && text.charCodeAt(length - 1) === 61) padding = text.charCodeAt(length - 2) === 61 ? 2 : 1
  const out = new Uint8Array((length / 4) * 3 - padding)
  const bodyEnd = padding === 0 ? length : length - 4
  let o = 0
  for (let i = 0; i < bodyEnd; i += 4) {
    const c0 = sextet(text.charCodeAt(i))
    const c1 = sextet(text.charCodeAt(i + 1))
    const c2 = sextet(text.charCodeAt(i + 2))
    const c3 = sextet(text.charCodeAt(i + 3))
    if ((c0 | c1 | c2 | c3) < 0) invalidBase64()
    const n = (c0 << 18) | (c1 << 12) | (c2 << 6) | c3
    out[o] = n >> 16
    out[o + 1] = (n >> 8) & 255
    out[o + 2] = n & 255
    o += 3
  }
  if (padding > 0) {
    const c0 = sextet(text.charCodeAt(bodyEnd))
    const c1 = sextet(text.charCodeAt(bodyEnd + 1))
    const c2 = padding === 2 ? 0 : sextet(text.charCodeAt(bodyEnd + 2))
    if ((c0 | c1 | c2) < 0) invalidBase64()
    const n = (c0 << 18) | (c1 << 12) | (c2 << 6)
    out[o++] = n >> 16
    if (padding === 1) out[o] = (n >> 8) & 255
  }
  return out
}

/** Minus and underscore in place of plus and slash, no padding. */
export function bytesToBase64url(bytes: Uint8Array): string {
  if (nativeToBase64) return nativeToBase64.call(bytes, { alphabet: 'base64url', omitPadding: true })
  return encodeBase64(bytes, B64URL_CODES, false)
}

/** Restores the padding, then decodes as standard Base64 (padding already there is tolerated). */
export function base64urlToBytes(text: string): Uint8Array {
  const bare = typeof text === 'string' ? text.replace(/={1,2}$/, '') : ''
  if (typeof text !== 'string' || /[+/=]/.test(bare) || bare.length % 4 === 1) {
    throw new Error('base64urlToBytes: invalid Base64url text')
  }
  const standard = bare.replace(/-/g, '+').replace(/_/g, '/')
  return base64ToBytes(standard + '='.repeat((4 - (standard.length % 4)) % 4))
}

/** True for a Uint8Array, also one made in another realm (a worker, a test window). */
export function isBytes(value: unknown): value is Uint8Array {
  return value instanceof Uint8Array || (ArrayBuffer.isView(value) && value.constructor?.name === 'Uint8Array')
}

const encoder = new TextEncoder()
const decoder = new TextDecoder()

// Some test environments (jsdom) hand out TextEncoder results from another
// realm; a view in this realm keeps byte comparisons and instanceof checks sane.
const encoderSameRealm = encoder.encode('') instanceof Uint8Array

export function utf8ToBytes(text: string): Uint8Array {
  const bytes = encoder.encode(text)
  return encoderSameRealm ? bytes : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
}

export function bytesToUtf8(bytes: Uint8Array): string {
  return decoder.decode(bytes)
}

export function concatBytes(...arrays: Uint8Array[]): Uint8Array {
  let length = 0
  for (const a of arrays) length += a.length
  const out = new Uint8Array(length)
  let offset = 0
  for (const a of arrays) {
    out.set(a, offset)
    offset += a.length
  }
  return out
}
