// Attacks on the sync engine through the real sync service: a hostile or broken answer on
// the wire, local storage refusing writes mid-pull, a quota refusal mid-batch, two tabs of
// one device running at once, and three devices editing and deleting the same notes.
import { base64ToBytes, bytesToBase64, decryptNote } from '@marrowleaf/crypto'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { useSyncServer } from '@/test/serviceAccounts'
import { eraseForever, newAccount, newSyncDevice, on, recordedFaults, runSync, type Account, type SyncDevice } from '@/test/syncDevices'
import type { NoteRecord } from '@/store/db'
import type { SyncResult } from './sync'

vi.setConfig({ testTimeout: 90_000, hookTimeout: 60_000 })

const server = useSyncServer()

const realFetch = globalThis.fetch
const urlOf = (input: RequestInfo | URL) => (typeof input === 'string' ? input : input instanceof URL ? input.href : input.url)
const restoreFetch = () => {
  globalThis.fetch = realFetch
}
afterEach(restoreFetch)

type Dev = SyncDevice
const device = (account: Account, name: string, from?: Dev) => newSyncDevice(server, account, name, from)
const run = runSync

const create = (d: Dev, title: string, body = '') => on(d, () => d.notesRepo.createNote(title, body, [], false, 'note', null, { counted: false }))
const rows = (d: Dev) => on(d, async () => (await d.db.db.notes.toArray()).sort((a, b) => (a.id < b.id ? -1 : 1)))
const live = async (d: Dev) => (await rows(d)).filter((r) => r.deleted === 0)
const shown = async (d: Dev) => (await live(d)).map((r) => ({ id: r.id, title: r.title, body: r.body, trashed: r.trashed }))

async function serverLive(d: Dev) {
  const { data, error } = await d.client.from('notes').select('id,ciphertext,nonce,deleted_at').eq('user_pubkey', d.account.pubkey)
  expect(error).toBeNull()
  return (data as { id: string; ciphertext: string; nonce: string; deleted_at: string | null }[])
    .filter((r) => !r.deleted_at)
    .map((r) => {
      const n = decryptNote(base64ToBytes(r.ciphertext), base64ToBytes(r.nonce), d.account.contentKey)
      return { id: r.id, title: n.title, body: n.body, trashed: n.trashed ? 1 : 0 }
    })
    .sort((a, b) => (a.id < b.id ? -1 : 1))
}

/** How many live rows of the account the service holds. */
async function serverCount(d: Dev): Promise<number> {
  const { data, error } = await d.client.from('notes').select('id').eq('user_pubkey', d.account.pubkey).is('deleted_at', null)
  expect(error).toBeNull()
  return (data ?? []).length
}

/**
 * Does `act` once with a fault in place and the engine's warnings silenced: `check` sees its
 * answer, then `clear` takes the fault away (whatever `check` found).
 */
async function underFault<T>(act: () => Promise<T>, check: (answer: T) => unknown, clear: () => unknown = () => {}): Promise<void> {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  try {
    await check(await act())
  } finally {
    await clear()
    warn.mockRestore()
  }
}

const pullFails = (result: SyncResult) => expect(result.pullOk).toBe(false)

/** The clean run after a fault: it pulls in full, and `d` then shows what `reference` shows. */
async function catchesUp(d: Dev, reference: Dev): Promise<SyncResult> {
  const result = await run(d)
  expect(result.pullOk, `faults: ${recordedFaults(d)}`).toBe(true)
  expect(await shown(d)).toEqual(await shown(reference))
  return result
}

/** Rewrites the rows of pull pages (GET on notes ordered by changed_at) before the engine sees them. */
function rewritePulls(change: (rows: Record<string, unknown>[]) => void): void {
  globalThis.fetch = async (input, init) => {
    const res = await realFetch(input, init)
    const url = urlOf(input)
    if ((init?.method ?? 'GET') !== 'GET' || !url.includes('/rest/v1/notes') || !url.includes('order=changed_at')) return res
    const body = (await res.json()) as Record<string, unknown>[]
    if (Array.isArray(body)) change(body)
    return new Response(JSON.stringify(body), { status: res.status, headers: res.headers })
  }
}

describe('a hostile service', () => {
  it('refuses swapped and tampered rows without ending the run or holding back the others', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const notes: NoteRecord[] = []
    for (let i = 0; i < 5; i++) notes.push(await create(a, `n${i}`, `body ${i}`))
    await run(a)
    const hostile = new Set(notes.slice(0, 3).map((n) => n.id))
    rewritePulls((page) => {
      const i0 = page.findIndex((r) => r.id === notes[0].id)
      const i1 = page.findIndex((r) => r.id === notes[1].id)
      if (i0 >= 0 && i1 >= 0) {
        const { ciphertext, nonce } = page[i0]
        page[i0] = { ...page[i0], ciphertext: page[i1].ciphertext, nonce: page[i1].nonce }
        page[i1] = { ...page[i1], ciphertext, nonce }
      }
      const t = page.find((r) => r.id === notes[2].id)
      if (t) {
        const bytes = base64ToBytes(t.ciphertext as string)
        bytes[5] ^= 1
        t.ciphertext = bytesToBase64(bytes)
      }
    })
    await underFault(
      () => run(b),
      async (result) => {
        expect(result.pullOk).toBe(true)
        expect((await live(b)).map((r) => r.id).sort()).toEqual(notes.filter((n) => !hostile.has(n.id)).map((n) => n.id).sort())
        expect(((await on(b, () => b.db.kvGet<string[]>('pullRetryIds'))) ?? []).sort()).toEqual([...hostile].sort())
        // B pushes nothing over the rows it could not read.
        expect(b.requests.filter((r) => r.method !== 'GET' && r.url.includes('/rest/v1/notes'))).toEqual([])
      },
      restoreFetch,
    )
    await catchesUp(b, a)
    expect(await on(b, () => b.db.kvGet('pullRetryIds'))).toBeUndefined()
  })
})

describe('a hostile service during a push', () => {
  it.each([
    ['ciphertext', false],
    ['whole row, its id too', true],
  ])('never merges into or pushes over a note whose moved row came back with another note\'s %s', async (_, whole) => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const x = await create(a, 'x', 'x base')
    const y = await create(a, 'y', 'y secret')
    await run(a)
    await run(b)
    await on(a, () => a.notesRepo.updateNote(x.id, { title: 'x by a' }))
    await run(a)
    await on(b, () => b.notesRepo.updateNote(x.id, { body: 'x by b' }))
    b.online = false
    await run(b)
    b.online = true
    const { data } = await b.client.from('notes').select('id,ciphertext,nonce,created_at,updated_at,deleted_at,changed_at').eq('id', y.id).single()
    globalThis.fetch = async (input, init) => {
      const res = await realFetch(input, init)
      const url = urlOf(input)
      if ((init?.method ?? 'GET') !== 'GET' || !url.includes(`id=eq.${x.id}`)) return res
      const body = await res.json()
      const swap = (r: Record<string, unknown>) => (whole ? { ...r, ...data } : { ...r, ciphertext: data!.ciphertext, nonce: data!.nonce })
      return new Response(JSON.stringify(Array.isArray(body) ? body.map(swap) : swap(body)), { status: res.status, headers: res.headers })
    }
    // Only the push's read of the moved row is swapped: the pull reads pages, not single ids.
    await underFault(() => run(b, { flushOnly: true }), () => {}, restoreFetch)
    expect(b.conflicts).toEqual([])
    expect(b.failures).toEqual([{ id: x.id, message: 'conflict check failed' }])
    const held = (await on(b, () => b.db.db.notes.get(x.id)))!
    expect([held.body, held.dirty !== 0]).toEqual(['x by b', true])
    expect((await serverLive(a)).find((r) => r.id === x.id)).toMatchObject({ title: 'x by a', body: 'x base' })
    await run(b)
    await run(a)
    expect(await shown(a)).toEqual(await shown(b))
    expect((await shown(a)).find((r) => r.id === x.id)).toMatchObject({ title: 'x by a', body: 'x by b' })
  })
})

describe('a hostile service while a conflict is answered', () => {
  it('never takes another note\'s row for the other device\'s version', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const x = await create(a, 'x', 'base')
    const y = await create(a, 'y', 'y secret')
    await run(a)
    await run(b)
    await on(a, () => a.notesRepo.updateNote(x.id, { body: 'text of a' }))
    await on(b, () => b.notesRepo.updateNote(x.id, { body: 'text of b' }))
    await run(a)
    await run(b)
    expect(b.conflicts).toHaveLength(1)
    const { data } = await b.client.from('notes').select('id,ciphertext,nonce,updated_at,deleted_at').eq('id', y.id).single()
    globalThis.fetch = async (input, init) => {
      const res = await realFetch(input, init)
      const url = urlOf(input)
      if ((init?.method ?? 'GET') !== 'GET' || !url.includes(`id=eq.${x.id}`)) return res
      await res.arrayBuffer()
      return new Response(JSON.stringify(data), { status: 200, headers: { 'content-type': 'application/json' } })
    }
    await underFault(
      () => on(b, () => b.sync.takeServerVersion(b.client, account.pubkey, account.contentKey, b.conflicts[0], 'server')),
      (answer) => expect(answer).toBe('written'),
      restoreFetch,
    )
    expect((await on(b, () => b.db.db.notes.get(x.id)))!.body).toBe('text of a')
    await run(b)
    await run(a)
    expect(await shown(a)).toEqual(await shown(b))
    expect((await serverLive(a)).map((r) => r.body).sort()).toEqual(['text of a', 'y secret'])
  })
})

describe('a service whose pull pages do not move on', () => {
  const faults: [string, (read: () => void) => void][] = [
    ['pages without a usable changed_at', (read) =>
      rewritePulls((page) => {
        read()
        for (const r of page) r.changed_at = 'not a time'
      })],
    ['full pages that ignore the cursor', (read) => {
      globalThis.fetch = async (input, init) => {
        const url = new URL(urlOf(input))
        if ((init?.method ?? 'GET') === 'GET' && url.pathname.endsWith('/rest/v1/notes') && url.searchParams.get('order')?.startsWith('changed_at')) {
          read()
          // Every page starts again from the oldest row.
          url.searchParams.delete('or')
          url.searchParams.delete('changed_at')
          return realFetch(url, init)
        }
        return realFetch(input, init)
      }
    }],
  ]
  it.each(faults)('%s: the pull ends instead of reading them forever, and the next clean run catches up', async (_, fault) => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    for (let i = 0; i < 650; i++) await create(a, `n${i}`, `b${i}`)
    // The faults need more than one full page of 500 on the service.
    expect(await run(a), `faults: ${recordedFaults(a)}`).toMatchObject({ ran: true, pullOk: true, pushed: 650 })
    expect(a.failures).toEqual([])
    expect(await serverCount(a)).toBe(650)
    let reads = 0
    fault(() => reads++)
    await underFault(
      () => run(b),
      (first) => {
        expect(first.pullOk).toBe(false)
        expect(reads).toBeLessThan(5)
      },
      restoreFetch,
    )
    await catchesUp(b, a)
  })
})

describe('local storage refusing writes mid-pull', () => {
  it.each([1, 2])('loses no row when the write of page %i throws', async (failing) => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    for (let i = 0; i < 160; i++) await create(a, `n${i}`, `b${i}`)
    await run(a)
    let calls = 0
    const table = await on(b, () => b.db.db.notes)
    const put = table.bulkPut.bind(table)
    const spy = vi.spyOn(table, 'bulkPut').mockImplementation(((...args: Parameters<typeof put>) => {
      if (++calls === failing) return Promise.reject(new DOMException('quota', 'QuotaExceededError'))
      return put(...args)
    }) as typeof table.bulkPut)
    await underFault(() => run(b), pullFails, () => spy.mockRestore())
    await catchesUp(b, a)
    expect((await rows(b)).filter((r) => r.dirty !== 0)).toEqual([])
  })
})

describe('local storage refusing the write of rows fetched again', () => {
  it('keeps their ids for the next run, which brings them', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const notes: NoteRecord[] = []
    for (let i = 0; i < 3; i++) notes.push(await create(a, `n${i}`, `body ${i}`))
    await run(a)
    const target = notes[0].id
    rewritePulls((page) => {
      const t = page.find((r) => r.id === target)
      if (!t) return
      const bytes = base64ToBytes(t.ciphertext as string)
      bytes[5] ^= 1
      t.ciphertext = bytesToBase64(bytes)
    })
    const table = await on(b, () => b.db.db.notes)
    const put = table.bulkPut.bind(table)
    const spy = vi.spyOn(table, 'bulkPut').mockImplementation(((...args: Parameters<typeof put>) => {
      if ((args[0] as NoteRecord[]).some((r) => r.id === target)) return Promise.reject(new DOMException('disk', 'UnknownError'))
      return put(...args)
    }) as typeof table.bulkPut)
    const retryIds = async () => expect(await on(b, () => b.db.kvGet<string[]>('pullRetryIds'))).toEqual([target])
    try {
      await underFault(() => run(b), retryIds, restoreFetch)
      // The service now answers the row intact, but the disk refuses it.
      await underFault(() => run(b), retryIds)
    } finally {
      spy.mockRestore()
    }
    await catchesUp(b, a)
    expect(await on(b, () => b.db.kvGet('pullRetryIds'))).toBeUndefined()
  })
})

describe('a pull cut off between pages', () => {
  it('brings every row on the next run, rows committed meanwhile too', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    for (let i = 0; i < 700; i++) await create(a, `n${i}`, `b${i}`)
    await run(a)
    let pages = 0
    // The second page's answer is lost and the connection stays down (the client retries reads).
    b.loseAnswer = (m, u) => {
      if (m !== 'GET' || !u.includes('order=changed_at') || ++pages < 2) return false
      b.online = false
      return true
    }
    await underFault(() => run(b), pullFails)
    expect((await live(b)).length).toBe(100)
    b.online = true
    await create(a, 'later', 'later')
    await run(a)
    await catchesUp(b, a)
  })
})

describe('a quota refusal mid-batch', () => {
  it('leaves every note that did not land dirty and marks only landed ones synced', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    for (let i = 0; i < 120; i++) await create(a, `n${i}`, `b${i}`)
    await server.hook('limits', { max_notes: 75 })
    await underFault(
      () => expect(run(a)).rejects.toThrow(/Quota exceeded/),
      async () => {
        const onService = new Set((await serverLive(a)).map((r) => r.id))
        expect(onService.size).toBeLessThanOrEqual(75)
        for (const r of await rows(a)) {
          if (onService.has(r.id)) expect(r.syncedNonce, r.id).toBeTruthy()
          else expect([r.dirty !== 0, r.syncedNonce], r.id).toEqual([true, undefined])
        }
      },
      () => server.hook('limits', { max_notes: 10_000 }),
    )
    await run(a)
    expect(await serverLive(a)).toEqual(await shown(a))
    expect((await live(a)).length).toBe(120)
    expect((await rows(a)).filter((r) => r.dirty !== 0)).toEqual([])
    expect(a.conflicts).toEqual([])
  })
})

describe('two tabs of one device', () => {
  it('run at once without a copy, a lost note or a conflict', async () => {
    const account = newAccount()
    const tab1 = await device(account, 'tab1')
    const tab2 = await device(account, 'tab2', tab1)
    const other = await device(account, 'other')
    for (let i = 0; i < 30; i++) await create(tab1, `n${i}`, `b${i}`)
    await run(tab1)
    await run(other)
    const ids = (await live(tab1)).map((r) => r.id)
    for (let i = 0; i < 10; i++) await on(tab1, () => tab1.notesRepo.updateNote(ids[i], { body: `tab ${i}` }))
    for (let i = 10; i < 20; i++) await on(other, () => other.notesRepo.updateNote(ids[i], { title: `other ${i}` }))
    for (let i = 0; i < 5; i++) await create(tab2, `new${i}`, `fresh ${i}`)
    await run(other)
    await Promise.all([run(tab1), run(tab2)])
    await Promise.all([run(tab1), run(tab2)])
    await run(other)
    expect(tab1.conflicts).toEqual([])
    expect(tab2.conflicts).toEqual([])
    expect((await live(tab1)).length).toBe(35)
    expect(await shown(tab1)).toEqual(await serverLive(tab1))
    expect(await shown(other)).toEqual(await serverLive(tab1))
    expect((await rows(tab1)).filter((r) => r.dirty !== 0)).toEqual([])
  })

  it('does not take a note the other tab pushed during its full pull for one the service lost', async () => {
    const account = newAccount()
    const tab1 = await device(account, 'tab1')
    const other = await device(account, 'other')
    const old = await create(tab1, 'old', 'old')
    await run(tab1)
    const tab2 = await device(account, 'tab2', tab1)
    // A full pull in tab2 (the database does not match the cursor) ...
    await on(tab2, () => tab2.db.kvSet('lastSync', 'unmatched'))
    const n = await create(tab1, 'fresh', 'typed')
    let paged = false
    globalThis.fetch = async (input, init) => {
      const res = await realFetch(input, init)
      const url = urlOf(input)
      if (paged || !url.includes('order=changed_at') || !tab2.requests.some((r) => r.url === url)) return res
      paged = true
      // ... while tab1 pushes the new note and another device edits it.
      await run(tab1)
      await run(other)
      await on(other, () => other.notesRepo.updateNote(n.id, { body: 'typed, then edited elsewhere' }))
      await run(other)
      return res
    }
    await run(tab2)
    restoreFetch()
    expect(paged).toBe(true)
    await run(tab2)
    await run(tab1)
    expect(tab2.conflicts).toEqual([])
    expect(tab1.conflicts).toEqual([])
    expect(await shown(tab2)).toEqual(await serverLive(other))
    expect((await serverLive(other)).map((r) => r.body).sort()).toEqual([old.body, 'typed, then edited elsewhere'].sort())
  })
})

describe('three devices', () => {
  it('keep the text of edits made to a note another device deleted, and agree after', async () => {
    const account = newAccount()
    const [a, b, c] = [await device(account, 'a'), await device(account, 'b'), await device(account, 'c')]
    const n = await create(a, 'shared', 'base')
    const t = await create(a, 'trashy', 'trash me')
    await run(a)
    await run(b)
    await run(c)
    await on(b, () => b.notesRepo.updateNote(n.id, { body: 'base b' }))
    await on(c, () => c.notesRepo.updateNote(n.id, { body: 'base c' }))
    await on(a, async () => {
      await a.notesRepo.trashNote(n.id)
      await a.notesRepo.deleteNoteForever(n.id)
      await a.notesRepo.trashNote(t.id)
    })
    await on(b, () => b.notesRepo.restoreNote(t.id))
    await on(c, () => c.notesRepo.updateNote(t.id, { body: 'trash me c' }))
    b.loseAnswer = (m, u) => m === 'PATCH' && u.includes('/rest/v1/notes')
    await run(b)
    // a deleted the version b replaced (b's answer was lost): the deletion is refused and b's
    // text comes back; c's edit of the same body then meets b's as an ordinary conflict.
    await run(a)
    expect((await live(a)).find((r) => r.id === n.id)?.body).toBe('base b')
    await run(c)
    await run(b)
    expect(c.conflicts.map((x) => [x.noteId, x.serverBody, x.localNote.body])).toEqual([[n.id, 'base b', 'base c']])
    await on(c, async () => {
      expect(await c.sync.takeServerVersion(c.client, c.account.pubkey, c.account.contentKey, c.conflicts[0], 'both')).toBe('written')
      await c.notesRepo.createNote('shared (conflict)', 'base c', [], false, 'note', null, { counted: false })
    })
    c.conflicts.length = 0
    for (let i = 0; i < 3; i++) for (const d of [a, b, c]) await run(d)
    const service = await serverLive(a)
    for (const d of [a, b, c]) {
      expect(d.conflicts).toEqual([])
      expect(await shown(d)).toEqual(service)
      expect((await rows(d)).filter((r) => r.dirty !== 0)).toEqual([])
    }
    expect(service.filter((r) => r.body === 'base b' || r.body === 'base c').length).toBe(2)
    expect(service.filter((r) => r.body.startsWith('trash me')).length).toBe(1)
  })
})

describe('three devices with skewed clocks', () => {
  /** Runs `fn` with this process's clock moved by `skew` ms. */
  async function skewed<T>(skew: number, fn: () => Promise<T>): Promise<T> {
    if (!skew) return fn()
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + skew })
    try {
      return await fn()
    } finally {
      vi.useRealTimers()
    }
  }
  const DAY = 86_400_000

  it('merge trash, restore and field edits a day apart both ways without a conflict or a lost text', async () => {
    const account = newAccount()
    const [a, b, c] = [await device(account, 'a'), await device(account, 'b'), await device(account, 'c')]
    const n = await create(c, 'skew', 'body')
    const gone = await create(c, 'gone', 'to delete')
    for (const d of [c, a, b]) await run(d)
    await skewed(-DAY, () => on(b, () => b.notesRepo.updateNote(n.id, { body: 'body behind' })))
    await skewed(-DAY, () => on(b, () => b.notesRepo.updateNote(gone.id, { body: 'kept behind' })))
    await skewed(DAY, async () => {
      await on(a, () => a.notesRepo.updateNote(n.id, { title: 'ahead' }))
      await run(a)
    })
    await on(c, () => c.notesRepo.trashNote(n.id))
    await on(c, async () => {
      await c.notesRepo.trashNote(gone.id)
      await c.notesRepo.deleteNoteForever(gone.id)
    })
    await run(c)
    await skewed(-DAY, async () => {
      await run(b)
      await on(b, () => b.notesRepo.restoreNote(n.id))
      await run(b)
    })
    await skewed(DAY, async () => {
      await run(a)
      await on(a, () => a.notesRepo.updateNote(n.id, { tags: ['ahead'] }))
      await run(a)
    })
    for (let i = 0; i < 2; i++) {
      await skewed(DAY, () => run(a))
      await skewed(-DAY, () => run(b))
      await run(c)
    }
    const service = await serverLive(a)
    for (const d of [a, b, c]) {
      expect(d.conflicts).toEqual([])
      expect(await shown(d)).toEqual(service)
      expect(await on(d, () => d.db.db.notes.get(n.id))).toMatchObject({ title: 'ahead', body: 'body behind', tags: ['ahead'], trashed: 0, dirty: 0 })
    }
    expect(service.map((r) => r.body).sort()).toEqual(['body behind', 'kept behind'])
  })
})

describe('a held mass deletion', () => {
  it('keeps a held note edited before the deletions are accepted, and a lost tombstone answer changes nothing', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const notes: NoteRecord[] = []
    for (let i = 0; i < 12; i++) notes.push(await create(a, `n${i}`, `b${i}`))
    await run(a)
    await run(b)
    await eraseForever(a, notes)
    a.loseAnswer = (m, u) => m === 'PATCH' && u.includes('/rest/v1/notes')
    await run(a)
    await run(a)
    expect(await live(a)).toEqual([])
    await run(b)
    expect(await on(b, () => b.notesRepo.heldTombstoneIds(account.pubkey).sort())).toEqual(notes.map((n) => n.id).sort())
    expect((await live(b)).length).toBe(12)
    await on(b, () => b.notesRepo.updateNote(notes[3].id, { body: 'edited while held' }))
    await run(b)
    await on(b, () => b.sync.acceptHeldDeletions(account.pubkey))
    await run(b)
    await run(a)
    for (const d of [a, b]) expect((await shown(d)).map((r) => r.body)).toEqual(['edited while held'])
    expect(await serverLive(a)).toEqual(await shown(b))
    expect([...a.conflicts, ...b.conflicts]).toEqual([])
  })
})

describe('a deletion held while the user answers the hold', () => {
  it('stays held for the next answer instead of being dropped unapplied', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const notes: NoteRecord[] = []
    for (let i = 0; i < 12; i++) notes.push(await create(a, `n${i}`, `b${i}`))
    await run(a)
    await run(b)
    const [late, ...rest] = notes
    await eraseForever(a, rest)
    await run(a)
    await run(b)
    expect((await live(b)).length).toBe(12)
    await eraseForever(a, [late])
    await run(a)
    // A run's pull holds the later deletion while the answer to the first ones is being applied.
    const table = await on(b, () => b.db.db.notes)
    const remove = table.delete.bind(table)
    let interleaved = false
    const spy = vi.spyOn(table, 'delete').mockImplementation(((key: string) => {
      if (!interleaved) {
        interleaved = true
        b.notesRepo.guardMassDelete(account.pubkey, [late.id])
      }
      return remove(key)
    }) as typeof table.delete)
    try {
      await on(b, () => b.sync.acceptHeldDeletions(account.pubkey))
    } finally {
      spy.mockRestore()
    }
    expect(interleaved).toBe(true)
    expect(await on(b, () => b.notesRepo.heldTombstoneIds(account.pubkey))).toEqual([late.id])
    await on(b, () => b.sync.acceptHeldDeletions(account.pubkey))
    await run(b)
    expect(await live(b)).toEqual([])
    expect(await on(b, () => b.notesRepo.tombstoneHold())).toBeNull()
  })
})

describe('answering a conflict "both" while storage refuses the copy', () => {
  it('keeps this device\'s text', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const n = await create(a, 'n', 'base')
    await run(a)
    await run(b)
    await on(a, () => a.notesRepo.updateNote(n.id, { body: 'by a' }))
    await run(a)
    await on(b, () => b.notesRepo.updateNote(n.id, { body: 'by b' }))
    const runner = await on(b, () => {
      b.liveSignIn.holdLiveSignIn('attack', b.liveSignIn.signInStamp())
      return b.syncRunner.createSyncRunner({
        account: () => ({ client: b.client, pubkey: account.pubkey, contentKey: account.contentKey, deviceId: b.deviceId, method: 'phrase' }),
        forceSignOut: () => {},
        refresh: async () => {},
        flushEditor: async () => {},
      })
    })
    await on(b, () => runner.runSync())
    const [conflict] = runner.state().conflicts
    expect(conflict?.noteId).toBe(n.id)
    const table = await on(b, () => b.db.db.notes)
    const spy = vi.spyOn(table, 'add').mockRejectedValueOnce(new DOMException('full', 'QuotaExceededError'))
    try {
      await on(b, () => runner.resolveConflict(conflict, 'both')).catch(() => {})
    } finally {
      spy.mockRestore()
    }
    expect((await live(b)).some((r) => r.body === 'by b')).toBe(true)
    await on(b, async () => {
      await runner.runSync()
      for (const c of runner.state().conflicts) await runner.resolveConflict(c, 'both')
      await runner.runSync()
    })
    await run(a)
    expect((await shown(a)).map((r) => r.body).sort()).toEqual(['by a', 'by b'])
    expect(await shown(a)).toEqual(await shown(b))
  })
})

describe('remote deletions whose local write fails', () => {
  it('are not counted twice toward the hold when the next run applies them', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const notes: NoteRecord[] = []
    for (let i = 0; i < 6; i++) notes.push(await create(a, `n${i}`, `b${i}`))
    await run(a)
    await run(b)
    await eraseForever(a, notes)
    await run(a)
    const table = await on(b, () => b.db.db.notes)
    const spy = vi.spyOn(table, 'delete').mockRejectedValueOnce(new DOMException('refused', 'UnknownError'))
    await underFault(() => run(b), pullFails, () => spy.mockRestore())
    expect((await live(b)).length).toBe(6)
    await catchesUp(b, a)
    expect(await on(b, () => b.notesRepo.heldTombstoneIds(account.pubkey))).toEqual([])
    expect(await live(b)).toEqual([])
  })
})
