// Which account the local data belongs to: localStorage "marrowleaf.currentPubkey", mirrored
// in the kv row "ownerPubkey". The owner is decided from these records (and, without them,
// from whether the rows open with the account's local data key) before a key is handed to
// the database, so rows sealed under another account's key are never read with this one's.
import { base64ToBytes, decryptJsonAad } from '@marrowleaf/crypto'
import { db, kvGet, kvSet, openRawDb, takeEarlyAnyNote } from '@/store/db'
import { isSealed, sealAad } from '@/store/localSeal'
import { readPref, writePref } from '@/lib/localPrefs'
import { OWNER_ROW } from '@/store/bootRows'

export const OWNER_KEY = 'marrowleaf.currentPubkey'
export { OWNER_ROW }
const ACCOUNT_KEY = /^[0-9a-f]{64}$/

/** The stored owner, from localStorage or (when that is absent or unreadable) the kv mirror. */
export async function readOwner(): Promise<string | null> {
  const local = readPref(OWNER_KEY)
  if (local && ACCOUNT_KEY.test(local)) return local
  try {
    const mirror = await kvGet(OWNER_ROW)
    return typeof mirror === 'string' && ACCOUNT_KEY.test(mirror) ? mirror : null
  } catch {
    return null
  }
}

export async function storeOwner(pubkey: string): Promise<void> {
  writePref(OWNER_KEY, pubkey)
  await kvSet(OWNER_ROW, pubkey)
}

export async function localNotesExist(): Promise<boolean> {
  if (await takeEarlyAnyNote()) return true
  try {
    return (await db.notes.count()) > 0
  } catch {
    return false
  }
}

/** A sealed notes row of this device opens with the key (read raw: no key is registered for it). */
export async function rowsOpenWith(localKey: Uint8Array): Promise<boolean> {
  const raw = openRawDb()
  try {
    const row = (await raw.notes.filter((r) => isSealed(r)).first()) as unknown as
      | { id: string; sealed: { n: string; ct: string } }
      | undefined
    if (!row) return false
    decryptJsonAad(base64ToBytes(row.sealed.ct), base64ToBytes(row.sealed.n), localKey, sealAad('notes', row.id))
    return true
  } catch {
    return false
  } finally {
    raw.close()
  }
}

export type Ownership = 'own' | 'empty' | 'foreign'

/**
 * Whose the local data is, for this account: its own (the stored owner, or no owner but rows
 * that open with its key), nobody's (no owner and no notes), or another account's.
 */
export async function ownership(pubkey: string, localKey: Uint8Array): Promise<Ownership> {
  const owner = await readOwner()
  if (owner === pubkey) return 'own'
  if (owner) return 'foreign'
  if (!(await localNotesExist())) return 'empty'
  return (await rowsOpenWith(localKey)) ? 'own' : 'foreign'
}

/** The onboarding's question before a sign-in: does this device hold another account's notes? */
export async function anotherAccountHere(pubkey: string, localKey: Uint8Array): Promise<boolean> {
  return (await ownership(pubkey, localKey)) === 'foreign' && (await localNotesExist())
}
