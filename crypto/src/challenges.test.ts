import { createPublicKey, verify } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { ed25519 } from '@noble/curves/ed25519.js'
import {
  signAccountLoginsChallenge,
  signCustodialAdoptChallenge,
  signCustodialReleaseChallenge,
  signDeleteAccountChallenge,
  signDeviceRegisterChallenge,
  signDeviceRevokeChallenge,
  signLinkChallenge,
} from './challenges'
import { bytesToHex } from './encoding'
import { deriveSigningKey } from './keys'
import { phraseToSeed } from './phrase'

const uid = '6f1c2b8e-2d4a-4f0e-9b7a-1c2d3e4f5a6b'
const device = '0123456789abcdef0123456789abcdef'
const account = deriveSigningKey(phraseToSeed('abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about'))
const other = deriveSigningKey(phraseToSeed('zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong'))

type Signer = (key: Uint8Array) => Promise<Uint8Array>
const cases: [string, Signer, string][] = [
  ['signLinkChallenge', (k) => signLinkChallenge(k, uid), `link:${uid}`],
  ['signDeviceRegisterChallenge', (k) => signDeviceRegisterChallenge(k, uid, device), `register-device:${uid}:${device}`],
  ['signDeviceRevokeChallenge', (k) => signDeviceRevokeChallenge(k, uid, 'ffff0000ffff0000ffff0000ffff0000'), `revoke-device:${uid}:ffff0000ffff0000ffff0000ffff0000`],
  ['signDeleteAccountChallenge', (k) => signDeleteAccountChallenge(k, uid), `delete-account:${uid}`],
  ['signCustodialReleaseChallenge', (k) => signCustodialReleaseChallenge(k, uid), `delete-custodial-phrase:${uid}`],
  ['signCustodialAdoptChallenge', (k) => signCustodialAdoptChallenge(k, uid), `store-custodial-phrase:${uid}`],
  [
    'signAccountLoginsChallenge',
    (k) => signAccountLoginsChallenge(k, 'nonce-7', uid, 'sess-1', 'ab'.repeat(32), 'unlink', 'cd'.repeat(32)),
    `account-logins:nonce-7:${uid}:sess-1:${'ab'.repeat(32)}:unlink:${'cd'.repeat(32)}`,
  ],
]

// Node's Ed25519 verifier, independent of the library that signs.
function nodeVerify(publicKey: Uint8Array, message: string, signature: Uint8Array): boolean {
  const spki = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), Buffer.from(publicKey)])
  return verify(null, Buffer.from(message, 'utf8'), createPublicKey({ key: spki, format: 'der', type: 'spki' }), signature)
}

describe('signed challenges', () => {
  it.each(cases)('%s signs its exact message with the account key', async (_name, signer, message) => {
    const { privateKey, publicKey } = await account
    const signature = await signer(privateKey)
    expect(signature).toHaveLength(64)
    expect(bytesToHex(signature)).toMatch(/^[0-9a-f]{128}$/)
    expect(nodeVerify(publicKey, message, signature)).toBe(true)
    expect(ed25519.verify(signature, new TextEncoder().encode(message), publicKey)).toBe(true)
    // A different message does not verify.
    expect(nodeVerify(publicKey, message + 'x', signature)).toBe(false)
  })

  it.each(cases)('%s by another phrase does not verify with the account key', async (_name, signer, message) => {
    const { publicKey } = await account
    const signature = await signer((await other).privateKey)
    expect(nodeVerify(publicKey, message, signature)).toBe(false)
  })
})
