// The runner around the engine: the save timer, how a run's errors become states, and the
// first-use notice. The engine is replaced by a stand-in that answers or throws as each
// case needs; the engine itself is tested against the real service in sync.test.ts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CaptchaRequiredError } from '@/account/signInErrors'
import { holdLiveSignIn, signInStamp } from '@/account/liveSignIn'
import { appendSyncLog, readSyncLog, syncHealth } from '@/account/authStorage'
import { setInTray } from '@/lib/trayState'
import { bootLanguage } from '@/i18n/i18n'
import { MfaRequiredError } from '@/account/syncService'
import { DeviceRevokedError, QuotaExceededError, SessionExpiredError, type RunSyncArgs, type SyncResult } from './sync'
import { createSyncRunner, createSyncSchedule, publishRunnerNotices, type SyncRunnerDeps } from './syncRunner'
import { setSyncPaused } from './syncPause'
import { isBusy, runStateFromLog, syncRunLogged } from './syncStatus'
import type { SessionVerdict } from './verifySession'
import { db } from '@/store/db'
import { createNote, listNotes, updateNote, type NoteRecord } from '@/store/notesRepo'
import type { NoteConflict } from './sync'

const engine = vi.hoisted(() => ({
  next: null as null | ((args: import('./sync').RunSyncArgs) => Promise<unknown>),
  // Stands in for the service read and local write of "server" and "both" when set.
  take: null as null | ((...args: Parameters<typeof import('./sync').takeServerVersion>) => Promise<'written' | 'stale'>),
}))
vi.mock('./sync', async (importOriginal) => {
  const real = await importOriginal<typeof import('./sync')>()
  return {
    ...real,
    runSync: (args: import('./sync').RunSyncArgs) => engine.next!(args),
    takeServerVersion: (...args: Parameters<typeof real.takeServerVersion>) => (engine.take ?? real.takeServerVersion)(...args),
  }
})
// The settings sync stands in as the record the service sent, written over the local one.
const settingsSync = vi.hoisted(() => ({ during: null as null | (() => void) }))
vi.mock('./settingsSync', () => ({ syncSettings: async () => (settingsSync.during?.(), {}) }))
vi.mock('./syncStatus', async (importOriginal) => ({ ...(await importOriginal<typeof import('./syncStatus')>()), syncRunLogged: vi.fn() }))
const quotaReads = vi.hoisted(() => ({ n: 0 }))
vi.mock('@/account/devices', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/account/devices')>()),
  fetchQuota: async () => {
    quotaReads.n++
    return { noteCount: 1, totalBytes: 10, imageBytes: 5, maxNotes: 10, maxTotalBytes: 100, maxImageBytes: 100, quotaExceededSince: null }
  },
}))

class MemoryStorage {
  map = new Map<string, string>()
  getItem = (k: string) => this.map.get(k) ?? null
  setItem = (k: string, v: string) => void this.map.set(k, String(v))
  removeItem = (k: string) => void this.map.delete(k)
  clear = () => this.map.clear()
  key = (i: number) => [...this.map.keys()][i] ?? null
  get length() {
    return this.map.size
  }
}

function deps(extra: Partial<SyncRunnerDeps> = {}): SyncRunnerDeps & { signedOut: string[] } {
  const signedOut: string[] = []
  return {
    signedOut,
    account: () => ({ client: {} as never, pubkey: 'a'.repeat(64), contentKey: new Uint8Array(32).fill(7), deviceId: 'd', method: 'phrase' }),
    forceSignOut: (reason) => signedOut.push(reason),
    refresh: async () => {},
    flushEditor: async () => {},
    ...extra,
  }
}

beforeEach(() => {
  Object.assign(globalThis, { localStorage: new MemoryStorage(), sessionStorage: new MemoryStorage() })
  holdLiveSignIn('phrase words', signInStamp())
})

afterEach(() => {
  vi.useRealTimers()
  settingsSync.during = null
})

describe('the save timer', () => {
  it('starts a run 1.5 s after an edit, and no sooner than 10 s after the previous timed run', async () => {
    vi.useFakeTimers({ now: 0 })
    const runs: number[] = []
    const schedule = createSyncSchedule(() => runs.push(Date.now()))
    schedule.scheduleSync()
    await vi.advanceTimersByTimeAsync(1_499)
    expect(runs).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(runs).toEqual([1_500])
    // An edit 2 s after that run: the next one waits for 10 s after it.
    await vi.advanceTimersByTimeAsync(2_000)
    schedule.scheduleSync()
    await vi.advanceTimersByTimeAsync(7_999)
    expect(runs).toEqual([1_500])
    await vi.advanceTimersByTimeAsync(1)
    expect(runs).toEqual([1_500, 11_500])
    // Edits that keep coming re-arm the timer: the run follows 1.5 s after the last.
    await vi.advanceTimersByTimeAsync(20_000)
    for (let i = 0; i < 5; i++) {
      schedule.scheduleSync()
      await vi.advanceTimersByTimeAsync(1_000)
    }
    expect(runs).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(500)
    expect(runs).toEqual([1_500, 11_500, 37_000])
    expect(schedule.lastSyncAt()).toBe(37_000)
  })
})

interface Routed {
  signedOut?: string[]
  quotaExceeded?: boolean
  sessionExpired?: boolean
  verdict?: SessionVerdict
}

describe('errors of a run', () => {
  it.each<[string, () => Error, Routed]>([
    ['DeviceRevokedError', () => new DeviceRevokedError(), { signedOut: ['device revoked'] }],
    ['QuotaExceededError', () => new QuotaExceededError('Quota exceeded'), { quotaExceeded: true }],
    ['CaptchaRequiredError', () => new CaptchaRequiredError(), { sessionExpired: true }],
    ['SessionExpiredError, session dead', () => new SessionExpiredError(), { sessionExpired: true, verdict: 'dead' }],
    ['SessionExpiredError, another account', () => new SessionExpiredError(), { sessionExpired: true, verdict: 'claim-mismatch' }],
    ['SessionExpiredError, session healthy', () => new SessionExpiredError(), { sessionExpired: false, verdict: 'healthy' }],
    ['SessionExpiredError, session unverifiable', () => new SessionExpiredError(), { sessionExpired: false, verdict: 'unverifiable' }],
    ['another error', () => new Error('boom'), {}],
  ])('routes %s', async (_, error, expected) => {
    const d = deps({ verifySession: async () => expected.verdict ?? 'dead' })
    const runner = createSyncRunner(d)
    engine.next = async () => {
      throw error()
    }
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await runner.runSync()
    warn.mockRestore()
    expect(d.signedOut).toEqual(expected.signedOut ?? [])
    expect(runner.state().quotaExceeded).toBe(expected.quotaExceeded ?? false)
    expect(runner.state().sessionExpired).toBe(expected.sessionExpired ?? false)
    expect(readSyncLog().at(-1)).toMatchObject({ ok: false, ms: 0, up: 0, down: 0 })
  })

  it('opens the second-factor prompt and runs again once it is satisfied', async () => {
    let prompts = 0
    const runner = createSyncRunner(deps({ promptMfa: async () => (prompts++, 'satisfied') }))
    const answers: (() => Promise<SyncResult>)[] = [
      async () => {
        throw new MfaRequiredError()
      },
      async () => ({ ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 }),
    ]
    let calls = 0
    engine.next = () => answers[calls++]()
    await runner.runSync()
    await vi.waitFor(() => expect(calls).toBe(2))
    expect(prompts).toBe(1)
  })
})

describe('a good run', () => {
  it('logs the run, keeps the quota, re-reads the notes only when rows changed, and folds idle runs', async () => {
    let refreshed = 0
    const runner = createSyncRunner(deps({ refresh: async () => void refreshed++ }))
    engine.next = async () => ({ ran: true, pullOk: true, changed: true, pushed: 2, pulled: 3 })
    await runner.runSync()
    expect(refreshed).toBe(1)
    expect(readSyncLog().at(-1)).toMatchObject({ ok: true, up: 2, down: 3 })
    expect(runner.state().quota).toEqual({ usedBytes: 15, maxBytes: 100 })
    engine.next = async () => ({ ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 })
    await runner.runSync()
    await runner.runSync()
    expect(readSyncLog().at(-1)).toMatchObject({ ok: true, up: 0, down: 0, n: 2 })
    expect(refreshed).toBe(1)
  })

  it('reads the quota again after runs that moved notes, and otherwise once the reading is a minute old', async () => {
    const runner = createSyncRunner(deps())
    const at = { now: Date.now() }
    const clock = vi.spyOn(Date, 'now').mockImplementation(() => at.now)
    try {
      const runWith = async (pushed: number, pulled: number) => {
        engine.next = async () => ({ ran: true, pullOk: true, changed: pushed + pulled > 0, pushed, pulled })
        const before = quotaReads.n
        await runner.runSync()
        return quotaReads.n - before
      }
      expect(await runWith(0, 0)).toBe(1) // nothing read yet
      expect(await runWith(0, 0)).toBe(0)
      expect(await runWith(2, 0)).toBe(1)
      expect(await runWith(0, 3)).toBe(1)
      at.now += 59_000
      expect(await runWith(0, 0)).toBe(0)
      at.now += 2_000
      expect(await runWith(0, 0)).toBe(1)
      expect(runner.state().quota).toEqual({ usedBytes: 15, maxBytes: 100 })
    } finally {
      clock.mockRestore()
    }
  })

  it('shows the fresh-vault notice when a typed phrase opened an empty account', async () => {
    sessionStorage.setItem('marrowleaf.phraseImport', '1')
    const runner = createSyncRunner(deps())
    engine.next = async () => ({ ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 })
    await runner.runSync()
    expect(runner.state().freshVaultNotice).toBe(true)
    expect(sessionStorage.getItem('marrowleaf.phraseImport')).toBeNull()
  })

  it.each([
    ['a PIN set on another device is stored here', { pinSalt: 'c2FsdA==', pinHash: 'aGFzaA==', pinIterations: 600_000 }, false, { salt: 'c2FsdA==', hash: 'aGFzaA==', iterations: '600000' }],
    ['a PIN removed on another device is removed here', { pinSalt: null, pinHash: null, pinIterations: null }, false, { salt: null, hash: null, iterations: null }],
    ['a sign-out during the settings sync leaves the PIN records alone', { pinSalt: 'c2FsdA==', pinHash: 'aGFzaA==', pinIterations: 600_000 }, true, { salt: 'b2xk', hash: 'b2xk', iterations: '1' }],
  ])('%s', async (_, record, signOut, expected) => {
    const { getSettings, saveSettings } = await import('@/store/userSettings')
    const { VERIFIER_KEYS } = await import('@/security/pinRecords')
    // A trusted device with its local key open, as after a sign-in: the record keeps its PIN fields.
    ;(await import('@/store/localSeal')).setLocalDataKey(new Uint8Array(32).fill(3))
    localStorage.setItem('marrowleaf.trusted', '1')
    const { bumpSignIn } = await import('@/account/liveSignIn')
    for (const k of Object.values(VERIFIER_KEYS)) sessionStorage.setItem(k, k.endsWith('Iterations') ? '1' : 'b2xk')
    settingsSync.during = () => {
      saveSettings({ ...getSettings(), ...record })
      if (signOut) bumpSignIn()
    }
    const runner = createSyncRunner(deps())
    engine.next = async () => ({ ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 })
    await runner.runSync()
    const stored = (k: string) => localStorage.getItem(k) ?? sessionStorage.getItem(k)
    expect({ salt: stored(VERIFIER_KEYS.salt), hash: stored(VERIFIER_KEYS.hash), iterations: stored(VERIFIER_KEYS.iterations) }).toEqual(expected)
  })

  it.each<[string, string[], string]>([
    ['one note', ['Trip plans'], '“Trip plans” changed on another device, so it was not deleted. It is back in your notes.'],
    ['several notes', ['Trip plans', 'Budget'], '2 notes changed on another device, so they were not deleted. They are back in your notes.'],
  ])('tells once, after the list shows it again, of a deletion of %s that did not land', async (_, titles, text) => {
    await bootLanguage
    const events: string[] = []
    const runner = createSyncRunner(deps({ refresh: async () => void events.push('refresh'), toast: (t) => void events.push(t) }))
    const back = titles.map((title): NoteRecord => ({ id: crypto.randomUUID(), title, body: 'words', tags: [], createdAt: '', updatedAt: '', dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null }))
    engine.next = async (args) => {
      // The engine tells of each note as it puts it back; the same note twice is still one.
      for (const note of [...back, back[0]]) args.onDeletionKept?.(note)
      return { ran: true, pullOk: true, changed: true, pushed: 0, pulled: 0 }
    }
    await runner.runSync()
    expect(events).toEqual(['refresh', text])
    engine.next = async () => ({ ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 })
    await runner.runSync()
    expect(events).toEqual(['refresh', text])
  })

  it('skips the run while offline or without a live sign-in', async () => {
    const runner = createSyncRunner(deps())
    let calls = 0
    engine.next = async () => (calls++, { ran: true, pullOk: true, changed: false })
    vi.stubGlobal('navigator', { onLine: false })
    expect(await runner.runSync()).toBeNull()
    vi.unstubAllGlobals()
    expect(calls).toBe(0)
  })
})

describe('pause, busy counter, after-run tasks and the status indicator', () => {
  const good = async () => ({ ran: true, pullOk: true, changed: false, pushed: 1, pulled: 0 })

  it('touches nothing while paused, and resuming starts a run', async () => {
    let settled = 0
    const runner = createSyncRunner(deps({ afterRun: [async () => void settled++] }))
    let calls = 0
    engine.next = async () => (calls++, await good())
    const stop = runner.startTriggers()
    try {
      setSyncPaused(true)
      expect(await runner.runSync()).toBeNull()
      expect(await runner.runSync({ flushOnly: true })).toBeNull()
      expect([calls, settled, readSyncLog().length]).toEqual([0, 0, 0])
      setSyncPaused(false)
      await vi.waitFor(() => expect(settled).toBe(1))
      expect(calls).toBe(1)
    } finally {
      stop()
      setSyncPaused(false)
    }
  })

  it('counts a run as busy while it lasts, and tells the indicator of each logged run', async () => {
    vi.mocked(syncRunLogged).mockClear()
    const runner = createSyncRunner(deps())
    let finish!: () => void
    engine.next = () => new Promise((resolve) => (finish = () => resolve(good())))
    const running = runner.runSync()
    await vi.waitFor(() => expect(finish).toBeTypeOf('function'))
    expect(isBusy()).toBe(true)
    finish()
    await running
    expect(isBusy()).toBe(false)
    expect(syncRunLogged).toHaveBeenCalledTimes(1)
    expect(runStateFromLog()).toEqual({ health: 'ok', halted: null, failures: 0 })
    engine.next = async () => {
      throw new Error('boom')
    }
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await runner.runSync()
    warn.mockRestore()
    expect(isBusy()).toBe(false)
    expect(syncRunLogged).toHaveBeenCalledTimes(2)
    expect(runStateFromLog().health).toBe('pullFailed')
  })

  it.each([
    ['a good pull', true, ['first', 'second']],
    ['a failed pull', false, []],
  ])('runs the after-run tasks after %s, each on its own', async (_, pullOk, expected) => {
    const done: string[] = []
    const runner = createSyncRunner(
      deps({
        afterRun: [
          async () => {
            done.push('first')
            throw new Error('upload failed')
          },
          async () => void done.push('second'),
        ],
      }),
    )
    engine.next = async () => ({ ...(await good()), pullOk })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await runner.runSync()
    warn.mockRestore()
    expect(done).toEqual(expected)
  })
})

describe('before-run tasks', () => {
  it('run before the engine pushes, each on its own, on the flush-only run of a sign-out too', async () => {
    const order: string[] = []
    const runner = createSyncRunner(
      deps({
        beforeRun: [
          async () => {
            order.push('first')
            throw new Error('exists check failed')
          },
          async () => void order.push('second'),
        ],
      }),
    )
    engine.next = async () => (order.push('engine'), { ran: true, pullOk: true, changed: false, pushed: 1, pulled: 0 })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await runner.runSync()
    expect(order).toEqual(['first', 'second', 'engine'])
    order.length = 0
    // A sign-out pushes the notes changed here and then drops this device's copies of their
    // pictures: one the service lost meanwhile goes up again first, or it is gone for good.
    await runner.runSync({ flushOnly: true })
    warn.mockRestore()
    expect(order).toEqual(['first', 'second', 'engine'])
  })
})

describe('timed and page triggers', () => {
  it('runs every 30 s, pauses while the window is in the tray, and runs on its return', async () => {
    // Only the interval is faked: the database answers on real timers.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const runner = createSyncRunner(deps())
    let calls = 0
    engine.next = async () => (calls++, { ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 })
    const stop = runner.startTriggers()
    try {
      await vi.advanceTimersByTimeAsync(29_999)
      expect(calls).toBe(0)
      await vi.advanceTimersByTimeAsync(1)
      await vi.waitFor(() => expect(calls).toBe(1))
      setInTray(true)
      await vi.advanceTimersByTimeAsync(90_000)
      expect(runner.state().running).toBe(false)
      expect(calls).toBe(1)
      setInTray(false)
      await vi.waitFor(() => expect(calls).toBe(2))
      await vi.advanceTimersByTimeAsync(30_000)
      await vi.waitFor(() => expect(calls).toBe(3))
    } finally {
      stop()
    }
  })
})

describe('the flush-only run of a sign-out', () => {
  it('runs after the sign-out moved the sign-in generation, and answers true only with nothing left unsent', async () => {
    const { bumpSignIn } = await import('@/account/liveSignIn')
    const { runFlushOnlySync } = await import('@/account/syncControl')
    const { createNote } = await import('@/store/notesRepo')
    const { db } = await import('@/store/db')
    await db.notes.clear()
    const runner = createSyncRunner(deps())
    const options: unknown[] = []
    engine.next = async () => ({ ran: true, pullOk: false, changed: false, pushed: 0, pulled: 0 })
    const stop = runner.startTriggers()
    try {
      const row = await createNote('unsent', '', [], false, 'note', null, { counted: false })
      bumpSignIn()
      // The engine pushed nothing: the note is still dirty, so the sign-out must not wipe it.
      expect(await runFlushOnlySync()).toBe(false)
      await db.notes.update(row.id, { dirty: 0 })
      expect(await runFlushOnlySync()).toBe(true)
      options.push(await runner.runSync())
      expect(options).toEqual([null]) // an ordinary run needs the live sign-in
    } finally {
      stop()
    }
  })
})

describe('the run log', () => {
  it('folds idle runs, keeps the last 12 and reads the health', () => {
    expect(syncHealth()).toBe('never')
    appendSyncLog({ at: 1, ms: 5, ok: true, up: 1, down: 0 })
    for (let i = 0; i < 3; i++) appendSyncLog({ at: 2 + i, ms: 5, ok: true, up: 0, down: 0 })
    expect(readSyncLog().map((e) => e.n)).toEqual([undefined, 3])
    expect(syncHealth()).toBe('ok')
    appendSyncLog({ at: 9, ms: 0, ok: false, up: 0, down: 0 })
    expect(syncHealth()).toBe('pullFailed')
    for (let i = 0; i < 20; i++) appendSyncLog({ at: 10 + i, ms: 1, ok: true, up: i + 1, down: 0 })
    expect(readSyncLog()).toHaveLength(12)
  })
})

describe('the notices the frame shows', () => {
  it('hands over the push-error summary and the quota state only when they change', async () => {
    const runner = createSyncRunner(deps())
    const seen: unknown[] = []
    const stop = publishRunnerNotices(runner, {
      publishPushErrors: (s) => seen.push(['push', s.count, s.lastMessage]),
      setQuotaExceeded: (q) => seen.push(['quota', q]),
    })
    const failing = (messages: string[]) => async (args: RunSyncArgs) => {
      messages.forEach((m, i) => args.onPushFailure?.(`n${i}`, m))
      return { ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 }
    }
    engine.next = failing(['boom', 'bang'])
    await runner.runSync()
    await runner.runSync()
    engine.next = async () => ({ ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 })
    await runner.runSync()
    engine.next = async () => {
      throw new QuotaExceededError('Quota exceeded')
    }
    await runner.runSync()
    await runner.runSync()
    engine.next = async () => ({ ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 })
    await runner.runSync()
    stop()
    engine.next = async () => {
      throw new QuotaExceededError('Quota exceeded')
    }
    await runner.runSync()
    expect(seen).toEqual([['push', 0, null], ['quota', false], ['push', 2, 'bang'], ['push', 0, null], ['quota', true], ['quota', false]])
  })

  it('keeps the push-error summary through runs that never reached the push', async () => {
    const runner = createSyncRunner(deps())
    const seen: unknown[] = []
    const stop = publishRunnerNotices(runner, { publishPushErrors: (s) => seen.push([s.count, s.lastMessage]), setQuotaExceeded: () => {} })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      engine.next = async (args: RunSyncArgs) => {
        args.onPushFailure?.('n0', 'row too large')
        return { ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 }
      }
      await runner.runSync()
      for (const run of [
        async () => ({ ran: false, pullOk: false, changed: false }), // another run held the engine
        async () => ({ ran: true, pullOk: false, changed: false }), // stopped before its push
        async () => {
          throw new TypeError('Failed to fetch')
        },
      ]) {
        engine.next = run
        await runner.runSync()
      }
      expect(seen).toEqual([[0, null], [1, 'row too large']])
      expect(runner.state().pushErrors).toEqual({ count: 1, lastMessage: 'row too large' })
      // A push that failed on its way still tells of the failures it met.
      engine.next = async (args: RunSyncArgs) => {
        args.onPushFailure?.('n1', 'refused')
        throw new TypeError('Failed to fetch')
      }
      await runner.runSync()
      expect(seen.at(-1)).toEqual([1, 'refused'])
      engine.next = async () => ({ ran: true, pullOk: true, changed: false, pushed: 1, pulled: 0 })
      await runner.runSync()
      expect(seen.at(-1)).toEqual([0, null])
    } finally {
      warn.mockRestore()
      stop()
    }
  })
})

describe('"Keep both"', () => {
  afterEach(() => {
    engine.take = null
  })

  it('a run that read the note before "Keep both" answered its conflict does not ask again', async () => {
    const made = await createNote('Trip', 'pack the map', [], false, 'note', null, { counted: false })
    await db.notes.update(made.id, { syncedNonce: 'n0', dirty: 1 })
    const note = await db.notes.get(made.id)
    const conflict: NoteConflict = {
      noteId: note!.id, localNote: note!, serverTitle: 'Trip', serverBody: 'pack the tent', serverTags: [], serverStarred: false, serverTrashed: false,
      serverLocked: false, serverPinProtected: false, serverType: 'note', serverFolderId: null, serverArchived: false, serverArchiveAbsent: false,
      serverUpdatedAt: '2026-03-05T11:00:00.000Z', serverRow: { ciphertext: '', nonce: 'n1', updated_at: '2026-03-05T11:00:00.000Z', deleted_at: null },
    }
    engine.take = async (_client, _pubkey, _key, c, _choice, onReplaced) => {
      const current = (await db.notes.get(c.noteId))!
      await db.notes.put({ ...current, body: 'pack the tent', dirty: 0, syncedNonce: 'n1' })
      onReplaced?.(current)
      return 'written'
    }
    // A run read the dirty note and is at the service when the user answers the dialog.
    let atService!: () => void
    const reached = new Promise<void>((r) => (atService = r))
    let answer!: () => void
    const answered = new Promise<void>((r) => (answer = r))
    engine.next = async (args) => {
      atService()
      await answered
      // Its push meets the service's newer version: a conflict of the copy it read.
      args.onConflict?.({ ...conflict })
      return { ran: true, pullOk: true, changed: false, pushed: 0, pulled: 0 }
    }
    const runner = createSyncRunner(deps())
    runner.enqueueConflict(conflict)
    const run = runner.runSync()
    await reached
    await runner.resolveConflict(conflict, 'both')
    answer()
    await run
    expect(runner.state().conflicts).toEqual([])
    const rows = (await listNotes()).filter((n) => n.title === 'Trip' || n.title === 'Trip (conflict)').map((n) => [n.title, n.body]).sort()
    expect(rows).toEqual([
      ['Trip (conflict)', 'pack the map'],
      ['Trip', 'pack the tent'],
    ])
  })

  it('keeps the text typed while the service was read in the copy, and hands the editors to it', async () => {
    const note = await createNote('Herbs', 'mine', [], false, 'task', null, { counted: false })
    const conflict: NoteConflict = {
      noteId: note.id, localNote: note, serverTitle: 'Herbs', serverBody: 'theirs', serverTags: [], serverStarred: false, serverTrashed: false,
      serverLocked: false, serverPinProtected: false, serverType: 'task', serverFolderId: null, serverArchived: false, serverArchiveAbsent: false,
      serverUpdatedAt: '2026-03-05T11:00:00.000Z', serverRow: { ciphertext: '', nonce: 'x', updated_at: '2026-03-05T11:00:00.000Z', deleted_at: null },
    }
    engine.take = async (_client, _pubkey, _key, _conflict, _choice, onReplaced) => {
      // The user types while the service is read: the editor saves into the note.
      await updateNote(note.id, { body: 'mine, and typed during the read' })
      const current = (await db.notes.get(note.id))!
      await db.notes.put({ ...current, body: 'theirs', dirty: 0 })
      onReplaced?.(current)
      return 'written'
    }
    const kept: string[] = []
    const runner = createSyncRunner(deps({ keptBoth: (id) => void kept.push(id) }))
    await runner.resolveConflict(conflict, 'both')
    const rows = (await listNotes()).filter((n) => n.title === 'Herbs' || n.title === 'Herbs (conflict)').map((n) => [n.title, n.body]).sort()
    expect(rows).toEqual([
      ['Herbs (conflict)', 'mine, and typed during the read'],
      ['Herbs', 'theirs'],
    ])
    expect(kept).toEqual([note.id])
  })
})
