// The keys of an account, from its recovery phrase (the crypto core's derivations), and the
// published phrases, whose accounts anyone could open.
import {
  bytesToHex,
  deriveAuthPassword,
  deriveEncryptionKey,
  deriveFpPepper,
  deriveLocalDataKey,
  deriveSigningKey,
  isValidPhrase,
  phraseToSeedAsync,
} from '@marrowleaf/crypto'
import { normalisePhrase } from '@/security/samePhrase'
import { serviceConfig } from '@/lib/serviceConfig'

export interface AccountKeys {
  /** The account key: the Ed25519 public key, 64 hex. */
  pubkey: string
  signingPrivateKey: Uint8Array
  /** The content key. */
  encryptionKey: Uint8Array
  fpPepper: Uint8Array
  /** Seals rows at rest; handed to the database, never kept in the sign-in state. */
  localDataKey: Uint8Array
  /** The phrase account's sign-in password. */
  authPassword: string
}

/** The phrase in its one normal form when it is a valid phrase, else null. */
export function validPhrase(text: string): string | null {
  const phrase = normalisePhrase(text)
  return isValidPhrase(phrase) ? phrase : null
}

export async function deriveAccountKeys(phrase: string): Promise<AccountKeys> {
  const seed = await phraseToSeedAsync(normalisePhrase(phrase))
  try {
    const signing = await deriveSigningKey(seed)
    return {
      pubkey: bytesToHex(signing.publicKey),
      signingPrivateKey: signing.privateKey,
      encryptionKey: deriveEncryptionKey(seed),
      fpPepper: deriveFpPepper(seed),
      localDataKey: deriveLocalDataKey(seed),
      authPassword: deriveAuthPassword(seed),
    }
  } finally {
    seed.fill(0)
  }
}

/** Overwrites the key arrays in place, so copies held elsewhere read as zero too. */
export function zeroKeys(keys: Pick<AccountKeys, 'signingPrivateKey' | 'encryptionKey' | 'fpPepper'> & { localDataKey?: Uint8Array }): void {
  keys.signingPrivateKey.fill(0)
  keys.encryptionKey.fill(0)
  keys.fpPepper.fill(0)
  keys.localDataKey?.fill(0)
}

export function isPublishedKey(pubkey: string): boolean {
  return serviceConfig().publishedKeys.has(pubkey.toLowerCase())
}
