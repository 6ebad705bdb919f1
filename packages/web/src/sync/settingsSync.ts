// One synchronisation run of the user settings record with the sync service: pull and merge
// the service's copy, then push this device's copy by compare-and-swap, merging again when
// another device pushed in between.
import { base64ToBytes, bytesToBase64, decryptJson, encryptJson } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { logAuthEvent } from '@/store/db'
import { isDemo } from '@/lib/demo'
import { compareInstants, instantOf, nextStamp } from '@/store/registers'
import { canonicalTrackerJson } from '@/store/trackers'
import { MfaRequiredError, isSecondFactorError } from '@/account/syncService'
import { registerSettingsFlush } from '@/account/syncControl'
import { syncBlocked } from './syncPause'
import { DEVICE_LOCAL_KEYS, PIN_GROUP, REGISTER_RULES, defaultSettings, normalizeSettings, type UserSettings } from '@/store/userSettingsShape'
import { hasSealedPlaceholders, mergeFavoriteTags, mergeSettings, notePinChangeLost, readServiceSettings, readSettingsRecord, settingsFingerprint, signInEnded, syncedKeysOf, threeWaySettings, writeSettingsRecord, type NewerSide, type SettingsState } from '@/store/userSettings'

/**
 * What a run found; `readServer` is true when the service's copy was read and taken in here
 * and nothing is left to push.
 */
export interface SettingsSyncStatus {
  readServer?: boolean
  /** The run's last fault; every fault also goes to the log as "settings:sync-fault". */
  fault?: { step: 'settings'; status: number | null; code: string | null }
}

interface ServiceRow {
  ciphertext: string
  nonce: string
  updated_at: string
}

/** A service answer as postgrest-js gives it. */
interface ServiceAnswer {
  error: { message: string; code?: unknown } | null
  status: number
}

type Rec = Record<string, unknown>

/** The state of one run, shared by its steps. */
interface Run {
  client: SupabaseClient
  pubkey: string
  /** This run's copy of the content key, zeroed at the end. */
  key: Uint8Array
  status?: SettingsSyncStatus
  identity?: unknown
  /** The pull got the service's answer; a run that stopped before it read nothing. */
  rowRead: boolean
  decryptFailed: boolean
  /** Storage refused a record this run meant to store. */
  storeFailed: boolean
}

/** What the pull left for the push to know. */
interface Pulled {
  /** The pull stored a merge that still has to go to the service. */
  madeDirty: boolean
  /** The service's copy was older than this device's and was not applied. */
  rollbackRefused: boolean
}

/** The service's copy of a row, decrypted and read against this device's record. */
interface ServiceCopy {
  raw: Rec
  settings: UserSettings
}

const ROW_COLUMNS = 'ciphertext, nonce, updated_at'
/** Far deeper than any settings record nests, far below what recursion over it survives. */
const MAX_COPY_DEPTH = 64
let claimGateLogged = false

function sameInstant(a: string, b: string): boolean {
  return compareInstants(a, b) === 0
}

/** Which of this device's record and the service's row was written later (ties go to this device). */
function newerOf(state: SettingsState, row: ServiceRow): NewerSide {
  return compareInstants(state.updatedAt, row.updated_at) >= 0 ? 'local' : 'remote'
}

function accessClaim(token: string | undefined): string | null {
  if (!token) return null
  try {
    const payload = JSON.parse(atob(token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/')))
    const pk = payload?.app_metadata?.pubkey
    return typeof pk === 'string' ? pk : null
  } catch {
    return null
  }
}

function differs(a: unknown, b: unknown): boolean {
  return settingsFingerprint(a) !== settingsFingerprint(b)
}

/** A local save happened since `before` was read (another tab or this one). */
function localSaveLanded(before: SettingsState): boolean {
  const now = readSettingsRecord()
  return now.updatedAt !== before.updatedAt || now.settings.settingsRev !== before.settings.settingsRev
}

/** The copy that goes to the service: its device-local keys stay the service's own. */
function copyForService(settings: UserSettings, serviceRaw: Rec | null): UserSettings {
  const out = { ...settings } as Rec
  if (serviceRaw) {
    const service = normalizeSettings(serviceRaw) as Rec
    for (const k of DEVICE_LOCAL_KEYS) out[k] = service[k]
  }
  return out as UserSettings
}

/** This device's own values of the device-local keys, whatever the merge took. */
function withDeviceLocal(settings: UserSettings, local: UserSettings): UserSettings {
  const out = { ...settings } as Rec
  for (const k of DEVICE_LOCAL_KEYS) out[k] = (local as Rec)[k]
  return out as UserSettings
}

// Favourite tags are not among them: an older copy's union would bring back tags removed since.
const MERGED_LISTS = ['folders', 'foldersDeleted', 'itemStyles', ...Object.keys(REGISTER_RULES), 'factors', 'customHabits', 'medications', 'dismissedAnnouncements', 'milestonesSeen']

/**
 * Ours, with only the folders, registers and record lists merged in from an older copy: every
 * other value stays this device's, the tracker members included. A record without the PIN
 * fields cannot speak for them, so they stay the service's.
 */
function keepOursMergingLists(ours: UserSettings, older: UserSettings, wrapWithheld: boolean): UserSettings {
  const merged = mergeSettings(ours, older, 'local')
  const out = { ...ours } as Rec
  for (const k of MERGED_LISTS) out[k] = (merged as Rec)[k]
  out.trackerSettings = {
    ...ours.trackerSettings,
    customTrackers: merged.trackerSettings.customTrackers,
    archivedMedications: merged.trackerSettings.archivedMedications,
  }
  if (wrapWithheld) for (const f of PIN_GROUP) out[f] = (older as Rec)[f] ?? null
  return out as UserSettings
}

function refuseRollback(message: string): void {
  logAuthEvent('settings:rollback-refused')
  console.warn(message)
}

function recordFault(run: Run, httpStatus: number | null, code: string | null): void {
  const fault = { step: 'settings' as const, status: httpStatus, code }
  if (run.status) run.status.fault = fault
  logAuthEvent('settings:sync-fault', fault)
}

/**
 * Whether a service answer failed. A two-factor demand is raised to the caller; any other
 * error is logged with `message` and recorded as a fault.
 */
function failed(run: Run, answer: ServiceAnswer, message: string): boolean {
  const { error } = answer
  if (!error) return false
  if (isSecondFactorError(error)) throw new MfaRequiredError()
  console.warn(message, error.message)
  recordFault(run, answer.status, typeof error.code === 'string' && error.code !== '' ? error.code : null)
  return true
}

/** Whether a decoded JSON value nests arrays and objects deeper than `limit` levels. */
function nestsDeeperThan(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 1]]
  while (stack.length > 0) {
    const [v, depth] = stack.pop()!
    if (!v || typeof v !== 'object') continue
    if (depth > limit) return true
    for (const child of Object.values(v)) stack.push([child, depth + 1])
  }
  return false
}

/**
 * Decrypts a row; a failure is logged with `message`, recorded as a fault and answers null.
 * A copy nested deeper than any settings record is refused the same way: every fingerprint
 * and store of it would overflow the stack.
 */
function decryptCopy(run: Run, row: ServiceRow, state: SettingsState, message: string): ServiceCopy | null {
  let decrypted: unknown
  try {
    decrypted = decryptJson(base64ToBytes(row.ciphertext), base64ToBytes(row.nonce), run.key)
  } catch (e) {
    run.decryptFailed = true
    // A parse error quotes the start of the text, which is the decrypted settings.
    console.warn(message, e instanceof SyntaxError ? 'the copy is not JSON' : e instanceof Error ? e.message : e)
    recordFault(run, null, 'decrypt')
    return null
  }
  if (nestsDeeperThan(decrypted, MAX_COPY_DEPTH)) {
    run.decryptFailed = true
    console.warn(message, `the copy nests deeper than ${MAX_COPY_DEPTH} levels`)
    recordFault(run, null, 'invalid')
    return null
  }
  const raw = (decrypted && typeof decrypted === 'object' ? decrypted : {}) as Rec
  return { raw, settings: readServiceSettings(decrypted, state.settings, state.everPulled) }
}

/**
 * Stores the record unless the sign-in ended; a refusal of storage leaves the record as it
 * was and keeps the run from reporting the service's copy as read.
 */
function store(run: Run, state: SettingsState): void {
  // A sign-out during the run clears the record; nothing of this account may be written back.
  if (!isDemo() && signInEnded(run.identity)) return
  try {
    writeSettingsRecord(state)
  } catch (e) {
    run.storeFailed = true
    console.warn('[settings] the synced copy could not be stored:', e instanceof Error ? e.message : e)
  }
}

/**
 * Stores the record once `pushed` is the service's copy (stamped `stamp`): clean, unless a
 * local save landed since `started` was read. Then the pushed copy is still the last synced
 * one, so the save's own changes against `started` are laid over it and the record stays
 * dirty for them. Keeping the older fingerprints instead would let a value changed back to
 * the one they hold pass for unchanged and lose to this device's own pushed copy.
 */
function storePushed(run: Run, started: SettingsState, pushed: UserSettings, stamp: string): void {
  const synced = withDeviceLocal(pushed, started.settings)
  if (!localSaveLanded(started)) {
    store(run, {
      settings: synced,
      updatedAt: stamp,
      dirty: false,
      everPulled: true,
      syncedKeys: syncedKeysOf(synced),
      syncedRev: synced.settingsRev,
      wrapWithheld: started.wrapWithheld,
      locked: false,
    })
    return
  }
  const now = readSettingsRecord()
  // Another tab's run stored the record meanwhile, or its sealed half is locked: it stands.
  if (!now.dirty || now.locked || hasSealedPlaceholders(now.settings)) return
  const merged = mergeSettings(now.settings, synced, 'local')
  const rebased = threeWaySettings(merged, now.settings, synced, syncedKeysOf(started.settings), now.wrapWithheld, 'local').settings
  store(run, {
    settings: withDeviceLocal(rebased, now.settings),
    updatedAt: compareInstants(now.updatedAt, stamp) > 0 ? now.updatedAt : nextStamp(stamp),
    dirty: true,
    everPulled: true,
    syncedKeys: syncedKeysOf(synced),
    syncedRev: synced.settingsRev,
    wrapWithheld: now.wrapWithheld,
    locked: false,
  })
}

function readRow(run: Run) {
  return run.client.from('user_settings').select(ROW_COLUMNS).eq('user_pubkey', run.pubkey).maybeSingle<ServiceRow>()
}

/** A copy encrypted for the row, its ciphertext and nonce as Base64. */
function sealCopy(run: Run, copy: UserSettings): { ciphertext: string; nonce: string } {
  const { ciphertext, nonce } = encryptJson(copy, run.key)
  return { ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce) }
}

/** Updates the row only where it is still the one read (its nonce) and not newer than `notAfter`. */
function updateRow(run: Run, sealed: { ciphertext: string; nonce: string }, row: ServiceRow, notAfter: string, updatedAt: string) {
  return run.client
    .from('user_settings')
    .update({ ...sealed, updated_at: updatedAt })
    .eq('user_pubkey', run.pubkey)
    .lte('updated_at', notAfter)
    .eq('nonce', row.nonce)
    .select('updated_at')
}

/**
 * After a write whose answer failed (a lost answer, a proxy's error): whether it landed all
 * the same, by one more read of the row for the nonce it carried. Answers the row's stamp,
 * or null. A landed push left unrecorded would make this device's next change of a value
 * pushed there look like a clash with another device.
 */
async function landedAnyway(run: Run, nonce: string): Promise<string | null> {
  const answer = await readRow(run)
  return !answer.error && answer.data?.nonce === nonce ? answer.data.updated_at : null
}

/** Whether this run may talk to the service for this account at all. */
async function mayRun(run: Run, state: SettingsState): Promise<boolean> {
  const { data } = await run.client.auth.getSession()
  const session = data.session
  const claim = accessClaim(session?.access_token)
  if (claim !== run.pubkey) {
    if (!claimGateLogged) {
      claimGateLogged = true
      logAuthEvent('settings:claim-gate-skipped', {
        hasSession: !!session,
        claim: claim ? claim.slice(0, 8) : null,
        account: run.pubkey.slice(0, 8),
      })
    }
    return false
  }
  if (run.key.every((b) => b === 0)) {
    console.warn('[settings] sign-out in progress - sync deferred')
    return false
  }
  return !state.locked && !hasSealedPlaceholders(state.settings)
}

/** Reads the service's row and takes it in when this device has nothing of its own to push. */
async function pull(run: Run, state: SettingsState): Promise<Pulled> {
  const pulled: Pulled = { madeDirty: false, rollbackRefused: false }
  const answer = await readRow(run)
  run.rowRead = answer.error === null
  if (failed(run, answer, '[settings] pull failed:')) return pulled
  const row = answer.data
  if (!row) {
    // With no copy on the service the account's settings are the defaults: that is the copy
    // a record without fingerprints last synced with, so its own changes count as changes
    // when another device's first push wins the race.
    // Read again: a save here may have landed while the service answered.
    const now = readSettingsRecord()
    const syncedKeys = Object.keys(now.syncedKeys).length > 0 ? now.syncedKeys : syncedKeysOf(defaultSettings())
    if (!now.everPulled) store(run, { ...now, everPulled: true, syncedRev: 0, syncedKeys })
    return pulled
  }
  if (state.dirty || (sameInstant(row.updated_at, state.updatedAt) && !state.wrapWithheld)) return pulled
  const copy = decryptCopy(run, row, state, '[settings] decrypt failed:')
  if (!copy) return pulled
  const remote = copy.settings
  if (localSaveLanded(state)) {
    console.info('[settings] local write landed mid-pull - keeping it')
  } else if (remote.settingsRev < state.settings.settingsRev) {
    refuseRollback('[settings] refused a remote blob older than this device holds')
    store(run, { ...state, dirty: true })
    pulled.rollbackRefused = true
  } else {
    pulled.madeDirty = storePulled(run, state, row, copy)
  }
  return pulled
}

/** Stores the merge of a pulled copy; answers whether it still has to go back to the service. */
function storePulled(run: Run, state: SettingsState, row: ServiceRow, copy: ServiceCopy): boolean {
  const remote = copy.settings
  const merged = mergeSettings(state.settings, remote, 'remote')
  merged.favoriteTags = mergeFavoriteTags(merged, state.settings, remote, state.syncedKeys)
  const foldersRepaired = differs(merged.folders, remote.folders) || differs(merged.foldersDeleted, remote.foldersDeleted)
  if (foldersRepaired) logAuthEvent('settings:folders-repaired', { folders: merged.folders.length })
  const listsDiffer = [...Object.keys(REGISTER_RULES), 'factors', 'customHabits', 'medications'].some((k) =>
    differs((merged as Rec)[k], (remote as Rec)[k]),
  )
  const lacksKeys = Object.keys(state.settings).some((k) => !(k in copy.raw))
  const dirty = foldersRepaired || listsDiffer || lacksKeys
  store(run, {
    settings: merged,
    updatedAt: dirty ? nextStamp(row.updated_at) : row.updated_at,
    dirty,
    everPulled: true,
    syncedKeys: syncedKeysOf(merged),
    syncedRev: merged.settingsRev,
    wrapWithheld: state.wrapWithheld,
    locked: false,
  })
  return dirty
}

/**
 * This device's copy merged with the service's before a push, or null when the push has to
 * wait. `ours` is what this device would push if the service's copy is a rollback.
 */
function mergeForPush(
  state: SettingsState,
  remote: UserSettings,
  ours: UserSettings,
  newer: NewerSide,
  options: { serviceFirst: boolean; rollbackMessage: string },
): UserSettings | null {
  if (!state.everPulled || options.serviceFirst) return mergeSettings(state.settings, remote, 'remote')
  if (state.wrapWithheld && remote.settingsRev < state.syncedRev) {
    console.warn('[settings] wrap unknown here and the server row is older - push deferred')
    return null
  }
  // A copy older than the one this device last synced is a rollback: it never overwrites a value.
  // A concurrent push from a device that synced the same copy is at least as new and is merged
  // key by key, even when this device saved more often meanwhile.
  if (remote.settingsRev < state.syncedRev) {
    refuseRollback(options.rollbackMessage)
    return keepOursMergingLists(ours, remote, state.wrapWithheld)
  }
  let out = mergeSettings(state.settings, remote, 'local')
  if (state.wrapWithheld) {
    const o = { ...out } as Rec
    for (const f of PIN_GROUP) o[f] = (remote as Rec)[f] ?? null
    out = o as UserSettings
  }
  const three = threeWaySettings(out, state.settings, remote, state.syncedKeys, state.wrapWithheld, newer)
  if (three.pinChangeLost) notePinChangeLost()
  return three.settings
}

/** Pushes a dirty record: inserts the first row, else updates it by compare-and-swap. */
async function push(run: Run, pulled: Pulled): Promise<void> {
  const state = readSettingsRecord()
  if (!state.dirty || state.locked) return
  const before = await readRow(run)
  if (failed(run, before, '[settings] pre-push read failed - push deferred:')) return
  if (!before.data) return insertRow(run, state)
  const row = before.data

  let serviceRaw: Rec | null = null
  let toPush = state.settings
  const copy = decryptCopy(run, row, state, '[settings] pre-push merge decrypt failed:')
  if (copy) {
    serviceRaw = copy.raw
    const merged = pulled.rollbackRefused
      ? keepOursMergingLists(state.settings, copy.settings, state.wrapWithheld)
      : mergeForPush(state, copy.settings, state.settings, newerOf(state, row), {
          serviceFirst: pulled.madeDirty,
          rollbackMessage: '[settings] refused a remote blob older than this device holds',
        })
    if (!merged) return
    toPush = merged
    if (canonicalTrackerJson(copyForService(toPush, serviceRaw)) === canonicalTrackerJson(copy.raw)) {
      // The service holds this copy already (a push whose answer was lost, or one that storage
      // here refused to record): writing it again would only make every device pull it again.
      storePushed(run, state, toPush, row.updated_at)
      return
    }
  } else if (!state.everPulled || state.wrapWithheld) {
    return
  }

  // The push never carries the row's own stamp: a device that pulled the row at that stamp would
  // then take itself to be up to date.
  const stamp =
    compareInstants(state.updatedAt, row.updated_at) > 0 ? state.updatedAt : new Date(instantOf(row.updated_at) + 1).toISOString()
  const sealed = sealCopy(run, copyForService(toPush, serviceRaw))
  const first = await updateRow(run, sealed, row, state.updatedAt, stamp)
  if (failed(run, first, '[settings] push failed:')) {
    const at = await landedAnyway(run, sealed.nonce)
    if (at) storePushed(run, state, toPush, at)
    return
  }
  if (first.data && first.data.length > 0) {
    storePushed(run, state, toPush, stamp)
    return
  }
  await pushAfterConflict(run, state, toPush)
}

/** The first push of a row; a duplicate means another device was first, and the next run merges. */
async function insertRow(run: Run, state: SettingsState): Promise<void> {
  const sealed = sealCopy(run, state.settings)
  const answer = await run.client.from('user_settings').insert({ user_pubkey: run.pubkey, ...sealed, updated_at: state.updatedAt })
  if (failed(run, answer, '[settings] insert failed:')) {
    const at = await landedAnyway(run, sealed.nonce)
    if (at) storePushed(run, state, state.settings, at)
    return
  }
  storePushed(run, state, state.settings, state.updatedAt)
}

/** Someone else wrote the row since it was read: merge with what is there now and retry once. */
async function pushAfterConflict(run: Run, state: SettingsState, pushed: UserSettings): Promise<void> {
  console.warn('[settings] conflict detected - merging')
  const again = await readRow(run)
  if (failed(run, again, '[settings] merge push failed:')) return
  if (!again.data) {
    console.warn('[settings] merge push failed: the row is gone')
    return
  }
  const current = again.data
  const copy = decryptCopy(run, current, state, '[settings] merge push failed:')
  if (!copy) return
  const merged = mergeForPush(state, copy.settings, pushed, newerOf(state, current), {
    serviceFirst: false,
    rollbackMessage: '[settings] conflict row is older than this device holds - keeping ours',
  })
  if (!merged) return
  const stamp = new Date(Math.max(Date.now(), instantOf(current.updated_at) + 1)).toISOString()
  const sealed = sealCopy(run, copyForService(merged, copy.raw))
  const second = await updateRow(run, sealed, current, current.updated_at, stamp)
  if (failed(run, second, '[settings] merge push failed:')) {
    const at = await landedAnyway(run, sealed.nonce)
    if (at) storePushed(run, state, merged, at)
    return
  }
  if (!second.data || second.data.length === 0) {
    console.warn('[settings] the row changed again during the merge - the next pass retries')
  } else {
    storePushed(run, state, merged, stamp)
  }
}

/**
 * One run. Every write to the service is a compare-and-swap on both the stored `updated_at`
 * and the stored nonce read just before it, so a push from another device in between is
 * merged, never overwritten. Returns the settings after the run.
 */
export async function syncSettings(
  client: SupabaseClient,
  pubkey: string,
  contentKey: Uint8Array,
  status?: SettingsSyncStatus,
  identity?: unknown,
): Promise<UserSettings> {
  const run: Run = { client, pubkey, key: contentKey.slice(), status, identity, rowRead: false, decryptFailed: false, storeFailed: false }
  try {
    let state = readSettingsRecord()
    if (isDemo() || syncBlocked() || !(await mayRun(run, state))) return state.settings
    if (!state.dirty && Object.keys(state.syncedKeys).length === 0) {
      state = { ...state, syncedKeys: syncedKeysOf(state.settings) }
      store(run, state)
    }
    const pulled = await pull(run, state)
    await push(run, pulled)
    return readSettingsRecord().settings
  } finally {
    if (status) status.readServer = run.rowRead && !run.decryptFailed && !run.storeFailed && !readSettingsRecord().dirty
    run.key.fill(0)
  }
}

// A sign-out sends changed settings through this run before the keys go.
registerSettingsFlush(syncSettings)
