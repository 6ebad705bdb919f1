import { createHmac, createPrivateKey, createPublicKey, hkdfSync } from 'node:crypto'
import { describe, expect, it, vi } from 'vitest'
import { ed25519, x25519 } from '@noble/curves/ed25519.js'
import { bytesToBase64, bytesToHex, hexToBytes } from './encoding'
import {
  authEmailForPubkey,
  computeFpHashes,
  deriveAuthPassword,
  deriveClipItemIdKey,
  deriveDeviceId,
  deriveEncryptionKey,
  deriveExtLoginsIdKey,
  deriveExtLoginsWrapKey,
  deriveFpPepper,
  deriveInboxKeyPair,
  deriveLocalDataKey,
  deriveSigningKey,
  generateDeviceSecret,
} from './keys'
import { phraseToSeed } from './phrase'

const seed = phraseToSeed('abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about')

// Node's own HKDF as an independent reference: SHA-256, all-zero salt, the label as info.
function nodeHkdf(material: Uint8Array, label: string, length = 32): string {
  return Buffer.from(hkdfSync('sha256', material, new Uint8Array(32), label, length)).toString('hex')
}

function nodeEd25519Public(secret: Uint8Array): string {
  const pkcs8 = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), Buffer.from(secret)])
  const spki = createPublicKey(createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' })).export({ format: 'der', type: 'spki' })
  return spki.subarray(spki.length - 32).toString('hex')
}

describe('key derivations', () => {
  it.each([
    ['marrowleaf-encryption-v1', deriveEncryptionKey],
    ['marrowleaf-local-at-rest-v1', deriveLocalDataKey],
    ['marrowleaf-fp-pepper-v1', deriveFpPepper],
  ])('%s', (label, derive) => {
    const key = derive(seed)
    expect(key).toHaveLength(32)
    expect(bytesToHex(key)).toBe(nodeHkdf(seed, label))
  })

  it('keeps every key of the set distinct', () => {
    const hexes = [deriveEncryptionKey(seed), deriveLocalDataKey(seed), deriveFpPepper(seed)].map(bytesToHex)
    hexes.push(deriveAuthPassword(seed), bytesToHex(deriveInboxKeyPair(seed).secretKey))
    expect(new Set(hexes).size).toBe(hexes.length)
  })

  it('derives the signing key pair and the account key', async () => {
    const { privateKey, publicKey } = await deriveSigningKey(seed)
    expect(bytesToHex(privateKey)).toBe(nodeHkdf(seed, 'marrowleaf-signing-v1'))
    expect(bytesToHex(publicKey)).toBe(nodeEd25519Public(privateKey))
    expect(bytesToHex(publicKey)).toMatch(/^[0-9a-f]{64}$/)
  })

  it.each([
    ['on a platform that refuses Ed25519', () => vi.stubGlobal('crypto', { subtle: { ...crypto.subtle, importKey: () => Promise.reject(new DOMException('no Ed25519', 'NotSupportedError')) }, getRandomValues: crypto.getRandomValues.bind(crypto) })],
    ['without the platform\'s subtle crypto', () => vi.stubGlobal('crypto', { getRandomValues: crypto.getRandomValues.bind(crypto) })],
  ])('derives the same account key through the script %s', async (_name, arrange) => {
    const expected = bytesToHex((await deriveSigningKey(seed)).publicKey)
    arrange()
    try {
      const { privateKey, publicKey } = await deriveSigningKey(seed)
      expect(bytesToHex(publicKey)).toBe(expected)
      expect(bytesToHex(publicKey)).toBe(nodeEd25519Public(privateKey))
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('derives the account keys of other seeds as the script does', async () => {
    for (let i = 0; i < 5; i++) {
      const other = crypto.getRandomValues(new Uint8Array(64))
      const { privateKey, publicKey } = await deriveSigningKey(other)
      expect(bytesToHex(publicKey)).toBe(bytesToHex(ed25519.getPublicKey(privateKey)))
    }
  })

  it('derives the sign-in password as 64 hex characters', () => {
    expect(deriveAuthPassword(seed)).toBe(nodeHkdf(seed, 'marrowleaf-auth-password-v1'))
  })

  it('derives the inbox key pair and the extension keys from their sources', () => {
    const inbox = deriveInboxKeyPair(seed)
    expect(bytesToHex(inbox.secretKey)).toBe(nodeHkdf(seed, 'marrowleaf-clip-inbox-v1'))
    expect(inbox.publicKey).toEqual(x25519.getPublicKey(inbox.secretKey))
    const contentKey = deriveEncryptionKey(seed)
    expect(bytesToHex(deriveClipItemIdKey(inbox.secretKey))).toBe(nodeHkdf(inbox.secretKey, 'marrowleaf-clip-item-id-v1'))
    expect(bytesToHex(deriveExtLoginsWrapKey(contentKey))).toBe(nodeHkdf(contentKey, 'marrowleaf-ext-logins-wrap-v1'))
    expect(bytesToHex(deriveExtLoginsIdKey(contentKey))).toBe(nodeHkdf(contentKey, 'marrowleaf-ext-logins-id-v1'))
  })

  it('refuses empty key material', () => {
    expect(() => deriveLocalDataKey(new Uint8Array(0))).toThrow()
  })
})

describe('device id', () => {
  const pubA = 'a'.repeat(64)
  const pubB = 'b'.repeat(64)

  it('is 16 bytes of HKDF over the device secret with the account key in the label', () => {
    const secret = generateDeviceSecret()
    expect(secret).toHaveLength(32)
    const id = deriveDeviceId(pubA, secret)
    expect(id).toBe(nodeHkdf(secret, `marrowleaf-device-v1:${pubA}`, 16))
    expect(id).toMatch(/^[0-9a-f]{32}$/)
  })

  it('differs between two account keys for the same device secret', () => {
    const secret = hexToBytes('11'.repeat(32))
    expect(deriveDeviceId(pubA, secret)).not.toBe(deriveDeviceId(pubB, secret))
    expect(deriveDeviceId(pubA.toUpperCase(), secret)).toBe(deriveDeviceId(pubA, secret))
  })

  it('refuses an account key that is not 64 hex characters', () => {
    expect(() => deriveDeviceId('abc', generateDeviceSecret())).toThrow('Account key must be 64 hex characters')
  })
})

describe('authEmailForPubkey', () => {
  it('is the lower-case account key at the account domain', () => {
    expect(authEmailForPubkey('ABCDEF', 'accounts.example.test')).toBe('abcdef@accounts.example.test')
    expect(authEmailForPubkey('ab')).toMatch(/^ab@[a-z0-9.-]+$/)
  })
})

describe('computeFpHashes', () => {
  const pepper = new Uint8Array(32).fill(1)
  const ref = (text: string) => createHmac('sha256', pepper).update(text).digest('base64')

  it('hashes each field with its name', () => {
    const hashes = computeFpHashes(pepper, { platform: 'linux', gpu: 'Mesa Intel', cores: 8, language: 'de-DE' })
    expect(hashes).toEqual({
      platform_hash: ref('platform:linux'),
      gpu_hash: ref('gpu:Mesa Intel'),
      cores_hash: ref('cores:8'),
      language_hash: ref('language:de-DE'),
    })
    expect(hashes.platform_hash).toBe(bytesToBase64(Buffer.from(hashes.platform_hash, 'base64')))
  })

  it.each(['', 'unknown'])('gives no GPU hash for %j', (gpu) => {
    expect(computeFpHashes(pepper, { platform: 'p', gpu, cores: 2, language: 'en' }).gpu_hash).toBeNull()
  })
})
