// The key set derived from the seed, the device id and the hashed device
// fingerprint. HKDF-SHA256 throughout, no salt, one versioned label per key.
import { x25519, ed25519 } from '@noble/curves/ed25519.js'
import { hkdf } from '@noble/hashes/hkdf.js'
import { hmac } from '@noble/hashes/hmac.js'
import { sha256 } from '@noble/hashes/sha2.js'
import { base64urlToBytes, bytesToBase64, bytesToHex, isBytes, utf8ToBytes } from './encoding'
import { randomBytes } from './random'

export const LABEL_SIGNING = 'marrowleaf-signing-v1'
export const LABEL_ENCRYPTION = 'marrowleaf-encryption-v1'
export const LABEL_LOCAL_DATA = 'marrowleaf-local-at-rest-v1'
export const LABEL_FP_PEPPER = 'marrowleaf-fp-pepper-v1'
export const LABEL_AUTH_PASSWORD = 'marrowleaf-auth-password-v1'
export const LABEL_DEVICE_PREFIX = 'marrowleaf-device-v1:'
export const LABEL_CLIP_INBOX = 'marrowleaf-clip-inbox-v1'
export const LABEL_CLIP_ITEM_ID = 'marrowleaf-clip-item-id-v1'
export const LABEL_EXT_LOGINS_WRAP = 'marrowleaf-ext-logins-wrap-v1'
export const LABEL_EXT_LOGINS_ID = 'marrowleaf-ext-logins-id-v1'
// The biometric wraps are made with WebCrypto by their owner; the labels live here with the others.
export const LABEL_BIO_NATIVE = 'marrowleaf-bio-native-v1'
export const LABEL_BIO_PRF = 'marrowleaf-bio-prf-v1'

function derive(material: Uint8Array, label: string, length = 32): Uint8Array {
  if (!isBytes(material) || material.length === 0) throw new Error('Key material must be a non-empty byte array')
  return hkdf(sha256, material, undefined, utf8ToBytes(label), length)
}

export interface SigningKeyPair {
  /** 32-byte Ed25519 secret. */
  privateKey: Uint8Array
  /** 32-byte public key; in hex it is the account key `pubkey`. */
  publicKey: Uint8Array
}

export async function deriveSigningKey(seed: Uint8Array): Promise<SigningKeyPair> {
  const privateKey = derive(seed, LABEL_SIGNING)
  return { privateKey, publicKey: (await platformPublicKey(privateKey)) ?? ed25519.getPublicKey(privateKey) }
}

// PKCS #8 of an Ed25519 secret: this prefix, then its 32 bytes.
const ED25519_PKCS8_PREFIX = [0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20]

/**
 * The Ed25519 public key through the platform's own Ed25519 where it has one (native: the
 * script's first scalar multiplication, with its tables, holds the page for tens of
 * milliseconds); null without it.
 */
async function platformPublicKey(secret: Uint8Array): Promise<Uint8Array | null> {
  const subtle = globalThis.crypto?.subtle
  if (!subtle) return null
  const pkcs8 = new Uint8Array([...ED25519_PKCS8_PREFIX, ...secret])
  try {
    const key = await subtle.importKey('pkcs8', pkcs8, { name: 'Ed25519' }, true, ['sign'])
    const { x } = await subtle.exportKey('jwk', key)
    if (!x) return null
    const publicKey = base64urlToBytes(x)
    return publicKey.length === 32 ? publicKey : null
  } catch {
    return null
  } finally {
    pkcs8.fill(0)
  }
}

/** The content key: notes, settings, versions, pictures, attachments and backups for the service. */
export function deriveEncryptionKey(seed: Uint8Array): Uint8Array {
  return derive(seed, LABEL_ENCRYPTION)
}

/** Seals local rows and caches at rest. */
export function deriveLocalDataKey(seed: Uint8Array): Uint8Array {
  return derive(seed, LABEL_LOCAL_DATA)
}

/** HMAC key of the hashed device fingerprint. */
export function deriveFpPepper(seed: Uint8Array): Uint8Array {
  return derive(seed, LABEL_FP_PEPPER)
}

/** The phrase account's sign-in password: 64 hex characters. */
export function deriveAuthPassword(seed: Uint8Array): string {
  return bytesToHex(derive(seed, LABEL_AUTH_PASSWORD))
}

export function generateDeviceSecret(): Uint8Array {
  return randomBytes(32)
}

/** 16 bytes as 32 hex characters; the account key is part of the label, so ids differ per account. */
export function deriveDeviceId(pubkeyHex: string, deviceSecret: Uint8Array): string {
  if (typeof pubkeyHex !== 'string' || !/^[0-9a-fA-F]{64}$/.test(pubkeyHex)) throw new Error('Account key must be 64 hex characters')
  return bytesToHex(derive(deviceSecret, LABEL_DEVICE_PREFIX + pubkeyHex.toLowerCase(), 16))
}

function configuredAuthEmailDomain(): string {
  const env = (import.meta as { env?: Record<string, string | undefined> }).env
  const fromEnv = env?.VITE_AUTH_EMAIL_DOMAIN?.trim()
  return fromEnv ? fromEnv : 'accounts.marrowleaf.invalid'
}

/** Domain of the phrase accounts' synthetic sign-in addresses (build setting VITE_AUTH_EMAIL_DOMAIN). */
export const AUTH_EMAIL_DOMAIN: string = configuredAuthEmailDomain()

export function authEmailForPubkey(pubkeyHex: string, domain: string = AUTH_EMAIL_DOMAIN): string {
  return `${pubkeyHex.toLowerCase()}@${domain}`
}

export interface FingerprintInput {
  platform: string
  gpu: string
  cores: number
  language: string
}

export interface FingerprintHashes {
  platform_hash: string
  gpu_hash: string | null
  cores_hash: string
  language_hash: string
}

function fpHash(pepper: Uint8Array, name: string, value: string): string {
  return bytesToBase64(hmac(sha256, pepper, utf8ToBytes(`${name}:${value}`)))
}

export function computeFpHashes(pepper: Uint8Array, fp: FingerprintInput): FingerprintHashes {
  const gpu = (fp.gpu ?? '').trim()
  return {
    platform_hash: fpHash(pepper, 'platform', fp.platform),
    gpu_hash: gpu === '' || gpu.toLowerCase() === 'unknown' ? null : fpHash(pepper, 'gpu', fp.gpu),
    cores_hash: fpHash(pepper, 'cores', String(Math.trunc(fp.cores))),
    language_hash: fpHash(pepper, 'language', fp.language),
  }
}

export interface InboxKeyPair {
  /** X25519 secret that opens the browser-extension inbox. */
  secretKey: Uint8Array
  publicKey: Uint8Array
}

export function deriveInboxKeyPair(seed: Uint8Array): InboxKeyPair {
  const secretKey = derive(seed, LABEL_CLIP_INBOX)
  return { secretKey, publicKey: x25519.getPublicKey(secretKey) }
}

/** Key of the ids of items adopted from the inbox; derived from the inbox secret. */
export function deriveClipItemIdKey(inboxSecret: Uint8Array): Uint8Array {
  return derive(inboxSecret, LABEL_CLIP_ITEM_ID)
}

/** Wraps the halves of the extension logins key in the synced key registers; from the content key. */
export function deriveExtLoginsWrapKey(contentKey: Uint8Array): Uint8Array {
  return derive(contentKey, LABEL_EXT_LOGINS_WRAP)
}

/** Makes the row ids and fingerprints of the extension logins copy; from the content key. */
export function deriveExtLoginsIdKey(contentKey: Uint8Array): Uint8Array {
  return derive(contentKey, LABEL_EXT_LOGINS_ID)
}
