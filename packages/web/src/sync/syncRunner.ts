// The sync runner of a workspace: when runs start, what happens around a run (settings, the
// first-use notice, after-run tasks, the quota), how a run's errors become visible states,
// and how body conflicts are answered. `createSyncRunner` holds the logic without React, so
// tests drive it with fake timers; `useSyncRunner` mounts it in the workspace.
import i18next from 'i18next'
import type { SupabaseClient } from '@supabase/supabase-js'
import { appendSyncLog } from '@/account/authStorage'
import { fetchQuota, forgetRegistration } from '@/account/devices'
import { hasLiveSignIn, liveSignIn, signInChanged, signInStamp } from '@/account/liveSignIn'
import { PHRASE_IMPORT_KEY } from '@/account/sessionStore'
import { CaptchaRequiredError } from '@/account/signInErrors'
import { isDemo } from '@/lib/demo'
import { storePinVerifier, storePinWrap } from '@/security/pinRecords'
import { db } from '@/store/db'
import { createNote, markPulled, pullGeneration, type NoteRecord } from '@/store/notesRepo'
import { getSettings, saveSettings } from '@/store/userSettings'
import type { UserSettings } from '@/store/userSettingsShape'
import { onTrayChange, inTray } from '@/lib/trayState'
import { itemTitle } from '@/ui/notesViewUtils'
import { failureOf, recordPushFailures, type PushFailure } from './pushFailures'
import { syncSettings, type SettingsSyncStatus } from './settingsSync'
import { purgeOldTrash } from './trashPurge'
import { MfaRequiredError } from '@/account/syncService'
import { SYNC_CURSOR_KEY, registerSyncEngine } from '@/account/syncControl'
import { onSyncResumed, syncBlocked } from './syncPause'
import { syncRunLogged, takeBusy } from './syncStatus'
import type { SessionVerdict } from './verifySession'
import {
  DeviceRevokedError,
  QuotaExceededError,
  SessionExpiredError,
  encryptFields,
  keepMinePush,
  runSync as engineRun,
  takeServerVersion,
  type NoteConflict,
  type SyncResult,
} from './sync'

export const SYNC_EVERY_MS = 30_000
export const SYNC_COMPLETE_EVENT = 'marrowleaf:sync-complete'

/** Fills an empty new account with the sample items; the onboarding's samples plug in. */
let sampleSeeder: ((accountKey: string) => Promise<void>) | null = null
export function setSampleSeeder(seed: ((accountKey: string) => Promise<void>) | null): void {
  sampleSeeder = seed
}

export interface RunnerAccount {
  client: SupabaseClient
  pubkey: string
  contentKey: Uint8Array
  deviceId: string
  method: 'phrase' | 'oauth'
}

export interface SyncRunnerDeps {
  /** The signed-in account, or null. */
  account(): RunnerAccount | null
  forceSignOut(reason: string): unknown
  /** Re-reads the notes into the workspace. */
  refresh(): Promise<unknown>
  flushEditor(): Promise<void>
  publishSettings?(settings: UserSettings): void
  /**
   * The note open in the editor, its shown body, whether the user is at it, and whether the
   * editor shows a body stored under it in place by itself (then it is never reloaded).
   */
  openNote?(): { id: string; body: string; busy: boolean; follows?: boolean } | null
  remountEditor?(): void
  /** The text the editor holds for a note, if it shows it. */
  editorText?(id: string): string | null
  /** "Both" replaced the note's body: text from its open editors goes to the copy from now on. */
  keptBoth?(noteId: string, copy: NoteRecord): void
  /** Work before a run pushes (blobs the changed notes show put back); each failure is logged. */
  beforeRun?: (() => Promise<unknown>)[]
  /** Work after a run with a good pull (uploads, history, sweeps); each failure is logged. */
  afterRun?: (() => Promise<unknown>)[]
  /** Checks a session the engine called expired: "dead" or "claim-mismatch" sets the flag. */
  verifySession?(): Promise<SessionVerdict>
  /** Opens the second-factor prompt; "satisfied" runs again. */
  promptMfa?(): Promise<'satisfied' | 'cancelled'>
  toast?(text: string): void
  /** Asks for a run through the save timer. */
  requestSync?(): void
}

export interface RunnerState {
  quotaExceeded: boolean
  quotaExceededSince: string | null
  sessionExpired: boolean
  pushErrors: { count: number; lastMessage: string | null }
  conflicts: NoteConflict[]
  freshVaultNotice: boolean
  trashPurgeReady: boolean
  quota: { usedBytes: number; maxBytes: number } | null
  running: boolean
}

const initial = (): RunnerState => ({
  quotaExceeded: false,
  quotaExceededSince: null,
  sessionExpired: false,
  pushErrors: { count: 0, lastMessage: null },
  conflicts: [],
  freshVaultNotice: false,
  trashPurgeReady: false,
  quota: null,
  running: false,
})

function readSession(key: string): string | null {
  try {
    return sessionStorage.getItem(key)
  } catch {
    return null
  }
}

function cursorSet(): boolean {
  try {
    return !!localStorage.getItem(SYNC_CURSOR_KEY)
  } catch {
    return false
  }
}

const offline = () => typeof navigator !== 'undefined' && navigator.onLine === false
// How long a quota reading stands while runs move no notes.
const QUOTA_IDLE_MS = 60_000

export function createSyncRunner(deps: SyncRunnerDeps) {
  let state = initial()
  const listeners = new Set<() => void>()
  const resolving = new Set<string>()

  function set(patch: Partial<RunnerState>): void {
    state = { ...state, ...patch }
    for (const l of [...listeners]) l()
  }

  // Conflicts a run met, until the note's row has been read again.
  const checking = new Set<Promise<void>>()

  /**
   * A run's conflict is asked once the row still holds the unsynced copy the run pushed: a run
   * that read the note before its conflict was answered (the service's version taken, "Keep
   * both") meets the answered conflict again at the service, and would ask it a second time.
   */
  function enqueueConflict(conflict: NoteConflict): Promise<void> {
    const check = (async () => {
      const row = await db.notes.get(conflict.noteId).catch(() => undefined)
      if (!row || row.dirty === 0 || row.syncedNonce !== conflict.localNote.syncedNonce) return
      set({ conflicts: [...state.conflicts.filter((c) => c.noteId !== conflict.noteId), conflict] })
    })()
    checking.add(check)
    void check.finally(() => checking.delete(check))
    return check
  }

  async function firstUse(acct: RunnerAccount, result: SyncResult, cursorBefore: boolean): Promise<void> {
    if (!result.ran || !result.pullOk || getSettings().welcomeNoteSeeded) return
    const typedPhrase = readSession(PHRASE_IMPORT_KEY) === '1'
    try {
      sessionStorage.removeItem(PHRASE_IMPORT_KEY)
    } catch {
      // Nothing stored.
    }
    const liveNotes = (await db.notes.where('deleted').equals(0).count()) > 0
    const seeded = async () => {
      saveSettings({ ...getSettings(), welcomeNoteSeeded: true })
      await syncSettings(acct.client, acct.pubkey, acct.contentKey).catch(() => {})
    }
    if (liveNotes || cursorBefore) await seeded()
    else if (typedPhrase && acct.method === 'phrase') {
      await seeded()
      set({ freshVaultNotice: true })
    } else if (sampleSeeder) {
      await sampleSeeder(acct.pubkey)
      await deps.refresh()
      // The samples go up with one more run before the flag does.
      await engineRun({ client: acct.client, pubkey: acct.pubkey, contentKey: acct.contentKey, deviceId: acct.deviceId }).catch((e) =>
        console.warn('[sync] pushing the samples failed', e),
      )
      await seeded()
    }
  }

  let trashPurged = false

  /** Once per workspace session, after settings came from the service. */
  async function purgeTrashOnce(): Promise<void> {
    if (trashPurged) return
    trashPurged = true
    try {
      const gone = await purgeOldTrash(getSettings().autoDeleteTrashDays, isDemo())
      if (!gone.length) return
      await deps.refresh()
      deps.requestSync?.()
    } catch (e) {
      console.warn('[sync] trash auto-delete failed', e)
    }
  }

  let quotaReadAt = Number.NEGATIVE_INFINITY

  /**
   * The quota moves with writes: it is read again after a run that moved notes either way, while
   * the account is over its limit (to see room come back), and otherwise at most every
   * QUOTA_IDLE_MS (pictures and files change it without a note write of this run).
   */
  async function readQuotaIfMoved(acct: RunnerAccount, result: SyncResult): Promise<void> {
    const moved = (result.pushed ?? 0) > 0 || (result.pulled ?? 0) > 0
    if (!moved && !state.quotaExceeded && state.quota && Date.now() - quotaReadAt < QUOTA_IDLE_MS) return
    await readQuota(acct)
  }

  async function readQuota(acct: RunnerAccount): Promise<void> {
    try {
      quotaReadAt = Date.now()
      const q = await fetchQuota(acct.client, acct.pubkey)
      set({
        quota: { usedBytes: q.totalBytes + q.imageBytes, maxBytes: q.maxTotalBytes },
        quotaExceeded: q.quotaExceededSince !== null,
        quotaExceededSince: q.quotaExceededSince,
      })
    } catch (e) {
      console.warn('[sync] quota read failed', (e as Error).message)
    }
  }

  async function routeError(e: unknown): Promise<void> {
    appendSyncLog({ at: Date.now(), ms: 0, ok: false, up: 0, down: 0 })
    syncRunLogged()
    if (e instanceof MfaRequiredError) {
      if ((await deps.promptMfa?.()) === 'satisfied') void runSync()
      return
    }
    if (e instanceof DeviceRevokedError) {
      await deps.forceSignOut('device revoked')
      return
    }
    if (e instanceof QuotaExceededError) {
      set({ quotaExceeded: true })
      return
    }
    if (e instanceof CaptchaRequiredError) {
      set({ sessionExpired: true })
      return
    }
    if (e instanceof SessionExpiredError) {
      const verdict = (await deps.verifySession?.().catch(() => 'unverifiable' as const)) ?? 'dead'
      if (verdict === 'dead' || verdict === 'claim-mismatch') set({ sessionExpired: true })
      return
    }
    console.warn('[sync] run failed', e)
  }

  async function runSync(options: { flushOnly?: boolean } = {}): Promise<SyncResult | null> {
    const acct = deps.account()
    // A sign-out moves the sign-in generation before it asks for the flush-only run. While
    // paused nothing reaches the service, settings included.
    if (isDemo() || syncBlocked() || offline() || !acct || (!options.flushOnly && !hasLiveSignIn())) return null
    const stamp = signInStamp()
    await deps.flushEditor().catch(() => {})
    set({ running: true })
    const release = takeBusy()
    const started = Date.now()
    const failures: PushFailure[] = []
    // Deletions that did not land because the note changed elsewhere: told once the list shows them.
    const kept = new Map<string, NoteRecord>()
    let result: SyncResult | null = null
    try {
      // The flush-only run of a sign-out too: the pictures of the notes it pushes go up again
      // when the service lost them, before the sign-out drops this device's copies.
      for (const task of deps.beforeRun ?? []) await task().catch((e) => console.warn('[sync] before-run task failed', e))
      const empty = (await db.notes.count()) === 0
      const cursorBefore = cursorSet()
      result = await engineRun({
        client: acct.client,
        pubkey: acct.pubkey,
        contentKey: acct.contentKey,
        deviceId: acct.deviceId,
        onFirstPage: empty ? () => deps.refresh() : undefined,
        onPushFailure: (id, message) => {
          failures.push(failureOf(id, message))
          // The service no longer takes this device's writes: it registers again on its next check.
          if (message.includes('row-level security')) forgetRegistration()
        },
        onConflict: (conflict) => void enqueueConflict(conflict),
        onDeletionKept: (note) => kept.set(note.id, note),
        options,
      })
      // The run's conflicts are asked before it ends.
      await Promise.all([...checking])
      if (result.ran) {
        appendSyncLog({
          at: started,
          ms: Date.now() - started,
          ok: result.pullOk,
          up: result.pushed ?? 0,
          down: result.pulled ?? 0,
          failed: new Set(failures.map((f) => f.id)).size,
          halted: result.halted,
        })
        syncRunLogged()
        set({ sessionExpired: false })
      }
      if (signInChanged(stamp) || options.flushOnly) return result
      const gen = pullGeneration()
      const status: SettingsSyncStatus = {}
      const before = getSettings()
      await syncSettings(acct.client, acct.pubkey, acct.contentKey, status).catch((e) => console.warn('[sync] settings sync failed', e))
      if (signInChanged(stamp)) return result
      // The PIN records follow the record just synced (a PIN set or removed on another device).
      const synced = getSettings()
      storePinVerifier(synced)
      await storePinWrap(synced, liveSignIn()?.phrase).catch((e) => console.warn('[sync] PIN records failed', e))
      await firstUse(acct, result, cursorBefore)
      if (!getSettings().firstSeenAt) saveSettings({ ...getSettings(), firstSeenAt: new Date().toISOString() })
      const after = getSettings()
      if (after !== before) deps.publishSettings?.(after)
      if (result.ran && result.pullOk && status.readServer) {
        set({ trashPurgeReady: true })
        markPulled(gen)
        await purgeTrashOnce()
      }
      if (result.ran && result.changed) {
        const open = deps.openNote?.()
        await deps.refresh()
        // A reload would take the caret and focus of an editor the user may be typing in.
        if (open && !open.busy && !open.follows) {
          const stored = await db.notes.get(open.id)
          if (stored && stored.body !== open.body) deps.remountEditor?.()
        }
      }
      announceKept([...kept.values()])
      if (typeof window !== 'undefined') window.dispatchEvent(new Event(SYNC_COMPLETE_EVENT))
      if (result.ran && result.pullOk) {
        for (const task of deps.afterRun ?? []) await task().catch((e) => console.warn('[sync] after-run task failed', e))
        await readQuotaIfMoved(acct, result)
      }
      return result
    } catch (e) {
      await routeError(e)
      return result
    } finally {
      release()
      // A run that pushed, or met failures, tells what fails now; one skipped, stopped before
      // its push or failed before any keeps the last push's failures (and their banner).
      const pushed = result?.ran === true && result.pushed !== undefined
      const counted = failures.filter((f) => f.reason !== 'too_large')
      const summary = { count: counted.length, lastMessage: counted.at(-1)?.message ?? null }
      const same = summary.count === state.pushErrors.count && summary.lastMessage === state.pushErrors.lastMessage
      set({ running: false, ...(same || !(pushed || failures.length) ? {} : { pushErrors: summary }) })
      if (pushed) recordPushFailures(failures, result!.halted)
    }
  }

  function announceKept(notes: NoteRecord[]): void {
    if (notes.length === 1) deps.toast?.(i18next.t('notes:toast.deletionKept', { title: itemTitle(notes[0], notes[0].pinProtected === 1) }))
    else if (notes.length > 1) deps.toast?.(i18next.t('notes:toast.deletionsKept', { count: notes.length }))
  }

  /** Answers a conflict: "local" keeps this device's body, "server" the other's, "both" both. */
  async function resolveConflict(conflict: NoteConflict, choice: 'local' | 'server' | 'both'): Promise<void> {
    const acct = deps.account()
    if (!acct || resolving.has(conflict.noteId)) return
    resolving.add(conflict.noteId)
    const key = acct.contentKey.slice()
    try {
      if (choice === 'local') {
        if (key.every((b) => b === 0)) console.info('[sync] keep-mine skipped: signing out')
        else await keepMinePush(acct.client, acct.pubkey, conflict, encryptFields(key))
      } else {
        // Text typed since the conflict was found belongs in the copy too.
        if (choice === 'both') await deps.flushEditor()
        const local = (await db.notes.get(conflict.noteId)) ?? conflict.localNote
        // The copy comes first: when storage refuses it, this device's text is not yet replaced.
        let copy: NoteRecord | null = null
        if (choice === 'both') {
          const text = deps.editorText?.(conflict.noteId) ?? local.body
          copy = await createNote(conflictTitle(local.title), text, local.tags, local.starred === 1, local.type, local.folderId, { counted: false })
          await db.notes.update(copy.id, {
            pinProtected: local.pinProtected === 1 || conflict.serverPinProtected ? 1 : 0,
            locked: local.locked === 1 || conflict.serverLocked ? 1 : 0,
            editedAt: local.editedAt ?? local.updatedAt,
          })
        }
        // Text typed while the service was read was saved into the note that is replaced now.
        let replaced: NoteRecord | null = null
        const made = copy
        const onReplaced = (row: NoteRecord) => {
          replaced = row
          if (made) deps.keptBoth?.(conflict.noteId, made)
        }
        if ((await takeServerVersion(acct.client, acct.pubkey, key, conflict, choice, onReplaced)) !== 'written') {
          // The note moved on: it keeps its text, and a copy no run has sent yet goes again.
          if (made) {
            await db.transaction('rw', db.notes, async () => {
              if (!(await db.notes.get(made.id))?.syncedNonce) await db.notes.delete(made.id)
            })
          }
          return
        }
        const last = replaced as NoteRecord | null
        if (made && last && last.body !== made.body) await db.notes.update(made.id, { body: last.body, dirty: 1 })
        // Text still waiting in the editor reaches the copy too.
        if (made) await deps.flushEditor()
        await deps.refresh()
        deps.remountEditor?.()
      }
    } finally {
      key.fill(0)
      resolving.delete(conflict.noteId)
      set({ conflicts: state.conflicts.filter((c) => c.noteId !== conflict.noteId) })
      await deps.refresh()
    }
  }

  /** The text of an editor that showed an outdated body, kept as a "(conflict)" copy. */
  async function keepStaleEditorText(note: NoteRecord, text: string): Promise<NoteRecord | null> {
    const copy = await createNote(conflictTitle(note.title), text, note.tags, false, note.type, note.folderId, { counted: false })
    if (note.pinProtected === 1) await db.notes.update(copy.id, { pinProtected: 1 })
    await deps.refresh()
    deps.remountEditor?.()
    deps.toast?.(i18next.t('shell:staleEditor.copyToast', { title: copy.title }))
    deps.requestSync?.()
    return copy
  }

  /** The runs asked for by time and by the page: every 30 s while visible, on return, online. */
  function startTriggers(): () => void {
    const hidden = () => (typeof document !== 'undefined' && document.visibilityState === 'hidden') || inTray()
    const timer = setInterval(() => {
      if (!hidden() && !state.sessionExpired) void runSync()
    }, SYNC_EVERY_MS)
    const onOnline = () => void runSync()
    const onVisible = () => {
      if (!hidden()) void runSync()
    }
    const stopTray = onTrayChange((tray) => {
      if (!tray) void runSync()
    })
    const stopResume = onSyncResumed(() => void runSync())
    if (typeof window !== 'undefined') window.addEventListener('online', onOnline)
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisible)
    // The sign-out wipes the notes after a flush that answered true: only a flush that left
    // nothing unsent may say so.
    registerSyncEngine({
      flushOnly: async () => (await runSync({ flushOnly: true }))?.ran === true && (await db.notes.where('dirty').anyOf(1, 2).count()) === 0,
    })
    return () => {
      clearInterval(timer)
      stopTray()
      stopResume()
      registerSyncEngine(null)
      if (typeof window !== 'undefined') window.removeEventListener('online', onOnline)
      if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisible)
    }
  }

  return {
    runSync,
    resolveConflict,
    enqueueConflict,
    keepStaleEditorText,
    startTriggers,
    state: () => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    dismissFreshVault: () => set({ freshVaultNotice: false }),
    clearQuotaExceeded: () => set({ quotaExceeded: false }),
  }
}

export type SyncRunner = ReturnType<typeof createSyncRunner>

/** Where the frame's banners take the runner's notices. */
export interface RunnerNoticeSink {
  publishPushErrors(summary: RunnerState['pushErrors']): void
  setQuotaExceeded(exceeded: boolean): void
}

/** Hands the push-error summary and the quota state to `sink` now and whenever they change. */
export function publishRunnerNotices(runner: SyncRunner, sink: RunnerNoticeSink): () => void {
  let last: RunnerState | null = null
  const publish = () => {
    const s = runner.state()
    if (last?.pushErrors !== s.pushErrors) sink.publishPushErrors(s.pushErrors)
    if (last?.quotaExceeded !== s.quotaExceeded) sink.setQuotaExceeded(s.quotaExceeded)
    last = s
  }
  publish()
  return runner.subscribe(publish)
}

/** "<title, or Untitled> (conflict)". */
export function conflictTitle(title: string): string {
  return `${title.trim() || i18next.t('common:state.untitled')} (conflict)`
}

// ---------------------------------------------------------------------------
// Timed runs after edits

export const EDIT_DELAY_MS = 1_500
export const RUN_GAP_MS = 10_000

/**
 * The save timer: a run 1,500 ms after the last edit and no sooner than 10,000 ms after the
 * previous timed run. Only this timer sets `lastSyncAt`.
 */
export function createSyncSchedule(run: () => unknown, now: () => number = Date.now) {
  let timer: ReturnType<typeof setTimeout> | null = null
  let lastSyncAt: number | null = null
  return {
    scheduleSync(): void {
      if (timer) clearTimeout(timer)
      const wait = lastSyncAt === null ? EDIT_DELAY_MS : Math.max(EDIT_DELAY_MS, RUN_GAP_MS - (now() - lastSyncAt))
      timer = setTimeout(() => {
        timer = null
        lastSyncAt = now()
        void run()
      }, wait)
    },
    lastSyncAt: () => lastSyncAt,
    cancel(): void {
      if (timer) clearTimeout(timer)
      timer = null
    },
  }
}
