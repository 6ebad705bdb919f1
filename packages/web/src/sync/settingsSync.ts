// One synchronisation run of the user settings record with the sync service: pull and merge
// the service's copy, then push this device's copy by compare-and-swap, merging again when
// another device pushed in between.
import { base64ToBytes, bytesToBase64, decryptJson, encryptJson } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { logAuthEvent } from '@/store/db'
import { isDemo } from '@/lib/demo'
import { compareInstants, instantOf } from '@/store/registers'
import { MfaRequiredError, isSecondFactorError } from './syncService'
import { syncBlocked } from './syncPause'
import { DEVICE_LOCAL_KEYS, PIN_GROUP, REGISTER_RULES, normalizeSettings, type UserSettings } from '@/store/userSettingsShape'
import { hasSealedPlaceholders, mergeSettings, notePinChangeLost, readServiceSettings, readSettingsRecord, settingsFingerprint, signInEnded, syncedKeysOf, threeWaySettings, writeSettingsRecord, type NewerSide, type SettingsState } from '@/store/userSettings'

/** What a run found; `readServer` is true when the service's copy was read and nothing is left to push. */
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
  pullFailed: boolean
  decryptFailed: boolean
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

const MERGED_LISTS = ['folders', 'foldersDeleted', 'itemStyles', ...Object.keys(REGISTER_RULES), 'factors', 'customHabits', 'medications', 'favoriteTags', 'dismissedAnnouncements', 'milestonesSeen']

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

/** Decrypts a row; a failure is logged with `message`, recorded as a fault and answers null. */
function decryptCopy(run: Run, row: ServiceRow, state: SettingsState, message: string): ServiceCopy | null {
  let decrypted: unknown
  try {
    decrypted = decryptJson(base64ToBytes(row.ciphertext), base64ToBytes(row.nonce), run.key)
  } catch (e) {
    run.decryptFailed = true
    console.warn(message, e instanceof Error ? e.message : e)
    recordFault(run, null, 'decrypt')
    return null
  }
  const raw = (decrypted && typeof decrypted === 'object' ? decrypted : {}) as Rec
  return { raw, settings: readServiceSettings(decrypted, state.settings, state.everPulled) }
}

/** Stores the record unless the sign-in ended; a refusal of storage leaves the record as it was. */
function store(run: Run, state: SettingsState): void {
  // A sign-out during the run clears the record; nothing of this account may be written back.
  if (!isDemo() && signInEnded(run.identity)) return
  try {
    writeSettingsRecord(state)
  } catch (e) {
    console.warn('[settings] the synced copy could not be stored:', e instanceof Error ? e.message : e)
  }
}

function cleanState(settings: UserSettings, updatedAt: string, base: SettingsState): SettingsState {
  return {
    settings,
    updatedAt,
    dirty: false,
    everPulled: true,
    syncedKeys: syncedKeysOf(settings),
    syncedRev: settings.settingsRev,
    wrapWithheld: base.wrapWithheld,
    locked: false,
  }
}

function readRow(run: Run) {
  return run.client.from('user_settings').select(ROW_COLUMNS).eq('user_pubkey', run.pubkey).maybeSingle<ServiceRow>()
}

/** Updates the row only where it is still the one read (its nonce) and not newer than `notAfter`. */
function updateRow(run: Run, settings: UserSettings, serviceRaw: Rec | null, row: ServiceRow, notAfter: string, updatedAt: string) {
  const { ciphertext, nonce } = encryptJson(copyForService(settings, serviceRaw), run.key)
  return run.client
    .from('user_settings')
    .update({ ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce), updated_at: updatedAt })
    .eq('user_pubkey', run.pubkey)
    .lte('updated_at', notAfter)
    .eq('nonce', row.nonce)
    .select('updated_at')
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
  run.pullFailed = answer.error !== null
  if (failed(run, answer, '[settings] pull failed:')) return pulled
  const row = answer.data
  if (!row) {
    if (!state.everPulled) store(run, { ...state, everPulled: true, syncedRev: 0 })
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
  const foldersRepaired = differs(merged.folders, remote.folders) || differs(merged.foldersDeleted, remote.foldersDeleted)
  if (foldersRepaired) logAuthEvent('settings:folders-repaired', { folders: merged.folders.length })
  const listsDiffer = [...Object.keys(REGISTER_RULES), 'factors', 'customHabits', 'medications'].some((k) =>
    differs((merged as Rec)[k], (remote as Rec)[k]),
  )
  const lacksKeys = Object.keys(state.settings).some((k) => !(k in copy.raw))
  const dirty = foldersRepaired || listsDiffer || lacksKeys
  store(run, {
    settings: merged,
    updatedAt: dirty ? new Date().toISOString() : row.updated_at,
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
  } else if (!state.everPulled || state.wrapWithheld) {
    return
  }

  // The push never carries the row's own stamp: a device that pulled the row at that stamp would
  // then take itself to be up to date.
  const stamp =
    compareInstants(state.updatedAt, row.updated_at) > 0 ? state.updatedAt : new Date(instantOf(row.updated_at) + 1).toISOString()
  const first = await updateRow(run, toPush, serviceRaw, row, state.updatedAt, stamp)
  if (failed(run, first, '[settings] push failed:')) return
  if (first.data && first.data.length > 0) {
    if (!localSaveLanded(state)) store(run, cleanState(withDeviceLocal(toPush, state.settings), stamp, state))
    return
  }
  await pushAfterConflict(run, state, toPush)
}

/** The first push of a row; a duplicate means another device was first, and the next run merges. */
async function insertRow(run: Run, state: SettingsState): Promise<void> {
  const { ciphertext, nonce } = encryptJson(state.settings, run.key)
  const answer = await run.client.from('user_settings').insert({
    user_pubkey: run.pubkey,
    ciphertext: bytesToBase64(ciphertext),
    nonce: bytesToBase64(nonce),
    updated_at: state.updatedAt,
  })
  if (failed(run, answer, '[settings] insert failed:')) return
  if (!localSaveLanded(state)) store(run, cleanState(state.settings, state.updatedAt, state))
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
  const second = await updateRow(run, merged, copy.raw, current, current.updated_at, stamp)
  if (failed(run, second, '[settings] merge push failed:')) return
  if (!second.data || second.data.length === 0) {
    console.warn('[settings] the row changed again during the merge - the next pass retries')
  } else if (!localSaveLanded(state)) {
    store(run, cleanState(withDeviceLocal(merged, state.settings), stamp, state))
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
  const run: Run = { client, pubkey, key: contentKey.slice(), status, identity, pullFailed: false, decryptFailed: false }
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
    if (status) status.readServer = !run.pullFailed && !run.decryptFailed && !readSettingsRecord().dirty
    run.key.fill(0)
  }
}
