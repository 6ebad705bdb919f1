// The recovery phrase: 12 English BIP-39 words, the account's only root secret.
import { pbkdf2 } from '@noble/hashes/pbkdf2.js'
import { sha512 } from '@noble/hashes/sha2.js'
import { entropyToMnemonic, validateMnemonic } from '@scure/bip39'
import { wordlist } from '@scure/bip39/wordlists/english.js'
import { utf8ToBytes } from './encoding'
import { randomBytes } from './random'

const WORD_COUNTS = new Set([12, 15, 18, 21, 24])

function normalise(phrase: string): string {
  return phrase.trim().toLowerCase().normalize('NFKD')
}

/** The English BIP-39 word list (2,048 words). */
export const englishWordlist: readonly string[] = wordlist

/** A new phrase of 12 words from 16 random bytes, joined by single spaces. */
export function generatePhrase(): string {
  return entropyToMnemonic(randomBytes(16), wordlist)
}

/** Trimmed and lower-cased, a valid BIP-39 mnemonic (word list and checksum). */
export function isValidPhrase(phrase: string): boolean {
  if (typeof phrase !== 'string') return false
  const words = normalise(phrase).split(' ')
  if (!WORD_COUNTS.has(words.length)) return false
  try {
    return validateMnemonic(words.join(' '), wordlist)
  } catch {
    return false
  }
}

/**
 * The 64-byte BIP-39 seed (no passphrase). Checks the word count only; callers
 * validate the phrase first.
 */
export function phraseToSeed(phrase: string): Uint8Array {
  return pbkdf2(sha512, mnemonicBytes(phrase), utf8ToBytes('mnemonic'), { c: 2048, dkLen: 64 })
}

function mnemonicBytes(phrase: string): Uint8Array {
  const mnemonic = normalise(phrase)
  if (!WORD_COUNTS.has(mnemonic.split(' ').length)) throw new Error('Invalid mnemonic')
  return utf8ToBytes(mnemonic)
}

/**
 * The same seed as `phraseToSeed`, through the platform's own PBKDF2 where it has one: native
 * and off the page's thread, where the script's 2,048 rounds of SHA-512 hold it for tens of
 * milliseconds (more in WebKit). Without it, the script's.
 */
export async function phraseToSeedAsync(phrase: string): Promise<Uint8Array> {
  const mnemonic = mnemonicBytes(phrase)
  const subtle = globalThis.crypto?.subtle
  if (subtle) {
    try {
      const material = await subtle.importKey('raw', mnemonic as BufferSource, 'PBKDF2', false, ['deriveBits'])
      const params = { name: 'PBKDF2', hash: 'SHA-512', salt: utf8ToBytes('mnemonic') as BufferSource, iterations: 2048 }
      return new Uint8Array(await subtle.deriveBits(params, material, 512))
    } catch {
      // A platform without PBKDF2 over SHA-512: the script's below.
    } finally {
      mnemonic.fill(0)
    }
  }
  return phraseToSeed(phrase)
}
