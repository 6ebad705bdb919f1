// Picture sizes from the bucket list of the real sync service (build/marrowleaf-sync):
// 2,500 objects over three pages, ids it does not hold, another account's folder.
import 'fake-indexeddb/auto'
import { randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { describe, expect, it, vi } from 'vitest'
import { kvGet, kvSet } from '@/store/db'
import { newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { BLOB_SIZES_KEY, probeBlobSizes, readBlobSizes } from './blobSizes'
import { BLOB_BUCKET } from './blobStore'

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 })

const server = useSyncServer()

async function account(): Promise<{ client: SupabaseClient; pubkey: string; pages: number[] }> {
  const pages: number[] = []
  const phrase = newPhraseAccount()
  // The offsets of the bucket lists the client asks for.
  const client = await phraseClient(server, phrase, {
    fetch: (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
      if (url.includes('/storage/v1/object/list/') && typeof init?.body === 'string') pages.push(JSON.parse(init.body).offset)
      return fetch(input, init)
    },
  })
  return { client, pubkey: phrase.pubkey, pages }
}

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`

describe('probeBlobSizes', () => {
  it('lists 2,500 objects over three pages, answers sizes and absent ids, and keeps the sizes', async () => {
    const { client, pubkey, pages } = await account()
    const sizeOf = (n: number) => 24 + (n % 97)
    const ids = Array.from({ length: 2_500 }, (_, i) => uuid(i))
    for (let i = 0; i < ids.length; i += 25) {
      await Promise.all(
        ids.slice(i, i + 25).map(async (id, j) => {
          const { error } = await client.storage.from(BLOB_BUCKET).upload(`${pubkey}/${id}`, randomBytes(sizeOf(i + j)), { contentType: 'application/octet-stream' })
          expect(error).toBeNull()
        }),
      )
    }
    await kvSet(BLOB_SIZES_KEY, { 'kept-from-before': 7 })
    const asked = [ids[2_499], ids[0], ids[1_234], uuid(99_999)]
    const { sizes, absent } = await probeBlobSizes(client, pubkey, asked)
    expect(pages).toEqual([0, 1_000, 2_000])
    expect(sizes).toEqual({ [ids[2_499]]: sizeOf(2_499), [ids[0]]: sizeOf(0), [ids[1_234]]: sizeOf(1_234) })
    expect(absent).toEqual([uuid(99_999)])
    const kept = await readBlobSizes()
    expect(Object.keys(kept)).toHaveLength(2_501)
    expect(kept['kept-from-before']).toBe(7)
    expect(kept[ids[1_500]]).toBe(sizeOf(1_500))

    // Ids seen on the first page stop the listing there.
    pages.length = 0
    expect((await probeBlobSizes(client, pubkey, [ids[3]])).absent).toEqual([])
    expect(pages).toEqual([0])
  })

  it('sees nothing of another account\u2019s folder', async () => {
    const owner = await account()
    const other = await account()
    const id = uuid(7)
    expect((await owner.client.storage.from(BLOB_BUCKET).upload(`${owner.pubkey}/${id}`, randomBytes(40), { contentType: 'application/octet-stream' })).error).toBeNull()
    expect(await probeBlobSizes(other.client, owner.pubkey, [id])).toEqual({ sizes: {}, absent: [id] })
    expect((await probeBlobSizes(owner.client, owner.pubkey, [id])).sizes[id]).toBe(40)
  })

  it('stops on a list that repeats its page, and takes no size that is not a byte count', async () => {
    // A service that ignores the offset: every page is the first one again.
    const page = Array.from({ length: 1_000 }, (_, i) => ({ name: uuid(i), metadata: { size: i === 0 ? Number.NaN : i === 1 ? -5 : i === 2 ? 1.5 : 10 } }))
    let calls = 0
    const client = {
      storage: {
        from: () => ({
          list: async () => {
            if (++calls > 20) throw new Error('the listing did not stop')
            return { data: page, error: null }
          },
        }),
      },
    } as unknown as SupabaseClient
    await kvSet(BLOB_SIZES_KEY, {})
    const result = await probeBlobSizes(client, 'pubkey', [uuid(0), uuid(1), uuid(2), uuid(3), uuid(5_000)])
    expect(calls).toBe(2)
    expect(result).toEqual({ sizes: { [uuid(3)]: 10 }, absent: [uuid(0), uuid(1), uuid(2), uuid(5_000)] })
    const kept = await kvGet<Record<string, number>>(BLOB_SIZES_KEY)
    expect(kept?.[uuid(0)]).toBeUndefined()
    expect(kept?.[uuid(1)]).toBeUndefined()
    expect(kept?.[uuid(2)]).toBeUndefined()
  })

  it('reads an unusable row as no sizes', async () => {
    await kvSet(BLOB_SIZES_KEY, ['not', 'an', 'object'])
    expect(await readBlobSizes()).toEqual({})
    await kvSet(BLOB_SIZES_KEY, { a: 5, b: 'x', c: -1 })
    expect(await readBlobSizes()).toEqual({ a: 5 })
    expect(await kvGet(BLOB_SIZES_KEY)).toEqual({ a: 5, b: 'x', c: -1 })
  })
})
