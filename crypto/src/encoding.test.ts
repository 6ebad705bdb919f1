import { describe, expect, it } from 'vitest'
import {
  base64ToBytes,
  base64urlToBytes,
  bytesToBase64,
  bytesToBase64url,
  bytesToHex,
  hexToBytes,
  utf8ToBytes,
} from './encoding'

describe('hex', () => {
  it('writes lower case and reads either case', () => {
    const bytes = new Uint8Array([0, 1, 0xab, 0xff, 0x10])
    expect(bytesToHex(bytes)).toBe('0001abff10')
    expect(hexToBytes('0001ABff10')).toEqual(bytes)
    expect(hexToBytes('')).toEqual(new Uint8Array(0))
  })

  it.each([
    ['abc', 'hexToBytes: odd-length hex string'],
    ['zz', 'hexToBytes: non-hex characters'],
    ['0g', 'hexToBytes: non-hex characters'],
    [' 0a', 'hexToBytes: odd-length hex string'],
    ['0a ', 'hexToBytes: odd-length hex string'],
    ['+1', 'hexToBytes: non-hex characters'],
  ])('refuses %j', (text, message) => {
    expect(() => hexToBytes(text)).toThrow(new Error(message))
  })
})

describe('Base64', () => {
  // RFC 4648 section 10 vectors.
  it.each([
    ['', ''],
    ['f', 'Zg=='],
    ['fo', 'Zm8='],
    ['foo', 'Zm9v'],
    ['foob', 'Zm9vYg=='],
    ['fooba', 'Zm9vYmE='],
    ['foobar', 'Zm9vYmFy'],
  ])('%j <-> %j', (plain, encoded) => {
    expect(bytesToBase64(utf8ToBytes(plain))).toBe(encoded)
    expect(base64ToBytes(encoded)).toEqual(utf8ToBytes(plain))
  })

  it('uses the standard alphabet, and the url alphabet without padding', () => {
    const bytes = new Uint8Array([0xfb, 0xff, 0xbf, 0xfe])
    expect(bytesToBase64(bytes)).toBe('+/+//g==')
    expect(bytesToBase64url(bytes)).toBe('-_-__g')
    expect(base64urlToBytes('-_-__g')).toEqual(bytes)
    expect(base64urlToBytes('')).toEqual(new Uint8Array(0))
  })

  it('round-trips every length and byte value', () => {
    for (let n = 0; n < 70; n++) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + n * 11) & 255)
      expect(base64ToBytes(bytesToBase64(bytes))).toEqual(bytes)
      expect(base64urlToBytes(bytesToBase64url(bytes))).toEqual(bytes)
    }
    const big = Uint8Array.from({ length: 100_001 }, (_, i) => (i * 7919) & 255)
    const encoded = bytesToBase64(big)
    expect(encoded).toBe(Buffer.from(big).toString('base64'))
    expect(Buffer.from(base64ToBytes(encoded)).equals(Buffer.from(big))).toBe(true)
  })

  it.each(['Zg=', 'Zm9v!A==', 'Z===', '====', 'Zg==Zg==', 'Zm9v\n'])('refuses %j', (text) => {
    expect(() => base64ToBytes(text)).toThrow('base64ToBytes: invalid Base64 text')
  })

  it('base64url tolerates padding that is already there', () => {
    expect(base64urlToBytes('Zg==')).toEqual(utf8ToBytes('f'))
    expect(base64urlToBytes('Zm8=')).toEqual(utf8ToBytes('fo'))
  })

  it.each(['Zg===', 'Z=g', 'a+b', 'a/b', 'Z', 'Zm9vY'])('base64url refuses %j', (text) => {
    expect(() => base64urlToBytes(text)).toThrow()
  })
})
