// Stored sizes of pictures, read from the bucket list for the Files view and the
// storage pane, and kept in the kv row "imageSizesByUuid".
import type { SupabaseClient } from '@supabase/supabase-js'
import { kvGet, kvSet } from '@/store/db'
import { BLOB_BUCKET } from './blobStore'

export const BLOB_SIZES_KEY = 'imageSizesByUuid'
const PAGE = 1_000

/** The sizes seen so far, uuid → stored bytes; an unreadable row reads as none. */
export async function readBlobSizes(): Promise<Record<string, number>> {
  const stored = await kvGet<unknown>(BLOB_SIZES_KEY)
  const out: Record<string, number> = {}
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out
  for (const [id, size] of Object.entries(stored)) if (typeof size === 'number' && Number.isFinite(size) && size >= 0) out[id] = size
  return out
}

/**
 * Lists the account's folder in pages of 1,000 until every asked id was seen,
 * merges every size seen into the kv row, and answers the sizes of the asked
 * ids and the ids the service does not hold. Service errors are thrown.
 */
export async function probeBlobSizes(
  client: SupabaseClient,
  accountKey: string,
  ids: readonly string[],
): Promise<{ sizes: Record<string, number>; absent: string[] }> {
  const missing = new Set(ids)
  const seen: Record<string, number> = {}
  const listed = new Set<string>()
  for (let offset = 0; missing.size > 0; offset += PAGE) {
    const { data, error } = await client.storage.from(BLOB_BUCKET).list(accountKey, { limit: PAGE, offset, sortBy: { column: 'name', order: 'asc' } })
    if (error) throw error
    const before = listed.size
    for (const object of data ?? []) {
      listed.add(object.name)
      const size = (object.metadata as { size?: unknown } | null)?.size
      if (!Number.isSafeInteger(size) || (size as number) < 0) continue
      seen[object.name] = size as number
      missing.delete(object.name)
    }
    // A short page ends the list; so does a page of names already listed (a service that
    // ignores the offset would otherwise be asked for ever).
    if (!data || data.length < PAGE || listed.size === before) break
  }
  if (Object.keys(seen).length) await kvSet(BLOB_SIZES_KEY, { ...(await readBlobSizes()), ...seen })
  const sizes: Record<string, number> = {}
  for (const id of ids) if (seen[id] !== undefined) sizes[id] = seen[id]
  return { sizes, absent: [...missing] }
}
