// The sync engine between simulated devices of one account, through the real sync service
// (build/marrowleaf-sync): each device has its own database (sealed), storage and client.
import { base64ToBytes, bytesToBase64, decryptNote, encryptNote, notePlaintext } from '@marrowleaf/crypto'
import { describe, expect, it, vi } from 'vitest'
import { useSyncServer } from '@/test/serviceAccounts'
import { eraseForever, newAccount, newSyncDevice, on, recordedFaults, runSync, signIn, type Account, type SyncDevice } from '@/test/syncDevices'
import type { NoteRecord } from '@/store/db'

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 })

const server = useSyncServer()

type Dev = SyncDevice
const device = (account: Account, name: string, from?: Dev) => newSyncDevice(server, account, name, from)
const run = runSync

const create = (d: Dev, title: string, body = '', extra: Partial<NoteRecord> = {}) =>
  on(d, async () => {
    const row = await d.notesRepo.createNote(title, body, [], false, 'note', null, { counted: false, id: extra.id })
    if (Object.keys(extra).length) await d.db.db.notes.update(row.id, extra)
    return row
  })
const patch = (d: Dev, id: string, p: Partial<NoteRecord>) => on(d, () => d.notesRepo.updateNote(id, p))
const rows = (d: Dev) => on(d, async () => (await d.db.db.notes.toArray()).sort((a, b) => (a.id < b.id ? -1 : 1)))
const row = (d: Dev, id: string) => on(d, () => d.db.db.notes.get(id))
const live = async (d: Dev) => (await rows(d)).filter((r) => r.deleted === 0)
const dirty = async (d: Dev) => (await rows(d)).filter((r) => r.dirty !== 0)

/** What a device shows of each live note, for comparing devices. */
const shown = async (d: Dev) =>
  (await live(d)).map((r) => ({ id: r.id, title: r.title, body: r.body, tags: r.tags, folderId: r.folderId, trashed: r.trashed, archived: r.archived ?? 0 }))

async function serverRows(d: Dev) {
  const { data, error } = await d.client.from('notes').select('id,ciphertext,nonce,updated_at,deleted_at,changed_at').eq('user_pubkey', d.account.pubkey)
  expect(error).toBeNull()
  return data as { id: string; ciphertext: string; nonce: string; updated_at: string; deleted_at: string | null; changed_at: string }[]
}

async function serverLive(d: Dev) {
  return (await serverRows(d))
    .filter((r) => !r.deleted_at)
    .map((r) => ({ id: r.id, ...decryptNote(base64ToBytes(r.ciphertext), base64ToBytes(r.nonce), d.account.contentKey) }))
    .sort((a, b) => (a.id < b.id ? -1 : 1))
}

/** Writes a row straight into the service as another device (or a broken one) would. */
async function serverInsert(d: Dev, items: { id: string; note: Record<string, unknown>; key?: Uint8Array; updatedAt?: string }[]) {
  const { error } = await d.client.from('notes').insert(
    items.map(({ id, note, key, updatedAt }) => {
      const { ciphertext, nonce } = encryptNote(note, key ?? d.account.contentKey)
      const at = updatedAt ?? new Date().toISOString()
      return { id, user_pubkey: d.account.pubkey, ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce), created_at: at, updated_at: at }
    }),
  )
  expect(error).toBeNull()
}

async function pair(): Promise<[Dev, Dev]> {
  const account = newAccount()
  return [await device(account, 'a'), await device(account, 'b')]
}

async function settle(...devices: Dev[]) {
  for (let i = 0; i < 2; i++) for (const d of devices) expect((await run(d)).ran).toBe(true)
}

describe('two devices', () => {
  it('moves notes both ways with sealing on and leaves nothing dirty', async () => {
    const [a, b] = await pair()
    const one = await create(a, 'one', 'first body')
    await create(a, 'two', 'second body')
    const first = await run(a)
    expect(first).toMatchObject({ ran: true, pullOk: true, pushed: 2 })
    expect(await run(b)).toMatchObject({ ran: true, pullOk: true, pulled: 2, changed: true })
    expect(await shown(b)).toEqual(await shown(a))
    await patch(b, one.id, { body: 'edited on b' })
    await settle(b, a)
    expect((await row(a, one.id))!.body).toBe('edited on b')
    expect(await dirty(a)).toEqual([])
    expect(await dirty(b)).toEqual([])
    // The service holds only ciphertext; the local rows are sealed at rest.
    const raw = await on(a, () => a.db.openRawDb().notes.get(one.id))
    expect(JSON.stringify(raw)).not.toContain('edited on b')
    expect((await serverLive(a)).map((n) => n.body).sort()).toEqual(['edited on b', 'second body'])
  })

  it('lands a retitle on one device and a folder move on the other without a dialog', async () => {
    const [a, b] = await pair()
    const n = await create(a, 'title', 'body')
    await settle(a, b)
    await patch(a, n.id, { title: 'new title' })
    await patch(b, n.id, { folderId: 'folder-1' })
    await run(a)
    await run(b)
    await settle(a, b)
    for (const d of [a, b]) expect(await row(d, n.id)).toMatchObject({ title: 'new title', folderId: 'folder-1', dirty: 0 })
    expect([...a.conflicts, ...b.conflicts]).toEqual([])
  })

  it.each(['local', 'server', 'both'] as const)('hands a body edited on both to the second pusher, and "%s" ends with both equal', async (choice) => {
    const [a, b] = await pair()
    const n = await create(a, 'shared', 'base text')
    await settle(a, b)
    await patch(a, n.id, { body: 'text of a' })
    await patch(b, n.id, { body: 'text of b' })
    await run(a)
    await run(b)
    expect(a.conflicts).toEqual([])
    expect(b.conflicts).toHaveLength(1)
    const conflict = b.conflicts[0]
    expect(conflict).toMatchObject({ noteId: n.id, serverBody: 'text of a', serverTitle: 'shared' })
    expect(conflict.localNote.body).toBe('text of b')
    await on(b, async () => {
      if (choice === 'local') {
        expect(await b.sync.keepMinePush(b.client, b.account.pubkey, conflict, b.sync.encryptFields(b.account.contentKey))).toBe('pushed')
      } else {
        expect(await b.sync.takeServerVersion(b.client, b.account.pubkey, b.account.contentKey, conflict, choice)).toBe('written')
        if (choice === 'both') await b.notesRepo.createNote('shared (conflict)', conflict.localNote.body, [], false, 'note', null, { counted: false })
      }
    })
    await settle(b, a)
    const expected = choice === 'local' ? 'text of b' : 'text of a'
    for (const d of [a, b]) expect((await row(d, n.id))!.body).toBe(expected)
    expect(await shown(a)).toEqual(await shown(b))
    if (choice === 'both') expect((await live(a)).find((r) => r.title === 'shared (conflict)')?.body).toBe('text of b')
    expect(await dirty(a)).toEqual([])
    expect(await dirty(b)).toEqual([])
  })

  it('keeps an edit made offline through the other device\'s pushes and its own pull, then lands it', async () => {
    const [a, b] = await pair()
    const n = await create(a, 'offline', 'v1')
    const other = await create(a, 'other', 'x')
    await settle(a, b)
    a.online = false
    await patch(a, n.id, { title: 'renamed offline' })
    expect((await run(a)).pullOk).toBe(false)
    await patch(b, n.id, { body: 'v2 from b' })
    await patch(b, other.id, { body: 'y' })
    await run(b)
    a.online = true
    await settle(a, b)
    for (const d of [a, b]) expect(await row(d, n.id)).toMatchObject({ title: 'renamed offline', body: 'v2 from b', dirty: 0 })
    expect([...a.conflicts, ...b.conflicts]).toEqual([])
  })

  it('sends a never-synced note whose id is on the service through the conflict path', async () => {
    const [a, b] = await pair()
    const n = await create(a, 'on a', 'body of a')
    await run(a)
    await create(b, 'on b', 'body of b', { id: n.id })
    await run(b, { flushOnly: true })
    expect(b.conflicts.map((c) => c.noteId)).toEqual([n.id])
    expect((await serverLive(a))[0].body).toBe('body of a')
  })

  it.each([
    ['with a pull between', false],
    ['with no pull between', true],
  ])('keeps the text of an unsynced edit as a new note when the other device deletes (%s)', async (_, flushOnly) => {
    const [a, b] = await pair()
    const n = await create(a, 'doomed', 'original')
    await settle(a, b)
    await on(a, async () => {
      await a.notesRepo.trashNote(n.id)
      await a.notesRepo.deleteNoteForever(n.id)
    })
    await run(a)
    await patch(b, n.id, { body: 'edit of b' })
    await run(b, { flushOnly })
    await settle(b, a)
    for (const d of [a, b]) {
      expect(await row(d, n.id)).toBeUndefined()
      expect((await live(d)).map((r) => r.body)).toEqual(['edit of b'])
    }
    expect((await serverLive(a)).map((r) => r.body)).toEqual(['edit of b'])
  })

  it('merges across clocks a day apart without a conflict', async () => {
    const [a, b] = await pair()
    const n = await create(a, 'skew', 'body')
    await settle(a, b)
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 86_400_000 })
    try {
      await patch(a, n.id, { title: 'ahead' })
      await run(a)
    } finally {
      vi.useRealTimers()
    }
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() - 86_400_000 })
    try {
      await patch(b, n.id, { tags: ['behind'] })
      await run(b)
    } finally {
      vi.useRealTimers()
    }
    await settle(a, b)
    for (const d of [a, b]) expect(await row(d, n.id)).toMatchObject({ title: 'ahead', tags: ['behind'], dirty: 0 })
    expect([...a.conflicts, ...b.conflicts]).toEqual([])
  })

  it.each([
    ['an id that is no UUID', 'note-1'],
    ['a capitalised UUID', 'ABCDEF01-2345-4678-9ABC-DEF012345678'],
  ])('gives %s a proper id and ends with one note', async (_, id) => {
    const [a, b] = await pair()
    await create(a, 'odd id', 'text', { id })
    await create(a, 'plain', 'text')
    await settle(a, b)
    const titles = (await live(a)).map((r) => r.title).sort()
    expect(titles).toEqual(['odd id', 'plain'])
    expect(await shown(b)).toEqual(await shown(a))
    const odd = (await live(a)).find((r) => r.title === 'odd id')!
    expect(odd.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/)
    if (id.length === 36) expect(odd.id).toBe(id.toLowerCase())
    expect(a.failures).toEqual([])
  })

  it('shows a note archived on one device as archived on the other', async () => {
    const [a, b] = await pair()
    const n = await create(a, 'to archive', 'x')
    await settle(a, b)
    await on(a, () => a.notesRepo.setArchived(n.id, true))
    await settle(a, b)
    expect((await row(b, n.id))!.archived).toBe(1)
  })
})

describe('own writes whose answers were lost', () => {
  it.each([
    ['an update', 'PATCH'],
    ['a batch insert', 'POST'],
  ])('recognises %s that landed as its own: no conflict, no copy', async (_, method) => {
    const [a] = await pair()
    const x = await create(a, 'x', 'one')
    await create(a, 'y', 'two')
    if (method === 'PATCH') {
      await run(a)
      await patch(a, x.id, { body: 'one, edited' })
    }
    // The service commits the write, then drops the connection before answering.
    await server.hook('faults', { path: '/rest/v1/notes', method, drop: true, after: true, times: 1 })
    try {
      await run(a)
    } finally {
      await server.hook('faults', { clear: true })
    }
    // The lost update was reported (the row stayed dirty); the lost batch went one by one at once.
    expect(a.failures.map((f) => f.id)).toEqual(method === 'PATCH' ? [x.id] : [])
    await run(a)
    await run(a)
    expect(a.conflicts).toEqual([])
    expect((await live(a)).length).toBe(2)
    expect(await dirty(a)).toEqual([])
    expect((await serverLive(a)).length).toBe(2)
  })
})

describe('typing while runs fire', () => {
  it('makes no "(conflict)" copy and lands the last text', async () => {
    const [a, b] = await pair()
    const n = await create(a, 'typed', '')
    await run(a)
    await on(a, async () => {
      a.liveSignIn.holdLiveSignIn('typing', a.liveSignIn.signInStamp())
      const runner = a.syncRunner.createSyncRunner({
        account: () => ({ client: a.client, pubkey: a.account.pubkey, contentKey: a.account.contentKey, deviceId: a.deviceId, method: 'phrase' }),
        forceSignOut: () => {},
        refresh: async () => {},
        flushEditor: async () => {},
      })
      const edit = a.editSync.createEditSync({
        scheduleSync: () => {},
        listedBody: () => undefined,
        keepStaleEditorText: (note, text) => runner.keepStaleEditorText(note, text),
      })
      const token = `${n.id}#1`
      edit.registerEditorBody(token, '')
      let text = ''
      const runs: Promise<unknown>[] = []
      for (let i = 0; i < 30; i++) {
        text += `w${i} `
        await edit.handleBodyChange(n.id, text, token)
        if (i % 3 === 0) runs.push(runner.runSync())
      }
      await Promise.all(runs)
      // The last run sends the last text: a run that did not (a refused or failed request) says so here.
      const last = await runner.runSync()
      expect(last, `faults: ${recordedFaults(a)}`).toMatchObject({ ran: true, pullOk: true })
      expect(runner.state().pushErrors, `faults: ${recordedFaults(a)}`).toEqual({ count: 0, lastMessage: null })
    })
    const typed = Array.from({ length: 30 }, (_, i) => `w${i} `).join('')
    expect((await live(a)).map((r) => r.body)).toEqual([typed])
    expect(await dirty(a)).toEqual([])
    await run(b)
    expect((await live(b)).map((r) => r.body)).toEqual([typed])
  })

  // A save that lands while a run is held at one of its requests: the run must neither store its
  // older copy over it nor mark it sent.
  it.each([
    // The page brings the other device's new title; the run's push, after its pull, merges it
    // with the newer text and sends both.
    ['the pull page is read', 'GET', 'order=changed_at', 'answer', true],
    // The run sends the older text; the newer one stays for the next run.
    ['the push is sent', 'PATCH', '/rest/v1/notes', 'request', false],
    ['the push landed but its answer is not read yet', 'PATCH', '/rest/v1/notes', 'answer', false],
  ] as const)('keeps a keystroke saved while %s', async (_, method, path, at, sent) => {
    const [a, b] = await pair()
    const n = await create(a, 'typed', '')
    await settle(a, b)
    if (method === 'GET') {
      await patch(b, n.id, { title: 'retitled on b' })
      await run(b)
    }
    const realFetch = globalThis.fetch
    let reached!: () => void
    let release!: () => void
    const atHold = new Promise<void>((resolve) => (reached = resolve))
    const held = new Promise<void>((resolve) => (release = resolve))
    let holding = true
    globalThis.fetch = async (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
      const hold = holding && (init?.method ?? 'GET') === method && url.includes('/rest/v1/notes') && url.includes(path)
      if (hold) holding = false
      if (hold && at === 'request') {
        reached()
        await held
      }
      const res = await realFetch(input, init)
      if (hold && at === 'answer') {
        reached()
        await held
      }
      return res
    }
    try {
      await on(a, async () => {
        const edit = a.editSync.createEditSync({ scheduleSync: () => {}, listedBody: () => undefined, keepStaleEditorText: async () => null })
        const token = `${n.id}#1`
        edit.registerEditorBody(token, '')
        expect(await edit.handleBodyChange(n.id, 'one ', token)).toBe(true)
        const running = a.sync.runSync({ client: a.client, pubkey: a.account.pubkey, contentKey: a.account.contentKey, deviceId: a.deviceId })
        await atHold
        expect(await edit.handleBodyChange(n.id, 'one two ', token)).toBe(true)
        release()
        expect(await running).toMatchObject({ ran: true, pullOk: true })
      })
    } finally {
      release()
      globalThis.fetch = realFetch
    }
    expect((await row(a, n.id))!.body).toBe('one two ')
    expect((await row(a, n.id))!.dirty === 0).toBe(sent)
    await settle(a, b)
    for (const d of [a, b]) expect((await live(d)).map((r) => r.body)).toEqual(['one two '])
    for (const d of [a, b]) expect((await row(d, n.id))!.title).toBe(method === 'GET' ? 'retitled on b' : 'typed')
    expect(await dirty(a)).toEqual([])
    expect([...a.conflicts, ...b.conflicts]).toEqual([])
  })
})

describe('pull', () => {
  it('brings 250 rows that share one changed_at across page boundaries', async () => {
    const [a, b] = await pair()
    const items = Array.from({ length: 250 }, (_, i) => ({ id: crypto.randomUUID(), note: { title: `n${i}`, body: '' } }))
    await serverInsert(a, items)
    expect(new Set((await serverRows(a)).map((r) => r.changed_at)).size).toBe(1)
    expect(await run(b)).toMatchObject({ pullOk: true, pulled: 250 })
    expect((await live(b)).length).toBe(250)
    const pages = b.requests.filter((r) => r.method === 'GET' && r.url.includes('/rest/v1/notes?select=id%2Cciphertext'))
    expect(pages.map((p) => new URL(p.url).searchParams.get('limit'))).toEqual(['100', '500'])
  })

  it('picks up rows committed while it paged on the next run', async () => {
    const [a, b] = await pair()
    await serverInsert(a, Array.from({ length: 100 }, (_, i) => ({ id: crypto.randomUUID(), note: { title: `p${i}` } })))
    let late: Promise<unknown> | undefined
    b.loseAnswer = () => {
      if (!late && b.requests.filter((r) => r.url.includes('/rest/v1/notes?select=id%2Cciphertext')).length === 1) {
        late = serverInsert(a, [{ id: crypto.randomUUID(), note: { title: 'late' } }])
      }
      return false
    }
    await run(b)
    // The insert began while the first run paged; a busy machine may finish it after that run.
    await late
    await run(b)
    expect((await live(b)).length).toBe(101)
  })

  it.each([
    [300_001, true],
    [300_000, false],
  ])('treats a cursor %d ms ahead as %s for a full pull', async (ahead, full) => {
    const [a, b] = await pair()
    await create(a, 'n', '')
    await settle(a, b)
    // The clock stands still while the run reads the cursor, so "ahead" is exact.
    const now = Date.now()
    const cursor = new Date(now + ahead).toISOString()
    await on(b, async () => {
      localStorage.setItem('marrowleaf.lastSync', cursor)
      await b.db.kvSet('lastSync', cursor)
    })
    b.requests.length = 0
    vi.useFakeTimers({ toFake: ['Date'], now })
    try {
      await run(b)
    } finally {
      vi.useRealTimers()
    }
    const page = b.requests.find((r) => r.url.includes('/rest/v1/notes?select=id%2Cciphertext'))!
    expect(decodeURIComponent(page.url).includes('changed_at=gt.1970-01-01')).toBe(full)
  })

  it.each([
    ['10 minutes slow', -600_000],
    ['a day slow', -86_400_000],
    ['10 minutes fast', 600_000],
  ])('keeps the cursor from run to run on a clock %s', async (_, skew) => {
    const [a, b] = await pair()
    await create(a, 'n', '')
    await run(a)
    const firstPages = () => b.requests.filter((r) => r.url.includes('/rest/v1/notes?select=id%2Cciphertext')).map((r) => decodeURIComponent(r.url))
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + skew, shouldAdvanceTime: true })
    try {
      await run(b)
      await create(a, 'later', '')
      await run(a)
      b.requests.length = 0
      await run(b)
    } finally {
      vi.useRealTimers()
    }
    expect(firstPages()).toHaveLength(1)
    expect(firstPages()[0]).not.toContain('changed_at=gt.1970-01-01')
    expect((await live(b)).map((r) => r.title).sort()).toEqual(['later', 'n'])
  })

  it('never writes, pushes over or merges an undecryptable row or one copied from another id', async () => {
    const [a, b] = await pair()
    const good = await create(a, 'good', 'text')
    await run(a)
    const broken = crypto.randomUUID()
    const swapped = crypto.randomUUID()
    await serverInsert(a, [{ id: broken, note: { title: 'wrong key' }, key: crypto.getRandomValues(new Uint8Array(32)) }])
    // A service handing the ciphertext of one note back under another id.
    const source = (await serverRows(a)).find((r) => r.id === good.id)!
    const { error } = await a.client.from('notes').insert({ id: swapped, user_pubkey: a.account.pubkey, ciphertext: source.ciphertext, nonce: source.nonce, created_at: source.updated_at, updated_at: source.updated_at })
    expect(error).toBeNull()
    const before = await serverRows(a)
    expect(await run(b)).toMatchObject({ pullOk: true })
    expect((await live(b)).map((r) => r.id)).toEqual([good.id])
    expect(((await on(b, () => b.db.kvGet<string[]>('pullRetryIds'))) ?? []).sort()).toEqual([broken, swapped].sort())
    const faults = await on(b, () => JSON.parse(localStorage.getItem('marrowleaf.syncFaults') ?? '[]'))
    expect(faults.some((f: { code?: string }) => f.code === 'decrypt')).toBe(true)
    await run(b)
    expect(await serverRows(a)).toEqual(before)
  })
})

describe('held remote deletions', () => {
  async function deleteOn(d: Dev, ids: string[]) {
    await on(d, async () => {
      for (const id of ids) await d.notesRepo.trashNote(id)
      await d.notesRepo.deleteNotesForever(ids)
    })
    await run(d)
  }

  it('applies ten single deletions in a day and holds the eleventh', async () => {
    const [a, b] = await pair()
    const notes = []
    for (let i = 0; i < 11; i++) notes.push(await create(a, `n${i}`))
    await settle(a, b)
    for (const n of notes.slice(0, 10)) {
      await deleteOn(a, [n.id])
      await run(b)
    }
    expect((await live(b)).map((r) => r.id)).toEqual([notes[10].id])
    await deleteOn(a, [notes[10].id])
    await run(b)
    expect((await live(b)).map((r) => r.id)).toEqual([notes[10].id])
    expect(await on(b, () => b.notesRepo.heldTombstoneIds(b.account.pubkey))).toEqual([notes[10].id])
  })

  it('holds all eleven of one pull, and "Keep my notes" on both devices leaves one copy per note', async () => {
    const account = newAccount()
    const a = await device(account, 'a')
    const b = await device(account, 'b')
    const c = await device(account, 'c')
    const notes = []
    for (let i = 0; i < 11; i++) notes.push(await create(a, `k${i}`, `body ${i}`))
    await settle(a, b, c)
    await deleteOn(a, notes.map((n) => n.id))
    await run(b)
    await run(c)
    for (const d of [b, c]) {
      expect((await live(d)).length).toBe(11)
      expect((await on(d, () => d.notesRepo.heldTombstoneIds(account.pubkey))).length).toBe(11)
      await on(d, () => d.sync.keepHeldNotes(account.pubkey))
    }
    await settle(b, c, a)
    const kept = await serverLive(a)
    expect(kept.map((n) => n.title).sort()).toEqual(notes.map((n) => n.title).sort())
    for (const d of [a, b, c]) expect((await live(d)).length).toBe(11)
  })
})

describe('data-loss guards', () => {
  it('uploads every note to a fresh empty service and deletes none', async () => {
    const [a] = await pair()
    for (let i = 0; i < 3; i++) await create(a, `kept ${i}`, 'text')
    await run(a)
    await server.hook('reset')
    await signIn(a)
    await run(a)
    await run(a)
    expect((await live(a)).length).toBe(3)
    expect((await serverLive(a)).map((n) => n.title).sort()).toEqual(['kept 0', 'kept 1', 'kept 2'])
    expect(await dirty(a)).toEqual([])
  })

  it('shows the other device\'s later edits on a restored older database and changes no server row', async () => {
    const [a, b] = await pair()
    const n = await create(a, 'restored', 'v1')
    const gone = await create(a, 'deleted later', '')
    await settle(a, b)
    // The copy of a's database and storage as they were now.
    const { IDBFactory } = await import('fake-indexeddb')
    const snapshot = await rows(a)
    const oldLocal = new (a.local.constructor as { new (): typeof a.local })()
    for (const [k, v] of a.local.map) oldLocal.setItem(k, v)
    await patch(b, n.id, { body: 'v2 from b' })
    await on(b, async () => {
      await b.notesRepo.trashNote(gone.id)
      await b.notesRepo.deleteNoteForever(gone.id)
    })
    await settle(b, a)
    const restored = await device(a.account, 'a-restored', { factory: new IDBFactory(), local: oldLocal } as unknown as Dev)
    await on(restored, () => restored.db.db.notes.bulkPut(snapshot.map((r) => ({ ...r }))))
    const before = await serverRows(a)
    await run(restored)
    await run(restored)
    expect((await live(restored)).map((r) => r.body)).toEqual(['v2 from b'])
    expect(await serverRows(a)).toEqual(before)
  })

  it('refuses a deletion made on a copy older than the service\'s and brings the other device\'s edit back', async () => {
    const [a, b] = await pair()
    const edited = await create(a, 'edited on a', 'v1')
    const untouched = await create(a, 'deleted on b', 'v1')
    const own = await create(a, 'edited then deleted on b', 'v1')
    await settle(a, b)
    // b's own update lands but its answer is lost: its later deletion is still on the version it saw.
    await patch(b, own.id, { body: 'v2 from b' })
    b.loseAnswer = (m, u) => m === 'PATCH' && u.includes('/rest/v1/notes')
    await run(b)
    b.failures.length = 0
    await eraseForever(b, [edited, untouched, own])
    await patch(a, edited.id, { body: 'v2 from a' })
    await run(a)
    await run(b)
    const service = await serverRows(a)
    const tombstoned = (id: string) => !!service.find((r) => r.id === id)?.deleted_at
    expect([tombstoned(edited.id), tombstoned(untouched.id), tombstoned(own.id)]).toEqual([false, true, true])
    expect(await shown(b)).toEqual([{ id: edited.id, title: 'edited on a', body: 'v2 from a', tags: [], folderId: null, trashed: 0, archived: 0 }])
    expect(await dirty(b)).toEqual([])
    expect(b.failures).toEqual([])
    expect(b.conflicts).toEqual([])
    // Told once, of the note that came back, not of the deletions that landed.
    expect(b.kept.map((n) => [n.id, n.body])).toEqual([[edited.id, 'v2 from a']])
    await settle(a, b)
    expect(b.kept).toHaveLength(1)
    expect(await shown(a)).toEqual(await shown(b))
    expect((await serverLive(a)).map((n) => n.body)).toEqual(['v2 from a'])
  })
})

describe('a deletion after a push whose answer was lost in an earlier page session', () => {
  it.each([
    ['an insert', 'POST', false],
    ['an update', 'PATCH', true],
  ])('lands on the service\'s copy of this device\'s own version (%s)', async (_, method, synced) => {
    const [a, b] = await pair()
    const note = await create(a, 'gone', 'v1')
    if (synced) await settle(a, b)
    await patch(a, note.id, { body: 'v2', trashed: 1 })
    a.loseAnswer = (m, u) => m === method && u.includes('/rest/v1/notes')
    await run(a)
    expect((await serverLive(a)).map((n) => [n.body, n.trashed])).toEqual([['v2', true]])
    // The tab closes before the answer is known; the same computer opens the app again.
    const again = await device(a.account, 'a again', a)
    await on(again, () => again.notesRepo.deleteNoteForever(note.id))
    await run(again)
    expect(await live(again)).toEqual([])
    expect(await dirty(again)).toEqual([])
    expect((await serverRows(again)).map((r) => !!r.deleted_at)).toEqual([true])
    await run(b)
    expect(await live(b)).toEqual([])
  })
})

describe('own writes', () => {
  it('come back from the pull unread, while another device\'s later write to the same note is taken', async () => {
    const [a, b] = await pair()
    await create(b, 'from b', 'x')
    await run(b)
    await run(a)
    const mine = [await create(a, 'one', '1'), await create(a, 'two', '2')]
    expect(await run(a)).toMatchObject({ pushed: 2 })
    await patch(a, mine[0].id, { body: '1 edited' })
    // A compare-and-swap update; the pull before it brings back the two inserts.
    expect(await run(a)).toMatchObject({ pushed: 1, pulled: 0 })
    const asked: unknown[] = []
    const table = a.db.db.notes
    const bulkGet = table.bulkGet.bind(table)
    const spy = vi.spyOn(table, 'bulkGet').mockImplementation(((keys: never[]) => {
      asked.push(...keys)
      return bulkGet(keys)
    }) as never)
    expect(await run(a)).toMatchObject({ ran: true, pullOk: true, pulled: 0, pushed: 0 })
    spy.mockRestore()
    expect(asked.filter((id) => mine.some((m) => m.id === id))).toEqual([])
    // The pull did pass the update: the cursor stands on it.
    const edited = (await serverRows(a)).find((r) => r.id === mine[0].id)!
    expect(a.local.getItem('marrowleaf.lastSync')).toBe(`${edited.changed_at}|${edited.id}`)
    expect(await dirty(a)).toEqual([])

    await run(b)
    await patch(b, mine[0].id, { body: '1 from b' })
    expect(await run(b)).toMatchObject({ pushed: 1 })
    expect(await run(a)).toMatchObject({ pulled: 1 })
    expect((await row(a, mine[0].id))?.body).toBe('1 from b')
    expect(await shown(a)).toEqual(await shown(b))
  })
})

describe('flush-only runs', () => {
  it('pushes every dirty note and pulls nothing; unreachable, it leaves them dirty and counted', async () => {
    const [a, b] = await pair()
    await create(b, 'from b', 'x')
    await run(b)
    for (const t of ['one', 'two', 'three']) await create(a, t)
    a.online = false
    const offline = await run(a, { flushOnly: true })
    expect(offline.pullOk).toBe(false)
    expect(await on(a, () => a.notesRepo.countUnsynced())).toBe(3)
    a.online = true
    a.requests.length = 0
    expect(await run(a, { flushOnly: true })).toMatchObject({ ran: true, pullOk: false, pushed: 3 })
    expect(await dirty(a)).toEqual([])
    expect((await live(a)).map((r) => r.title).sort()).toEqual(['one', 'three', 'two'])
    // No read by change time (writes name the column only to have it answered).
    expect(a.requests.some((r) => r.method === 'GET' && r.url.includes('changed_at'))).toBe(false)
    expect((await serverLive(a)).length).toBe(4)
  })
})

describe('the claim gate and the heartbeat', () => {
  it('ends runs as not ok for 15 s while the session names another account, then raises SessionExpiredError', async () => {
    const [a] = await pair()
    const other = await device(newAccount(), 'other')
    const args = { client: other.client, pubkey: a.account.pubkey, contentKey: a.account.contentKey, deviceId: a.deviceId }
    const now = Date.now()
    vi.useFakeTimers({ toFake: ['Date'], now })
    try {
      expect(await on(a, () => a.sync.runSync(args))).toMatchObject({ ran: true, pullOk: false })
      vi.setSystemTime(now + 14_999)
      expect(await on(a, () => a.sync.runSync(args))).toMatchObject({ ran: true, pullOk: false })
      vi.setSystemTime(now + 15_000)
      await expect(on(a, () => a.sync.runSync(args))).rejects.toMatchObject({ name: 'SessionExpiredError' })
    } finally {
      vi.useRealTimers()
    }
    const log = await on(a, () => a.db.readAuthLog(50).map((e) => e.event))
    expect(log).toContain('sync:claim-gate-broken')
    expect(log).toContain('sync:claim-gate-expired')
    // A matching claim clears the timer.
    expect(await run(a)).toMatchObject({ ran: true, pullOk: true })
  })
})

describe('a revoked device', () => {
  it('raises DeviceRevokedError when the heartbeat beside the first page says so, and pushes nothing', async () => {
    const [a] = await pair()
    await create(a, 'unsent', 'x')
    a.answer = (_, url) =>
      url.includes('/rest/v1/rpc/device_heartbeat') ? new Response('false', { status: 200, headers: { 'content-type': 'application/json' } }) : undefined
    await expect(run(a)).rejects.toMatchObject({ name: 'DeviceRevokedError', message: 'device_revoked' })
    expect(a.requests.filter((r) => r.method !== 'GET' && r.url.includes('/rest/v1/notes'))).toEqual([])
    expect((await dirty(a)).length).toBe(1)
  })
})

describe('heals', () => {
  it('changes no server row when a one-time full pull runs over a device in step', async () => {
    const [a, b] = await pair()
    for (const t of ['x', 'y']) await create(a, t, t)
    await settle(a, b)
    const before = await serverRows(a)
    await on(b, () => localStorage.removeItem('marrowleaf.baseHeal'))
    b.requests.length = 0
    await run(b)
    expect(decodeURIComponent(b.requests.find((r) => r.url.includes('changed_at'))!.url)).toContain('changed_at=gt.1970-01-01')
    expect(b.requests.filter((r) => r.method !== 'GET' && r.url.includes('/rest/v1/notes'))).toEqual([])
    expect(await serverRows(a)).toEqual(before)
    expect(await dirty(b)).toEqual([])
  })
})

describe('limits', () => {
  it('passes a ciphertext of exactly the limit, reports one over it, and pushSize matches the real length', async () => {
    const [a] = await pair()
    const probe = await create(a, '', '')
    // Each body character adds one byte of plaintext; 1,048,576 Base64 characters carry 786,432 bytes.
    const room = (1_048_576 / 4) * 3 - 16 - notePlaintext(a.sync.pushFields(probe)).length
    const fits = await create(a, '', 'x'.repeat(room))
    const over = await create(a, '', 'x'.repeat(room + 1))
    await on(a, () => a.db.db.notes.delete(probe.id))
    expect(await on(a, () => a.sync.pushSize((fits)))).toBe(1_048_576)
    expect(await on(a, () => a.sync.pushSize(over))).toBe(1_048_580)
    await run(a)
    const stored = (await serverRows(a)).find((r) => r.id === fits.id)!
    expect(stored.ciphertext.length).toBe(1_048_576)
    expect(a.failures).toEqual([{ id: over.id, message: 'a note is over the 1 MB size limit' }])
    expect((await dirty(a)).map((r) => r.id)).toEqual([over.id])
  })
})
