import { afterEach, describe, expect, it, vi } from 'vitest'
import { encryptJson } from './aead'
import { bytesToHex } from './encoding'
import { randomBytes, randomNonce } from './random'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('randomness', () => {
  it('draws nonces from the platform in batches, never repeating one', () => {
    const spy = vi.spyOn(globalThis.crypto, 'getRandomValues')
    const seen = new Set<string>()
    for (let i = 0; i < 2000; i++) seen.add(bytesToHex(encryptJson(i, new Uint8Array(32)).nonce))
    expect(seen.size).toBe(2000)
    expect(spy.mock.calls.length).toBeGreaterThan(0)
    expect(spy.mock.calls.length).toBeLessThanOrEqual(5)
  })

  it('hands out nonces that later draws do not alter', () => {
    const first = randomNonce()
    const copy = first.slice()
    for (let i = 0; i < 1500; i++) randomNonce()
    expect(first).toEqual(copy)
  })

  it('fails without a platform random source', () => {
    vi.stubGlobal('crypto', undefined)
    expect(() => randomBytes(16)).toThrow('crypto.getRandomValues must be defined')
  })

  it('limits one request to 65,536 bytes', () => {
    expect(randomBytes(65536)).toHaveLength(65536)
    expect(() => randomBytes(65537)).toThrow()
  })
})
