// XChaCha20-Poly1305 encryption of JSON values, byte arrays and blobs. All of
// it is synchronous: the database's sealing layer runs it inside transactions.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'
import { bytesToUtf8, isBytes, utf8ToBytes } from './encoding'
import { NONCE_LENGTH, randomBytes, randomNonce } from './random'

/** An encrypted value: the ciphertext with its 16-byte tag, and the 24-byte nonce. */
export interface EncryptedValue {
  ciphertext: Uint8Array
  nonce: Uint8Array
}

const TAG_LENGTH = 16
export const BLOB_MIN_LENGTH = NONCE_LENGTH + TAG_LENGTH + 1

function checkKey(key: Uint8Array): void {
  if (!isBytes(key) || key.length !== 32) throw new Error('Encryption key must be 32 bytes')
}

function seal(plaintext: Uint8Array, key: Uint8Array, aad?: Uint8Array): EncryptedValue {
  checkKey(key)
  const nonce = randomNonce()
  const ciphertext = xchacha20poly1305(key, nonce, aad).encrypt(plaintext)
  return { ciphertext, nonce }
}

/** The one error of every failed authentication: wrong key, wrong associated data or altered bytes. */
export const DECRYPT_FAILED = 'Decryption failed: the data is damaged or the key is wrong'

function open(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array, aad?: Uint8Array): Uint8Array {
  checkKey(key)
  if (!isBytes(nonce) || nonce.length !== NONCE_LENGTH) throw new Error('Nonce must be 24 bytes')
  if (!isBytes(ciphertext)) throw new Error('Ciphertext must be a byte array')
  // Too short to hold a tag counts as failed authentication, like any other damage.
  if (ciphertext.length < TAG_LENGTH) throw new Error(DECRYPT_FAILED)
  try {
    return xchacha20poly1305(key, nonce, aad).decrypt(ciphertext)
  } catch (cause) {
    throw new Error(DECRYPT_FAILED, { cause })
  }
}

/** Encrypts raw bytes without associated data (notes and backups lay out their own bytes). */
export function encryptBytes(bytes: Uint8Array, key: Uint8Array): EncryptedValue {
  return seal(bytes, key)
}

export function decryptBytes(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array): Uint8Array {
  return open(ciphertext, nonce, key)
}

function jsonBytes(value: unknown): Uint8Array {
  const text = JSON.stringify(value)
  // undefined, functions and symbols have no JSON form and could never be read back.
  if (text === undefined) throw new Error('Value has no JSON form')
  return utf8ToBytes(text)
}

export function encryptJson(value: unknown, key: Uint8Array): EncryptedValue {
  return seal(jsonBytes(value), key)
}

export function decryptJson<T = unknown>(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array): T {
  return JSON.parse(bytesToUtf8(open(ciphertext, nonce, key))) as T
}

export function encryptBytesAad(bytes: Uint8Array, key: Uint8Array, aad: string): EncryptedValue {
  return seal(bytes, key, utf8ToBytes(aad))
}

export function decryptBytesAad(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array, aad: string): Uint8Array {
  return open(ciphertext, nonce, key, utf8ToBytes(aad))
}

export function encryptJsonAad(value: unknown, key: Uint8Array, aad: string): EncryptedValue {
  return seal(jsonBytes(value), key, utf8ToBytes(aad))
}

export function decryptJsonAad<T = unknown>(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array, aad: string): T {
  return JSON.parse(bytesToUtf8(open(ciphertext, nonce, key, utf8ToBytes(aad)))) as T
}

/** The blob form: the 24-byte nonce followed by the ciphertext and its tag. */
export function encryptBlob(bytes: Uint8Array, key: Uint8Array): Uint8Array {
  // An empty plaintext would give a 40-byte blob that decryptBlob must refuse.
  if (bytes.length === 0) throw new Error('Cannot encrypt an empty blob')
  const { ciphertext, nonce } = seal(bytes, key)
  const out = new Uint8Array(NONCE_LENGTH + ciphertext.length)
  out.set(nonce, 0)
  out.set(ciphertext, NONCE_LENGTH)
  return out
}

export function decryptBlob(blob: Uint8Array, key: Uint8Array): Uint8Array {
  if (!isBytes(blob)) throw new Error('Encrypted blob must be a byte array')
  if (blob.length < BLOB_MIN_LENGTH) {
    throw new Error('Encrypted blob too short - expected at least 41 bytes (24 nonce + 16 auth tag + 1 ciphertext)')
  }
  return open(blob.subarray(NONCE_LENGTH), blob.subarray(0, NONCE_LENGTH), key)
}

/**
 * The bound blob form: "MLB" and the format byte 1, the 24-byte nonce, then the ciphertext and
 * its tag, sealed with the name the blob is stored under as associated data. A bound blob read
 * under any other name fails, so the storage cannot swap one object's bytes in for another's.
 */
const BOUND_MAGIC = new Uint8Array([0x4d, 0x4c, 0x42, 0x01])
const boundAad = (name: string) => utf8ToBytes(`marrowleaf-blob:1:${name}`)

export function encryptBoundBlob(bytes: Uint8Array, key: Uint8Array, name: string): Uint8Array {
  if (bytes.length === 0) throw new Error('Cannot encrypt an empty blob')
  const { ciphertext, nonce } = seal(bytes, key, boundAad(name))
  const out = new Uint8Array(BOUND_MAGIC.length + NONCE_LENGTH + ciphertext.length)
  out.set(BOUND_MAGIC, 0)
  out.set(nonce, BOUND_MAGIC.length)
  out.set(ciphertext, BOUND_MAGIC.length + NONCE_LENGTH)
  return out
}

/**
 * A fresh id for a blob stored bound: a random UUID of version 8. Its name tells every reader
 * that the object under it must be bound, so an older unbound object copied there does not open.
 */
export function newBoundBlobId(): string {
  const b = randomBytes(16)
  b[6] = (b[6] & 0x0f) | 0x80
  b[8] = (b[8] & 0x3f) | 0x80
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

/** Whether the uuid a name ends with was minted by `newBoundBlobId`. */
const namesBoundBlob = (name: string) => /(?:^|\/)[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i.test(name)

/**
 * Reads a bound blob stored under `name`, or, under a name from before binding, a blob of the
 * older unbound form (`encryptBlob`), which is also tried when the bytes merely begin like a
 * bound one (1 in 2^32 of old nonces do): a bound blob never opens as an unbound one, since its
 * nonce and ciphertext would be others. A name minted for a bound blob takes nothing else.
 */
export function decryptBoundBlob(blob: Uint8Array, key: Uint8Array, name: string): Uint8Array {
  if (!isBytes(blob)) throw new Error('Encrypted blob must be a byte array')
  const strict = namesBoundBlob(name)
  const bound = blob.length >= BOUND_MAGIC.length + BLOB_MIN_LENGTH && BOUND_MAGIC.every((b, i) => blob[i] === b)
  if (!bound) {
    if (strict) throw new Error(DECRYPT_FAILED)
    return decryptBlob(blob, key)
  }
  const start = BOUND_MAGIC.length
  try {
    return open(blob.subarray(start + NONCE_LENGTH), blob.subarray(start, start + NONCE_LENGTH), key, boundAad(name))
  } catch (boundFailure) {
    if (strict) throw boundFailure
    try {
      return decryptBlob(blob, key)
    } catch {
      throw boundFailure
    }
  }
}
