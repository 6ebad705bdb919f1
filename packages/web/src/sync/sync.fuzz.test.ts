// A seeded random run of two devices of one account through the real sync service while
// every Nth request of each route fails (500, 502, a dropped connection, an answer lost after
// the commit, a delay) and a gateway in front of the service answers some requests itself with
// its HTML 502 and others after the service committed them. Half the steps edit the note that
// another device changed last, just after that device ran, so two devices edit one note between
// their runs. Once the faults are cleared and a few clean runs pass, both devices equal the
// service's live rows, nothing is dirty, and every note not deleted and every text a device
// typed into a note not deleted survive, word for word (followed into the new note that keeps
// it). SYNC_FUZZ_SEED repeats a run; SYNC_FUZZ_OPS sets its length and SYNC_FUZZ_DEVICES the
// number of devices (2 unless set), SYNC_FUZZ_SKEW their clocks apart.
import { base64ToBytes, decryptNote } from '@marrowleaf/crypto'
import { describe, expect, it, vi } from 'vitest'
import { useSyncServer } from '@/test/serviceAccounts'
import { newAccount, newDevice, on, recordedFaults, type TestDevice } from '@/test/syncDevices'
import type { SyncRunner } from './syncRunner'
import { mulberry32 } from '@/test/seededRandom'

const SEED = Number(process.env.SYNC_FUZZ_SEED || Math.floor(Math.random() * 2 ** 31))
const OPS = Number(process.env.SYNC_FUZZ_OPS || 80)
const DEVICES = Number(process.env.SYNC_FUZZ_DEVICES || 2)
// With SYNC_FUZZ_SKEW set, the second device's clock runs that many ms ahead and the third's behind.
const SKEW = Number(process.env.SYNC_FUZZ_SKEW || 0)

/** Runs `fn` on the device's clock. */
async function onClock<T>(d: FuzzDevice, fn: () => Promise<T>): Promise<T> {
  const skew = SKEW * [0, 1, -1][d.index % 3]
  if (!skew) return on(d, fn)
  vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + skew })
  try {
    return await on(d, fn)
  } finally {
    vi.useRealTimers()
  }
}

// Longer runs take longer: about a second per step and device on a loaded machine.
vi.setConfig({ testTimeout: Math.max(240_000, 120_000 + OPS * DEVICES * 1_000), hookTimeout: 60_000 })

const server = useSyncServer()

interface FuzzDevice extends TestDevice {
  runner: SyncRunner
  /** Every text this device typed, and the note that holds it. */
  typed: Map<string, string>
  /**
   * Texts that sat in this device's trash: a deletion forever elsewhere takes a trashed copy
   * with its unsynced text (only a live one is kept as a new note).
   */
  trashedText: Set<string>
  index: number
}

/** Whether `text` is one of the words of `body` (so "t1-12" is not found in "t1-120"). */
const hasWord = (body: string, text: string) => body.split(/\s+/).includes(text)

/**
 * Follows each text the device typed into the trash (see `trashedText`) and into the new note
 * that takes it when its note is deleted elsewhere while the text is unsent. A deletion of that
 * new note later takes the text with it; booked under the gone id, the text would still be owed.
 */
async function followTyped(d: FuzzDevice): Promise<void> {
  const rows = await on(d, () => d.db.db.notes.toArray())
  const byId = new Map(rows.map((r) => [r.id, r]))
  for (const [text, id] of [...d.typed]) {
    let row = byId.get(id)
    if (!row || row.deleted === 1) {
      row = rows.find((r) => r.deleted === 0 && hasWord(r.body, text))
      if (!row) continue
      d.typed.set(text, row.id)
    }
    if (row.trashed === 1) d.trashedText.add(text)
  }
}

/** Forgets the texts typed into a note deleted for good: they may go with it, on every device. */
function forgetTyped(devices: FuzzDevice[], noteId: string): void {
  for (const d of devices) for (const [text, id] of [...d.typed]) if (id === noteId) d.typed.delete(text)
}

async function fuzzDevice(account: ReturnType<typeof newAccount>, index: number): Promise<FuzzDevice> {
  const d = (await newDevice(server, account, String.fromCharCode(97 + index))) as FuzzDevice
  d.index = index
  d.typed = new Map()
  d.trashedText = new Set()
  await on(d, () => {
    d.liveSignIn.holdLiveSignIn('fuzz', d.liveSignIn.signInStamp())
    d.runner = d.syncRunner.createSyncRunner({
      account: () => ({ client: d.client, pubkey: account.pubkey, contentKey: account.contentKey, deviceId: d.deviceId, method: 'phrase' }),
      forceSignOut: () => {},
      refresh: async () => {},
      flushEditor: async () => {},
    })
  })
  return d
}

const FAULTS = [
  { path: '/rest/v1/notes', method: 'PATCH', status: 500, every: 5 },
  { path: '/rest/v1/notes', method: 'PATCH', drop: true, after: true, every: 4 },
  { path: '/rest/v1/notes', method: 'POST', drop: true, after: true, every: 3 },
  { path: '/rest/v1/notes', method: 'POST', status: 502, every: 4 },
  { path: '/rest/v1/notes', method: 'GET', status: 502, every: 7 },
  { path: '/rest/v1/notes', method: 'GET', drop: true, every: 6 },
  { path: '/rest/v1/rpc/device_heartbeat', delay_ms: 30, every: 2 },
]

// The gateway's own failures, per device and route: every Nth request answered by the gateway
// before it reaches the service, every Mth after the service committed it.
const GATEWAY: { method: string; path: string; before: number; after: number }[] = [
  { method: 'PATCH', path: '/rest/v1/notes', before: 7, after: 6 },
  { method: 'POST', path: '/rest/v1/notes', before: 5, after: 7 },
  { method: 'GET', path: '/rest/v1/notes', before: 9, after: 11 },
]

function gateway(): (method: string, url: string) => 'before' | 'after' | undefined {
  const seen = new Map<string, number>()
  return (method, url) => {
    const path = new URL(url).pathname
    const route = GATEWAY.find((g) => g.method === method && g.path === path)
    if (!route) return undefined
    const n = (seen.get(`${method} ${path}`) ?? 0) + 1
    seen.set(`${method} ${path}`, n)
    return n % route.before === 0 ? 'before' : n % route.after === 0 ? 'after' : undefined
  }
}

describe('a seeded run of devices under faults', () => {
  it(`ends with every device equal to the service (seed ${SEED}, ${OPS} steps, ${DEVICES} devices)`, async () => {
    const rand = mulberry32(SEED)
    const pick = <T,>(list: readonly T[]): T => list[Math.floor(rand() * list.length)]
    const account = newAccount()
    const devices: FuzzDevice[] = []
    for (let i = 0; i < DEVICES; i++) devices.push(await fuzzDevice(account, i))
    const created = new Set<string>()
    // Notes in the order they were last changed, each with the device that changed it: the newest last.
    const changed: { id: string; by: FuzzDevice }[] = []
    const touch = (id: string, by: FuzzDevice) => {
      const at = changed.findIndex((c) => c.id === id)
      if (at >= 0) changed.splice(at, 1)
      changed.push({ id, by })
    }
    let counter = 0
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    try {
      for (const f of FAULTS) await server.hook('faults', f)
      for (const d of devices) d.gateway = gateway()
      for (let step = 0; step < OPS; step++) {
        const d = pick(devices)
        const live = await on(d, async () => (await d.db.db.notes.toArray()).filter((r) => r.deleted === 0))
        // Half the steps edit the note of this device's that another device changed last: that
        // device runs first, so this one edits a copy older than the service's.
        const last = changed.findLast((c) => c.by !== d && live.some((r) => r.id === c.id))
        const hot = last && rand() < 0.5 ? last : null
        if (hot) await onClock(hot.by, () => hot.by.runner.runSync())
        const target = hot ? live.find((r) => r.id === hot.id)! : live.length ? pick(live) : null
        const op = hot
          ? pick(['title', 'body', 'body', 'tags', 'archive', 'trash'])
          : target
            ? pick(['create', 'create', 'title', 'body', 'body', 'tags', 'archive', 'trash', 'delete', 'offline', 'run', 'run'])
            : 'create'
        const text = `t${SEED}-${counter++}`
        await onClock(d, async () => {
          const repo = d.notesRepo
          if (op === 'create') {
            const row = await repo.createNote(`n ${text}`, text, [], false, 'note', null, { counted: false })
            created.add(row.id)
            d.typed.set(text, row.id)
            touch(row.id, d)
          } else if (op === 'title') await repo.updateNote(target!.id, { title: `title ${text}` })
          else if (op === 'body') {
            if (await repo.updateNote(target!.id, { body: `${target!.body} ${text}` })) d.typed.set(text, target!.id)
          } else if (op === 'tags') await repo.updateNote(target!.id, { tags: [text.slice(-4)] })
          else if (op === 'archive') await repo.setArchived(target!.id, target!.archived !== 1)
          else if (op === 'trash') await (target!.trashed ? repo.restoreNote(target!.id) : repo.trashNote(target!.id))
          else if (op === 'delete') {
            await repo.trashNote(target!.id)
            await repo.deleteNoteForever(target!.id)
            // What was typed into a deleted note may go with it, on either device.
            created.delete(target!.id)
            forgetTyped(devices, target!.id)
          } else if (op === 'offline') {
            // A run that finds no network; it is back for the next step.
            d.online = false
            await d.runner.runSync()
            d.online = true
          } else await d.runner.runSync()
          if (!['create', 'delete', 'offline', 'run'].includes(op)) touch(target!.id, d)
        })
        for (const each of devices) await followTyped(each)
      }
      await server.hook('faults', { clear: true })
      for (const d of devices) {
        d.online = true
        d.gateway = undefined
      }
      // Clean runs; conflicts are answered "both", held deletions applied.
      const lastRun = new Map<FuzzDevice, unknown>()
      // What the clean runs warned of, by device: a run that fails or is skipped says why here.
      const warned = new Map<FuzzDevice, string[]>()
      let current: FuzzDevice | null = null
      warn.mockImplementation((...args: unknown[]) => {
        if (current) warned.set(current, [...(warned.get(current) ?? []), args.map((a) => (a instanceof Error ? `${a.message} (${String((a as Error & { cause?: unknown }).cause ?? '')})` : String(a))).join(' ')])
      })
      for (let round = 0; round < 6; round++) {
        for (const d of devices) {
          current = d
          await onClock(d, async () => {
            lastRun.set(d, await d.runner.runSync())
            for (const c of d.runner.state().conflicts) await d.runner.resolveConflict(c, 'both')
            if (d.notesRepo.heldTombstoneIds(account.pubkey).length) await d.sync.acceptHeldDeletions(account.pubkey)
          })
          current = null
          for (const each of devices) await followTyped(each)
        }
      }
      const { data } = await devices[0].client.from('notes').select('id,ciphertext,nonce,deleted_at').eq('user_pubkey', account.pubkey)
      const service = (data ?? [])
        .filter((r) => !r.deleted_at)
        .map((r) => {
          const n = decryptNote(base64ToBytes(r.ciphertext), base64ToBytes(r.nonce), account.contentKey)
          return { id: r.id as string, title: n.title, body: n.body, tags: n.tags, trashed: n.trashed ? 1 : 0, archived: n.archived ? 1 : 0 }
        })
        .sort((x, y) => (x.id < y.id ? -1 : 1))
      for (const d of devices) {
        const rows = await on(d, () => d.db.db.notes.toArray())
        // What the device's last clean run met, should rows stay unsent.
        const why = `${d.name}: last run ${JSON.stringify(lastRun.get(d))}, push errors ${JSON.stringify(d.runner.state().pushErrors)}, conflicts ${d.runner.state().conflicts.length}, faults ${recordedFaults(d)}, signed in ${await on(d, () => d.liveSignIn.hasLiveSignIn())}, warned ${JSON.stringify(warned.get(d) ?? [])}`
        expect(rows.filter((r) => r.dirty !== 0).map((r) => r.id), why).toEqual([])
        const shown = rows
          .filter((r) => r.deleted === 0)
          .map((r) => ({ id: r.id, title: r.title, body: r.body, tags: r.tags, trashed: r.trashed, archived: r.archived ?? 0 }))
          .sort((x, y) => (x.id < y.id ? -1 : 1))
        expect(shown).toEqual(service)
        for (const id of created) expect(service.some((n) => n.id === id), `created note ${id} survives`).toBe(true)
        for (const [text, id] of d.typed) {
          if (d.trashedText.has(text) && !service.some((n) => n.id === id)) continue
          expect(service.some((n) => hasWord(n.body, text)), `${d.name}: its text ${text} of ${id} survives`).toBe(true)
        }
      }
    } catch (e) {
      console.error(`sync fuzz failed: SYNC_FUZZ_SEED=${SEED} SYNC_FUZZ_OPS=${OPS} SYNC_FUZZ_DEVICES=${DEVICES} SYNC_FUZZ_SKEW=${SKEW}`)
      throw e
    } finally {
      warn.mockRestore()
      info.mockRestore()
      await server.hook('faults', { clear: true })
    }
  })
})
