// What the device remembers of the signed-in account between sign-ins: whether the service
// keeps its phrase (key custody). localStorage "marrowleaf.accountFlags", mirrored in the kv
// row "accountFlags"; read only when its account key matches.
import { kvDelete, kvGet, kvSet } from '@/store/db'
import { readPref, removePref, writePref } from '@/lib/localPrefs'
import { ACCOUNT_FLAGS_ROW } from '@/store/bootRows'

export const ACCOUNT_FLAGS_KEY = 'marrowleaf.accountFlags'
export { ACCOUNT_FLAGS_ROW }

export interface AccountFlags {
  pubkey: string
  isCustodial: boolean
}

function parse(value: unknown, pubkey: string): AccountFlags | null {
  const v = typeof value === 'string' ? safeJson(value) : value
  if (!v || typeof v !== 'object') return null
  const r = v as Record<string, unknown>
  if (r.pubkey !== pubkey) return null
  return { pubkey, isCustodial: r.isCustodial === true }
}

function safeJson(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

/** This account's flags: the local copy, else the mirror, else null. */
export async function readAccountFlags(pubkey: string): Promise<AccountFlags | null> {
  const local = parse(readPref(ACCOUNT_FLAGS_KEY), pubkey)
  if (local) return local
  try {
    return parse(await kvGet(ACCOUNT_FLAGS_ROW), pubkey)
  } catch {
    return null
  }
}

export async function writeAccountFlags(flags: AccountFlags): Promise<void> {
  writePref(ACCOUNT_FLAGS_KEY, JSON.stringify(flags))
  await kvSet(ACCOUNT_FLAGS_ROW, { ...flags }).catch(() => {})
}

export async function clearAccountFlags(): Promise<void> {
  removePref(ACCOUNT_FLAGS_KEY)
  await kvDelete(ACCOUNT_FLAGS_ROW).catch(() => {})
}
