// One synchronisation run of the user settings record with the sync service: pull and merge
// the service's copy, then push this device's copy by compare-and-swap, merging again when
// another device pushed in between.
import { base64ToBytes, bytesToBase64, decryptJson, encryptJson } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { logAuthEvent } from '@/store/db'
import { isDemo } from '@/lib/demo'
import { compareInstants } from '@/store/registers'
import { MfaRequiredError, isSecondFactorError } from './syncService'
import { syncBlocked } from './syncPause'
import { DEVICE_LOCAL_KEYS, PIN_GROUP, REGISTER_RULES, normalizeSettings, type UserSettings } from '@/store/userSettingsShape'
import { hasSealedPlaceholders, mergeSettings, notePinChangeLost, readServiceSettings, readSettingsRecord, settingsFingerprint, signInEnded, syncedKeysOf, threeWaySettings, writeSettingsRecord, type SettingsState } from '@/store/userSettings'

/** What a run found; `readServer` is true when the service's copy was read and nothing is left to push. */
export interface SettingsSyncStatus {
  readServer?: boolean
  fault?: { step: 'settings'; status: number | null; code: string | null }
}

interface ServiceRow {
  ciphertext: string
  nonce: string
  updated_at: string
}

type Rec = Record<string, unknown>

const ROW_COLUMNS = 'ciphertext, nonce, updated_at'
let claimGateLogged = false

function sameInstant(a: string, b: string): boolean {
  return compareInstants(a, b) === 0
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

function decryptRow(row: ServiceRow, key: Uint8Array): unknown {
  return decryptJson(base64ToBytes(row.ciphertext), base64ToBytes(row.nonce), key)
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

/** Ours, with only the folders, registers and record lists merged in from the other copy. */
function keepOursMergingLists(ours: UserSettings, remote: UserSettings): UserSettings {
  const merged = mergeSettings(ours, remote, 'local') as Rec
  const out = { ...ours } as Rec
  const lists = ['folders', 'foldersDeleted', 'itemStyles', ...Object.keys(REGISTER_RULES), 'factors', 'customHabits', 'medications', 'trackerSettings', 'favoriteTags', 'dismissedAnnouncements', 'milestonesSeen']
  for (const k of lists) out[k] = merged[k]
  return out as UserSettings
}

/**
 * The revision this device last synced. A record kept with its PIN fields does not store it
 * (the current revision stands in, which a local save has already moved past), but its
 * `syncedKeys` hold the fingerprint of the synced `settingsRev`, which names it exactly.
 */
function lastSyncedRev(state: SettingsState): number {
  const mark = state.syncedKeys.settingsRev
  if (state.wrapWithheld || mark === undefined) return state.syncedRev
  for (let n = state.settings.settingsRev, steps = 0; n >= 0 && steps < 100_000; n--, steps++) {
    if (settingsFingerprint(n) === mark) return n
  }
  return state.syncedRev
}

/** The merge before a push, as the record's history asks for. */
function mergeForPush(
  state: SettingsState,
  remote: UserSettings,
  fullServiceMerge: boolean,
): { settings: UserSettings } | { deferred: true } {
  if (fullServiceMerge) return { settings: mergeSettings(state.settings, remote, 'remote') }
  let out = mergeSettings(state.settings, remote, 'local')
  if (state.wrapWithheld) {
    if (remote.settingsRev < state.syncedRev) {
      console.warn('[settings] wrap unknown here and the server row is older - push deferred')
      return { deferred: true }
    }
    const o = { ...out } as Rec
    for (const f of PIN_GROUP) o[f] = (remote as Rec)[f] ?? null
    out = o as UserSettings
  }
  // Without the three-way rule every key would take the service's value, losing this
  // device's unsynced changes; it applies whenever the service's copy is not older than the
  // one this device last synced.
  if (remote.settingsRev >= lastSyncedRev(state)) {
    const three = threeWaySettings(out, state.settings, remote, state.syncedKeys, state.wrapWithheld)
    if (three.pinChangeLost) notePinChangeLost()
    out = three.settings
  }
  return { settings: out }
}

function recordFault(status: SettingsSyncStatus | undefined, error: { code?: unknown } | null, httpStatus: number | null, code?: string) {
  const fault = {
    step: 'settings' as const,
    status: httpStatus,
    code: code ?? (typeof error?.code === 'string' ? error.code : null),
  }
  if (status) status.fault = fault
  logAuthEvent('settings:sync-fault', fault)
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

async function readRow(client: SupabaseClient, pubkey: string) {
  return client.from('user_settings').select(ROW_COLUMNS).eq('user_pubkey', pubkey).maybeSingle<ServiceRow>()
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
  const key = contentKey.slice()
  // A sign-out during the run clears the record; nothing of this account may be written back.
  const store = (state: SettingsState) => {
    if (!isDemo() && signInEnded(identity)) return
    try {
      writeSettingsRecord(state)
    } catch (e) {
      // Storage refused it: the record stays as it was and the next run tries again.
      console.warn('[settings] the synced copy could not be stored:', e instanceof Error ? e.message : e)
    }
  }
  let pullFailed = false
  let decryptFailed = false
  try {
    let state = readSettingsRecord()
    if (isDemo() || syncBlocked()) return state.settings

    const { data: sessionData } = await client.auth.getSession()
    const session = sessionData.session
    const claim = accessClaim(session?.access_token)
    if (claim !== pubkey) {
      if (!claimGateLogged) {
        claimGateLogged = true
        logAuthEvent('settings:claim-gate-skipped', {
          hasSession: !!session,
          claim: claim ? claim.slice(0, 8) : null,
          account: pubkey.slice(0, 8),
        })
      }
      return state.settings
    }
    if (key.every((b) => b === 0)) {
      console.warn('[settings] sign-out in progress - sync deferred')
      return state.settings
    }
    if (state.locked || hasSealedPlaceholders(state.settings)) return state.settings
    if (!state.dirty && Object.keys(state.syncedKeys).length === 0) {
      state = { ...state, syncedKeys: syncedKeysOf(state.settings) }
      store(state)
    }

    // Pull.
    let pullMadeDirty = false
    let rollbackRefused = false
    const pulled = await readRow(client, pubkey)
    if (pulled.error) {
      pullFailed = true
      if (isSecondFactorError(pulled.error)) throw new MfaRequiredError()
      recordFault(status, pulled.error, pulled.status)
      console.warn('[settings] pull failed:', pulled.error.message)
    } else if (pulled.data) {
      const row = pulled.data
      if (!state.dirty && (!sameInstant(row.updated_at, state.updatedAt) || state.wrapWithheld)) {
        let decrypted: unknown
        try {
          decrypted = decryptRow(row, key)
        } catch (e) {
          decryptFailed = true
          console.warn('[settings] decrypt failed:', e instanceof Error ? e.message : e)
          recordFault(status, null, null, 'decrypt')
        }
        if (!decryptFailed) {
          const raw = (decrypted && typeof decrypted === 'object' ? decrypted : {}) as Rec
          const remote = readServiceSettings(decrypted, state.settings, state.everPulled)
          const merged = mergeSettings(state.settings, remote, 'remote')
          if (localSaveLanded(state)) {
            console.info('[settings] local write landed mid-pull - keeping it')
          } else if (remote.settingsRev < state.settings.settingsRev) {
            logAuthEvent('settings:rollback-refused')
            console.warn('[settings] refused a remote blob older than this device holds')
            store({ ...state, dirty: true })
            rollbackRefused = true
          } else {
            const foldersRepaired = differs(merged.folders, remote.folders) || differs(merged.foldersDeleted, remote.foldersDeleted)
            if (foldersRepaired) logAuthEvent('settings:folders-repaired', { folders: merged.folders.length })
            const listsDiffer = [...Object.keys(REGISTER_RULES), 'factors', 'customHabits', 'medications'].some((k) =>
              differs((merged as Rec)[k], (remote as Rec)[k]),
            )
            const lacksKeys = Object.keys(state.settings).some((k) => !(k in raw))
            const dirty = foldersRepaired || listsDiffer || lacksKeys
            store({
              settings: merged,
              updatedAt: dirty ? new Date().toISOString() : row.updated_at,
              dirty,
              everPulled: true,
              syncedKeys: syncedKeysOf(merged),
              syncedRev: merged.settingsRev,
              wrapWithheld: state.wrapWithheld,
              locked: false,
            })
            pullMadeDirty = dirty
          }
        }
      }
    } else if (!state.everPulled) {
      store({ ...state, everPulled: true, syncedRev: 0 })
    }

    // Push.
    state = readSettingsRecord()
    if (state.dirty && !state.locked) {
      const before = await readRow(client, pubkey)
      if (before.error) {
        if (isSecondFactorError(before.error)) throw new MfaRequiredError()
        console.warn('[settings] pre-push read failed - push deferred:', before.error.message)
        return readSettingsRecord().settings
      }
      const row = before.data
      if (!row) {
        // No row yet: the first push inserts it; a duplicate means another device was first.
        const { ciphertext, nonce } = encryptJson(state.settings, key)
        const ins = await client.from('user_settings').insert({
          user_pubkey: pubkey,
          ciphertext: bytesToBase64(ciphertext),
          nonce: bytesToBase64(nonce),
          updated_at: state.updatedAt,
        })
        if (ins.error) {
          if (isSecondFactorError(ins.error)) throw new MfaRequiredError()
          console.warn('[settings] insert failed:', ins.error.message)
        } else if (!localSaveLanded(state)) {
          store(cleanState(state.settings, state.updatedAt, state))
        }
        return readSettingsRecord().settings
      }

      let serviceRaw: Rec | null = null
      let toPush = state.settings
      try {
        const decrypted = decryptRow(row, key)
        serviceRaw = (decrypted && typeof decrypted === 'object' ? decrypted : {}) as Rec
        const remote = readServiceSettings(decrypted, state.settings, state.everPulled)
        if (rollbackRefused) {
          // The service's copy is a rollback: this device's copy goes up, lists merged.
          toPush = keepOursMergingLists(state.settings, remote)
        } else {
          const merged = mergeForPush(state, remote, !state.everPulled || pullMadeDirty)
          if ('deferred' in merged) return readSettingsRecord().settings
          toPush = merged.settings
        }
      } catch (e) {
        console.warn('[settings] pre-push merge decrypt failed:', e instanceof Error ? e.message : e)
        decryptFailed = true
        if (!state.everPulled || state.wrapWithheld) return readSettingsRecord().settings
      }

      // Lands only where the row is still the one just read (its nonce) and not newer than ours.
      const pushTo = (settings: UserSettings, expectedNonce: string, notAfter: string, updatedAt: string) => {
        const { ciphertext, nonce } = encryptJson(copyForService(settings, serviceRaw), key)
        return client
          .from('user_settings')
          .update({ ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce), updated_at: updatedAt })
          .eq('user_pubkey', pubkey)
          .lte('updated_at', notAfter)
          .eq('nonce', expectedNonce)
          .select('updated_at')
      }

      const first = await pushTo(toPush, row.nonce, state.updatedAt, state.updatedAt)
      if (first.error) {
        if (isSecondFactorError(first.error)) throw new MfaRequiredError()
        console.warn('[settings] push failed:', first.error.message)
        return readSettingsRecord().settings
      }
      if (first.data && first.data.length > 0) {
        if (!localSaveLanded(state)) store(cleanState(withDeviceLocal(toPush, state.settings), state.updatedAt, state))
        return readSettingsRecord().settings
      }

      // Someone else wrote the row since it was read: merge with what is there now and retry once.
      console.warn('[settings] conflict detected - merging')
      const again = await readRow(client, pubkey)
      if (again.error || !again.data) {
        if (again.error && isSecondFactorError(again.error)) throw new MfaRequiredError()
        console.warn('[settings] merge push failed:', again.error?.message ?? 'the row is gone')
        return readSettingsRecord().settings
      }
      const current = again.data
      let merged: UserSettings
      try {
        const decrypted = decryptRow(current, key)
        serviceRaw = (decrypted && typeof decrypted === 'object' ? decrypted : {}) as Rec
        const remote = readServiceSettings(decrypted, state.settings, state.everPulled)
        // Older means older than the copy this device last synced: a concurrent push from a device
        // that synced the same copy has a revision at least as high and is merged key by key, even
        // when this device saved more often meanwhile.
        if (state.everPulled && remote.settingsRev < lastSyncedRev(state)) {
          logAuthEvent('settings:rollback-refused')
          console.warn('[settings] conflict row is older than this device holds - keeping ours')
          merged = keepOursMergingLists(toPush, remote)
        } else if (!state.everPulled) {
          merged = mergeSettings(state.settings, remote, 'remote')
        } else {
          const m = mergeForPush(state, remote, false)
          if ('deferred' in m) return readSettingsRecord().settings
          merged = m.settings
        }
      } catch (e) {
        decryptFailed = true
        console.warn('[settings] merge push failed:', e instanceof Error ? e.message : e)
        return readSettingsRecord().settings
      }
      const stamp = new Date(Math.max(Date.now(), Date.parse(current.updated_at) + 1)).toISOString()
      const second = await pushTo(merged, current.nonce, current.updated_at, stamp)
      if (second.error) {
        if (isSecondFactorError(second.error)) throw new MfaRequiredError()
        console.warn('[settings] merge push failed:', second.error.message)
      } else if (!second.data || second.data.length === 0) {
        console.warn('[settings] the row changed again during the merge - the next pass retries')
      } else if (!localSaveLanded(state)) {
        store(cleanState(withDeviceLocal(merged, state.settings), stamp, state))
      }
    }
    return readSettingsRecord().settings
  } finally {
    if (status) status.readServer = !pullFailed && !decryptFailed && !readSettingsRecord().dirty
    key.fill(0)
  }
}
