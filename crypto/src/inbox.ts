// Sealing of browser-extension inbox rows: X25519 with an ephemeral sender key,
// HKDF-SHA256 to a row key, XChaCha20-Poly1305 bound to the row's identity.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'
import { x25519 } from '@noble/curves/ed25519.js'
import { hkdf } from '@noble/hashes/hkdf.js'
import { sha256 } from '@noble/hashes/sha2.js'
import { DECRYPT_FAILED } from './aead'
import { concatBytes, isBytes, utf8ToBytes } from './encoding'
import { NONCE_LENGTH, randomBytes, randomNonce } from './random'

export const INBOX_ROW_VERSION = 0x01
export const INBOX_ROW_MIN_LENGTH = 1 + 32 + NONCE_LENGTH + 16
const LABEL_CLIP_SEAL = 'marrowleaf-clip-seal-v1'

function rowKey(shared: Uint8Array, ephemeralPublic: Uint8Array, inboxPublic: Uint8Array): Uint8Array {
  return hkdf(sha256, shared, concatBytes(ephemeralPublic, inboxPublic), utf8ToBytes(LABEL_CLIP_SEAL), 32)
}

function rowAad(account: string, kind: string, id: string, ephemeralPublic: Uint8Array): Uint8Array {
  return concatBytes(utf8ToBytes(`marrowleaf-inbox:v1:${account}:${kind}:${id}:`), ephemeralPublic)
}

/** Opens a sealed inbox row of the given account, kind and row id. */
export function openInboxRow(row: Uint8Array, inboxSecret: Uint8Array, account: string, kind: string, id: string): Uint8Array {
  if (!isBytes(row) || row.length < INBOX_ROW_MIN_LENGTH) throw new Error('inbox row too short')
  if (row[0] !== INBOX_ROW_VERSION) throw new Error('inbox row version unknown')
  const ephemeralPublic = row.subarray(1, 33)
  const nonce = row.subarray(33, 33 + NONCE_LENGTH)
  const shared = x25519.getSharedSecret(inboxSecret, ephemeralPublic)
  const key = rowKey(shared, ephemeralPublic, x25519.getPublicKey(inboxSecret))
  try {
    return xchacha20poly1305(key, nonce, rowAad(account, kind, id, ephemeralPublic)).decrypt(row.subarray(33 + NONCE_LENGTH))
  } catch (cause) {
    throw new Error(DECRYPT_FAILED, { cause })
  } finally {
    shared.fill(0)
    key.fill(0)
  }
}

/** The sender's side (the browser extension); here for tests and tools that fill an inbox. */
export function sealInboxRow(plaintext: Uint8Array, inboxPublic: Uint8Array, account: string, kind: string, id: string): Uint8Array {
  const ephemeralSecret = randomBytes(32)
  const ephemeralPublic = x25519.getPublicKey(ephemeralSecret)
  const shared = x25519.getSharedSecret(ephemeralSecret, inboxPublic)
  const key = rowKey(shared, ephemeralPublic, inboxPublic)
  const nonce = randomNonce()
  const ciphertext = xchacha20poly1305(key, nonce, rowAad(account, kind, id, ephemeralPublic)).encrypt(plaintext)
  ephemeralSecret.fill(0)
  shared.fill(0)
  key.fill(0)
  return concatBytes(new Uint8Array([INBOX_ROW_VERSION]), ephemeralPublic, nonce, ciphertext)
}
