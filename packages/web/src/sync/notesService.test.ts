// What the sync service adds for the engine, through supabase-js: the storage quota on note
// writes, the inactivity-switch state, and the test hook's faults that fail only every Nth
// request or lose the answer after the write landed.
import { bytesToBase64, encryptNote } from '@marrowleaf/crypto'
import { describe, expect, it, vi } from 'vitest'
import { useSyncServer } from '@/test/serviceAccounts'
import { newAccount, newDevice, on, type TestDevice } from '@/test/syncDevices'

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 })

const server = useSyncServer()

function row(d: TestDevice, body = 'x', id: string = crypto.randomUUID()) {
  const { ciphertext, nonce } = encryptNote({ title: 't', body, id }, d.account.contentKey)
  const at = new Date().toISOString()
  return { id, user_pubkey: d.account.pubkey, ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce), created_at: at, updated_at: at }
}

async function status(d: TestDevice) {
  const { data, error } = await d.client.rpc('get_my_quota_status')
  expect(error).toBeNull()
  return data as { max_notes: number; quota_exceeded_since: string | null }
}

describe('the quota on note writes', () => {
  it('refuses writes over the note limit whole, freezes an account over it, and always lets deletions through', async () => {
    const d = await newDevice(server, newAccount(), 'q')
    await server.hook('limits', { max_notes: 3 })
    try {
      expect((await d.client.from('notes').insert([row(d), row(d)])).error).toBeNull()
      // Two more would pass the limit: neither lands.
      const both = await d.client.from('notes').insert([row(d), row(d)])
      expect(both.error?.code).toBe('P0001')
      expect(both.error?.message).toContain('Quota exceeded')
      expect((await d.client.from('notes').select('id')).data).toHaveLength(2)
      const third = row(d)
      expect((await d.client.from('notes').insert(third)).error).toBeNull()
      expect((await status(d)).quota_exceeded_since).toBeNull()

      await server.hook('limits', { max_notes: 2 })
      const since = (await status(d)).quota_exceeded_since
      expect(Number.isFinite(Date.parse(since!))).toBe(true)
      // Over the lowered limit: a write that does not reduce the use is frozen...
      const same = await d.client.from('notes').update({ ciphertext: third.ciphertext, nonce: third.nonce }).eq('id', third.id).select('id')
      expect(same.error?.message).toContain('Sync frozen')
      // ...a deletion passes, and brings the account back under the limit.
      const gone = await d.client.from('notes').update({ deleted_at: new Date().toISOString() }).eq('id', third.id).select('id')
      expect(gone.error).toBeNull()
      expect(gone.data).toHaveLength(1)
      expect((await status(d)).quota_exceeded_since).toBeNull()
      const counted = await d.client.from('pubkey_quotas').select('note_count').eq('pubkey', d.account.pubkey).single()
      expect(counted.data?.note_count).toBe(2)
    } finally {
      await server.hook('limits', { max_notes: 10_000 })
    }
  })

  it('ends a sync run with QuotaExceededError after its deletions went through', async () => {
    const d = await newDevice(server, newAccount(), 'q2')
    const run = () => on(d, () => d.sync.runSync({ client: d.client, pubkey: d.account.pubkey, contentKey: d.account.contentKey, deviceId: d.deviceId }))
    const old = await on(d, () => d.notesRepo.createNote('old', '', [], false, 'note', null, { counted: false }))
    await run()
    await server.hook('limits', { max_notes: 1 })
    try {
      await on(d, async () => {
        await d.notesRepo.trashNote(old.id)
        await d.notesRepo.deleteNoteForever(old.id)
        for (const t of ['a', 'b']) await d.notesRepo.createNote(t, '', [], false, 'note', null, { counted: false })
      })
      await expect(run()).rejects.toMatchObject({ name: 'QuotaExceededError' })
      const server_ = await d.client.from('notes').select('id,deleted_at').eq('id', old.id).single()
      expect(server_.data?.deleted_at).not.toBeNull()
      expect(await on(d, () => d.db.db.notes.get(old.id))).toBeUndefined()
      expect(await on(d, () => d.notesRepo.countUnsynced())).toBe(2)
    } finally {
      await server.hook('limits', { max_notes: 10_000 })
    }
  })
})

describe('the inactivity switch', () => {
  it('answers the unarmed state for every account', async () => {
    const d = await newDevice(server, newAccount(), 'dms')
    const { data, error } = await d.client.rpc('dms_check')
    expect(error).toBeNull()
    expect(data).toEqual({ months: null, wipe_gen: 0, wiped_at: null, deletes_on: null })
  })
})

describe('the faults hook', () => {
  it('fails only every Nth matching request', async () => {
    const d = await newDevice(server, newAccount(), 'f')
    await server.hook('faults', { path: '/rest/v1/notes', method: 'GET', status: 502, every: 3 })
    try {
      const statuses = []
      for (let i = 0; i < 6; i++) statuses.push((await d.client.from('notes').select('id')).status)
      expect(statuses).toEqual([200, 200, 502, 200, 200, 502])
    } finally {
      await server.hook('faults', { clear: true })
    }
  })

  it.each([
    ['drops the connection', { drop: true }],
    ['sends the status', { status: 500 }],
  ])('"after" runs the write, commits it, then %s', async (_, fault) => {
    const d = await newDevice(server, newAccount(), 'f2')
    await server.hook('faults', { path: '/rest/v1/notes', method: 'POST', after: true, times: 1, ...fault })
    try {
      const r = row(d)
      expect((await d.client.from('notes').insert(r)).error).not.toBeNull()
      expect((await d.client.from('notes').select('id').eq('id', r.id)).data).toEqual([{ id: r.id }])
    } finally {
      await server.hook('faults', { clear: true })
    }
  })
})
