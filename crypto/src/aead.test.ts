import { describe, expect, it } from 'vitest'
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'
import {
  DECRYPT_FAILED,
  decryptBlob,
  decryptBoundBlob,
  decryptBytesAad,
  decryptJson,
  decryptJsonAad,
  encryptBlob,
  encryptBoundBlob,
  encryptBytesAad,
  encryptJson,
  encryptJsonAad,
  newBoundBlobId,
} from './aead'
import { bytesToHex, hexToBytes, utf8ToBytes } from './encoding'
import { randomNonce } from './random'

const keyA = new Uint8Array(32).fill(7)
const keyB = new Uint8Array(32).fill(8)

function flipped(bytes: Uint8Array, index: number): Uint8Array {
  const copy = bytes.slice()
  copy[index] ^= 0x01
  return copy
}

describe('JSON encryption', () => {
  it('round-trips a value with a fresh 24-byte nonce each time', () => {
    const value = { title: 'Grüße 🌿', n: [1, 2, 3], nested: { ok: true } }
    const a = encryptJson(value, keyA)
    const b = encryptJson(value, keyA)
    expect(a.nonce).toHaveLength(24)
    expect(bytesToHex(a.nonce)).not.toBe(bytesToHex(b.nonce))
    expect(a.ciphertext).toHaveLength(utf8ToBytes(JSON.stringify(value)).length + 16)
    expect(decryptJson(a.ciphertext, a.nonce, keyA)).toEqual(value)
  })

  it('is plain XChaCha20-Poly1305 over the UTF-8 JSON, readable by another implementation', () => {
    const { ciphertext, nonce } = encryptJson({ a: 1 }, keyA)
    const opened = xchacha20poly1305(keyA, nonce).decrypt(ciphertext)
    expect(new TextDecoder().decode(opened)).toBe('{"a":1}')
  })

  it('fails on a wrong key or any altered byte', () => {
    const { ciphertext, nonce } = encryptJson({ secret: 'x' }, keyA)
    expect(() => decryptJson(ciphertext, nonce, keyB)).toThrow(new Error(DECRYPT_FAILED))
    expect(() => decryptJson(ciphertext.subarray(0, 15), nonce, keyA)).toThrow(new Error(DECRYPT_FAILED))
    for (let i = 0; i < ciphertext.length; i++) {
      expect(() => decryptJson(flipped(ciphertext, i), nonce, keyA)).toThrow()
    }
    for (let i = 0; i < nonce.length; i++) {
      expect(() => decryptJson(ciphertext, flipped(nonce, i), keyA)).toThrow()
    }
  })

  it('refuses a value without a JSON form', () => {
    expect(() => encryptJson(undefined, keyA)).toThrow('Value has no JSON form')
    expect(() => encryptJsonAad(() => 1, keyA, 'x')).toThrow('Value has no JSON form')
  })

  it('refuses keys and nonces of the wrong size', () => {
    expect(() => encryptJson(1, new Uint8Array(16))).toThrow('Encryption key must be 32 bytes')
    const { ciphertext } = encryptJson(1, keyA)
    expect(() => decryptJson(ciphertext, new Uint8Array(12), keyA)).toThrow('Nonce must be 24 bytes')
  })
})

describe('associated data', () => {
  const aad = 'ml-local-v1:notes:0b1c4f6e-5a8d-4d1e-9c0f-3f2a1b7c9d10'

  it('round-trips JSON and bytes under the same associated data', () => {
    const j = encryptJsonAad({ body: 'text' }, keyA, aad)
    expect(decryptJsonAad(j.ciphertext, j.nonce, keyA, aad)).toEqual({ body: 'text' })
    const bytes = new Uint8Array([1, 2, 3, 250])
    const b = encryptBytesAad(bytes, keyA, aad)
    expect(decryptBytesAad(b.ciphertext, b.nonce, keyA, aad)).toEqual(bytes)
  })

  it('fails when the envelope is moved to another row, table or key', () => {
    const { ciphertext, nonce } = encryptJsonAad({ body: 'text' }, keyA, aad)
    expect(() => decryptJsonAad(ciphertext, nonce, keyA, 'ml-local-v1:notes:another-id')).toThrow()
    expect(() => decryptJsonAad(ciphertext, nonce, keyA, aad.replace(':notes:', ':img:'))).toThrow()
    expect(() => decryptJsonAad(ciphertext, nonce, keyB, aad)).toThrow()
    expect(() => decryptJson(ciphertext, nonce, keyA)).toThrow()
    const b = encryptBytesAad(new Uint8Array([9]), keyA, 'ml-local-v1:img:u1')
    expect(() => decryptBytesAad(b.ciphertext, b.nonce, keyA, 'ml-local-v1:file:u1')).toThrow()
    expect(() => decryptBytesAad(b.ciphertext, b.nonce, keyB, 'ml-local-v1:img:u1')).toThrow()
  })

  it('tampering anywhere fails', () => {
    const { ciphertext, nonce } = encryptBytesAad(new Uint8Array(40).fill(3), keyA, aad)
    for (let i = 0; i < ciphertext.length; i++) {
      expect(() => decryptBytesAad(flipped(ciphertext, i), nonce, keyA, aad)).toThrow()
    }
  })
})

describe('blobs', () => {
  it('is the nonce followed by the ciphertext and tag', () => {
    const plain = utf8ToBytes('picture bytes')
    const blob = encryptBlob(plain, keyA)
    expect(blob).toHaveLength(24 + plain.length + 16)
    expect(xchacha20poly1305(keyA, blob.subarray(0, 24)).decrypt(blob.subarray(24))).toEqual(plain)
    expect(decryptBlob(blob, keyA)).toEqual(plain)
  })

  it('refuses a blob of 40 bytes before decrypting, and reads one of 41', () => {
    const message = 'Encrypted blob too short - expected at least 41 bytes (24 nonce + 16 auth tag + 1 ciphertext)'
    expect(() => decryptBlob(new Uint8Array(40), keyA)).toThrow(new Error(message))
    expect(() => decryptBlob(new Uint8Array(0), keyA)).toThrow(new Error(message))
    const one = encryptBlob(new Uint8Array([42]), keyA)
    expect(one).toHaveLength(41)
    expect(decryptBlob(one, keyA)).toEqual(new Uint8Array([42]))
  })

  it('fails on any tampered byte, nonce included, and on the wrong key', () => {
    const blob = encryptBlob(new Uint8Array(64).fill(5), keyA)
    for (let i = 0; i < blob.length; i++) {
      expect(() => decryptBlob(flipped(blob, i), keyA)).toThrow()
    }
    expect(() => decryptBlob(blob, keyB)).toThrow()
  })

  it('refuses to make an empty blob that could never be read back', () => {
    expect(() => encryptBlob(new Uint8Array(0), keyA)).toThrow('Cannot encrypt an empty blob')
    expect(() => encryptBoundBlob(new Uint8Array(0), keyA, 'a')).toThrow('Cannot encrypt an empty blob')
  })
})

describe('blobs bound to their name', () => {
  const name = 'ab12/7f3c2a9e-1b2c-4d5e-8f90-123456789abc'
  const other = 'ab12/0d1e2f3a-4b5c-4d6e-8f70-abcdefabcdef'

  it('open under their own name only, and are four bytes longer than the unbound form', () => {
    const plain = utf8ToBytes('picture bytes')
    const blob = encryptBoundBlob(plain, keyA, name)
    expect(blob).toHaveLength(4 + 24 + plain.length + 16)
    expect([...blob.subarray(0, 4)]).toEqual([0x4d, 0x4c, 0x42, 0x01])
    expect(decryptBoundBlob(blob, keyA, name)).toEqual(plain)
    expect(() => decryptBoundBlob(blob, keyA, other)).toThrow(DECRYPT_FAILED)
    expect(() => decryptBoundBlob(blob, keyB, name)).toThrow(DECRYPT_FAILED)
    // Nor does the old reader take it, with its format bytes or without them.
    expect(() => decryptBlob(blob, keyA)).toThrow(DECRYPT_FAILED)
    expect(() => decryptBoundBlob(blob.slice(4), keyA, other)).toThrow(DECRYPT_FAILED)
  })

  it('fail on any tampered byte, the format bytes included', () => {
    const blob = encryptBoundBlob(new Uint8Array(48).fill(9), keyA, name)
    for (let i = 0; i < blob.length; i++) expect(() => decryptBoundBlob(flipped(blob, i), keyA, name)).toThrow()
  })

  it('leave blobs of the unbound form readable under any name, even one that begins like a bound blob', () => {
    const plain = utf8ToBytes('stored before blobs were bound')
    expect(decryptBoundBlob(encryptBlob(plain, keyA), keyA, name)).toEqual(plain)
    // An unbound blob whose random nonce happens to start with the format bytes.
    const nonce = randomNonce()
    nonce.set([0x4d, 0x4c, 0x42, 0x01])
    const ciphertext = xchacha20poly1305(keyA, nonce).encrypt(plain)
    const lookalike = new Uint8Array([...nonce, ...ciphertext])
    expect(decryptBoundBlob(lookalike, keyA, other)).toEqual(plain)
    expect(() => decryptBoundBlob(flipped(lookalike, 30), keyA, other)).toThrow(DECRYPT_FAILED)
  })

  it('take nothing but a bound blob under a name minted for one, the unbound form and its look-alike included', () => {
    const ids = Array.from({ length: 64 }, newBoundBlobId)
    expect(new Set(ids).size).toBe(64)
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    const plain = utf8ToBytes('a picture of another note')
    const nonce = randomNonce()
    nonce.set([0x4d, 0x4c, 0x42, 0x01])
    const lookalike = new Uint8Array([...nonce, ...xchacha20poly1305(keyA, nonce).encrypt(plain)])
    for (const fresh of [`ab12/${ids[0]}`, `ab12/${ids[0].toUpperCase()}`]) {
      expect(decryptBoundBlob(encryptBoundBlob(plain, keyA, fresh), keyA, fresh)).toEqual(plain)
      // An older object the storage copies under the new name is a downgrade, not a blob.
      expect(() => decryptBoundBlob(encryptBlob(plain, keyA), keyA, fresh), fresh).toThrow(DECRYPT_FAILED)
      expect(() => decryptBoundBlob(lookalike, keyA, fresh), fresh).toThrow(DECRYPT_FAILED)
    }
    // The same bytes still open under a name from before binding.
    expect(decryptBoundBlob(lookalike, keyA, name)).toEqual(plain)
  })

  it('decrypts a known vector made with the reference construction', () => {
    const key = hexToBytes('808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f')
    const nonce = hexToBytes('404142434445464748494a4b4c4d4e4f5051525354555657')
    const blob = new Uint8Array([...nonce, ...xchacha20poly1305(key, nonce).encrypt(utf8ToBytes('hello'))])
    expect(new TextDecoder().decode(decryptBlob(blob, key))).toBe('hello')
  })
})
