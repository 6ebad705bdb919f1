import { createPrivateKey, createPublicKey, diffieHellman, hkdfSync } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'
import { DECRYPT_FAILED } from './aead'
import { utf8ToBytes } from './encoding'
import { openInboxRow, sealInboxRow } from './inbox'
import { deriveInboxKeyPair } from './keys'
import { phraseToSeed } from './phrase'

const inbox = deriveInboxKeyPair(phraseToSeed('abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about'))
const account = 'ab'.repeat(32)

// An independent sender built on Node's X25519 and HKDF.
function nodeSeal(plaintext: Uint8Array, kind: string, id: string): Uint8Array {
  const ephemeral = createPrivateKey({
    key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), Buffer.alloc(32, 5)]),
    format: 'der',
    type: 'pkcs8',
  })
  const ephemeralPublic = createPublicKey(ephemeral).export({ format: 'der', type: 'spki' }).subarray(-32)
  const inboxPub = createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), Buffer.from(inbox.publicKey)]), format: 'der', type: 'spki' })
  const shared = diffieHellman({ privateKey: ephemeral, publicKey: inboxPub })
  const key = new Uint8Array(hkdfSync('sha256', shared, Buffer.concat([ephemeralPublic, Buffer.from(inbox.publicKey)]), 'marrowleaf-clip-seal-v1', 32))
  const nonce = new Uint8Array(24).fill(9)
  const aad = new Uint8Array(Buffer.concat([Buffer.from(`marrowleaf-inbox:v1:${account}:${kind}:${id}:`), ephemeralPublic]))
  const ct = xchacha20poly1305(key, nonce, aad).encrypt(plaintext)
  return new Uint8Array(Buffer.concat([Buffer.from([1]), ephemeralPublic, nonce, ct]))
}

describe('inbox rows', () => {
  it('opens a row sealed by an independent sender', () => {
    const row = nodeSeal(utf8ToBytes('{"v":1}'), 'clip', 'r1')
    expect(new TextDecoder().decode(openInboxRow(row, inbox.secretKey, account, 'clip', 'r1'))).toBe('{"v":1}')
  })

  it('round-trips its own sealing and binds the row to account, kind and id', () => {
    const row = sealInboxRow(utf8ToBytes('hi'), inbox.publicKey, account, 'login', 'r2')
    expect(row[0]).toBe(1)
    expect(row.length).toBe(1 + 32 + 24 + 2 + 16)
    expect(openInboxRow(row, inbox.secretKey, account, 'login', 'r2')).toEqual(utf8ToBytes('hi'))
    expect(() => openInboxRow(row, inbox.secretKey, account, 'clip', 'r2')).toThrow(DECRYPT_FAILED)
    expect(() => openInboxRow(row, inbox.secretKey, account, 'login', 'r3')).toThrow()
    expect(() => openInboxRow(row, inbox.secretKey, 'cd'.repeat(32), 'login', 'r2')).toThrow()
    const altered = row.slice()
    altered[5] ^= 1
    expect(() => openInboxRow(altered, inbox.secretKey, account, 'login', 'r2')).toThrow()
  })

  it('refuses short rows and unknown versions', () => {
    expect(() => openInboxRow(new Uint8Array(72), inbox.secretKey, account, 'clip', 'r')).toThrow(new Error('inbox row too short'))
    const row = sealInboxRow(new Uint8Array(0), inbox.publicKey, account, 'clip', 'r')
    expect(row).toHaveLength(73)
    expect(openInboxRow(row, inbox.secretKey, account, 'clip', 'r')).toHaveLength(0)
    row[0] = 2
    expect(() => openInboxRow(row, inbox.secretKey, account, 'clip', 'r')).toThrow(new Error('inbox row version unknown'))
  })
})
