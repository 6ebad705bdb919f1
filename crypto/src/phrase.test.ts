import { afterEach, describe, expect, it, vi } from 'vitest'
import { bytesToHex } from './encoding'
import { generatePhrase, isValidPhrase, phraseToSeed, phraseToSeedAsync } from './phrase'

const ABANDON = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about'

describe('phraseToSeed', () => {
  it('gives the BIP-39 seed of the standard test phrase', () => {
    expect(bytesToHex(phraseToSeed(ABANDON))).toBe(
      '5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc19a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4',
    )
  })

  it('trims and lower-cases first', () => {
    expect(phraseToSeed(`  ${ABANDON.toUpperCase()}\n`)).toEqual(phraseToSeed(ABANDON))
  })

  it('checks the word count but not the checksum', () => {
    expect(() => phraseToSeed('abandon '.repeat(10) + 'abandon')).toThrow('Invalid mnemonic')
    expect(() => phraseToSeed('')).toThrow('Invalid mnemonic')
    // 12 words with a wrong checksum still give a seed.
    expect(phraseToSeed('abandon '.repeat(11) + 'abandon')).toHaveLength(64)
  })
})

describe('phraseToSeedAsync', () => {
  const vector = '5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc19a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4'
  const refusing = { ...crypto.subtle, importKey: () => Promise.reject(new DOMException('no PBKDF2', 'NotSupportedError')) }

  afterEach(() => vi.unstubAllGlobals())

  it.each([
    ['the platform', () => {}],
    ['the script, on a platform that refuses', () => vi.stubGlobal('crypto', { subtle: refusing, getRandomValues: crypto.getRandomValues.bind(crypto) })],
    ['the script, without the platform', () => vi.stubGlobal('crypto', undefined)],
  ])('gives the BIP-39 seed through %s', async (_name, arrange) => {
    arrange()
    expect(bytesToHex(await phraseToSeedAsync(ABANDON))).toBe(vector)
    expect(bytesToHex(await phraseToSeedAsync(`  ${ABANDON.toUpperCase()}\n`))).toBe(vector)
  })

  it('gives the seed of the script for other phrases too', async () => {
    for (let i = 0; i < 5; i++) {
      const phrase = generatePhrase()
      expect(await phraseToSeedAsync(phrase)).toEqual(phraseToSeed(phrase))
    }
  })

  it('checks the word count', async () => {
    await expect(phraseToSeedAsync('abandon '.repeat(10) + 'abandon')).rejects.toThrow('Invalid mnemonic')
  })
})

describe('isValidPhrase', () => {
  it.each([
    [ABANDON, true],
    [`   ${ABANDON}  `, true],
    ['Abandon ABANDON abandon abandon abandon abandon abandon abandon abandon abandon abandon About', true],
    [ABANDON.replace('abandon abandon', 'abandon  abandon'), false],
    [ABANDON.split(' ').slice(1).join(' '), false],
    ['abandon '.repeat(11) + 'abandon', false], // checksum
    ['abandon '.repeat(11) + 'notaword', false],
    [ABANDON.replace(/ /g, '\t'), false],
    ['', false],
    // 24-word vector from the BIP-39 test set
    ['abandon '.repeat(23) + 'art', true],
  ])('%j → %s', (phrase, valid) => {
    expect(isValidPhrase(phrase)).toBe(valid)
  })
})

describe('generatePhrase', () => {
  it('makes valid, different 12-word phrases joined by single spaces', () => {
    const a = generatePhrase()
    const b = generatePhrase()
    expect(a.split(' ')).toHaveLength(12)
    expect(a).toMatch(/^[a-z]+( [a-z]+){11}$/)
    expect(isValidPhrase(a)).toBe(true)
    expect(a).not.toBe(b)
  })
})
