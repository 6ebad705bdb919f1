// Runs in the application's page for bench/coldOpen.mjs: writes the benchmark's sealed notes
// into the page's own database with the account's local data key, in batched transactions.
import { deriveLocalDataKey, phraseToSeed } from '@marrowleaf/crypto'
import { writeAccountFlags } from '@/account/accountFlags'
import { deriveAccountKeys } from '@/account/accountKeys'
import { storeOwner } from '@/account/localOwner'
import { db } from '@/store/db'
import { setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { benchNote } from './localStore'

const BATCH = 500

export async function seedNotes(phrase: string, count: number, bodyBytes: number): Promise<{ ms: number; rows: number }> {
  setLocalDataKey(deriveLocalDataKey(phraseToSeed(phrase)))
  setSealingEnabled(true)
  const start = performance.now()
  for (let from = 0; from < count; from += BATCH) {
    const rows = Array.from({ length: Math.min(BATCH, count - from) }, (_, i) => ({ ...benchNote(from + i, bodyBytes), id: crypto.randomUUID() }))
    await db.notes.bulkPut(rows)
  }
  return { ms: Math.round(performance.now() - start), rows: await db.notes.count() }
}

/**
 * A profile that opens signed in without a sign-in (the WebKitGTK window has no service): the
 * phrase kept on a trusted device, the data marked as its account's with its flags, then the notes.
 */
export async function seedProfile(phrase: string, count: number, bodyBytes: number): Promise<{ ms: number; rows: number }> {
  localStorage.setItem('marrowleaf.trusted', '1')
  localStorage.setItem('marrowleaf.phrase', phrase)
  const { pubkey } = await deriveAccountKeys(phrase)
  await storeOwner(pubkey)
  await writeAccountFlags({ pubkey, isCustodial: false })
  return seedNotes(phrase, count, bodyBytes)
}
