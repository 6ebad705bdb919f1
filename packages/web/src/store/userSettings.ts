// The user settings record on this device: loading and saving it in
// localStorage, sealing its personal half at rest, keeping the PIN wrap off
// untrusted devices, and merging it with another device's copy field by field.
// The run that exchanges it with the sync service builds on the record
// functions and merge rules exported here.

import { base64ToBytes, bytesToBase64, decryptJsonAad, encryptJsonAad } from '@marrowleaf/crypto'
import { useSyncExternalStore } from 'react'
import { logAuthEvent } from './db'
import { isDemo } from '@/lib/demo'
import { readPref as readLocal, removePref as removeLocal, writePref as writeLocal } from '@/lib/localPrefs'
import { mergeItemStyles } from './itemLooks'
import { mergeFolders } from './folders'
import { localDataKey, sealAad, sealingEnabled } from './localSeal'
import { compareInstants, mergeRegisters, nextStamp, type RegisterMap } from './registers'
import { canonicalTrackerJson } from './trackers'
import {
  DEVICE_LOCAL_KEYS,
  KEPT_WHEN_MISSING,
  OWN_RULE_KEYS,
  PIN_FIELDS,
  PIN_GROUP,
  REGISTER_RULES,
  SEALED_KEYS,
  TRACKER_KEPT_WHEN_MISSING,
  defaultSettings,
  normalizeSettings,
  type UserSettings,
} from './userSettingsShape'

// ---------------------------------------------------------------------------
// Storage names

export const SETTINGS_KEY = 'marrowleaf.settings'
export const DEMO_SETTINGS_KEY = 'marrowleaf.demo.settings'
export const SEALED_SETTINGS_KEY = 'marrowleaf.settings.sealed'
export const SESSION_PIN_WRAP_KEY = 'marrowleaf.settings.pinWrap'
export const SESSION_PIN_MARKER_KEY = 'marrowleaf.settings.pinMarker'
export const PIN_CHANGE_LOST_KEY = 'marrowleaf.pinChangeLost'
export const EPOCH = '1970-01-01T00:00:00.000Z'

const SEALED_AAD = () => sealAad('settings', 'cache')

export class SettingsRollbackError extends Error {
  constructor() {
    super('settings rollback refused')
    this.name = 'SettingsRollbackError'
  }
}

/** The record could not be stored (storage full or refused); the stored record is as it was. */
export class SettingsStoreError extends Error {
  constructor() {
    super('settings could not be stored')
    this.name = 'SettingsStoreError'
  }
}

// ---------------------------------------------------------------------------
// What this module needs from the sign-in and device-trust layers. The
// defaults read the device's trust flag from storage and assume a live
// sign-in; the sign-in provider installs its own answers at start-up.

export interface SettingsHooks {
  /** The user chose "Trust this device" (PIN wraps and the phrase may stay here). */
  isTrustedDevice(): boolean
  /** A sign-out was announced (in any tab) since this page loaded. */
  signOutAnnounced(): boolean
  /** A sign-in is live in this page. */
  hasLiveSignIn(): boolean
  /** The sign-in captured in `identity` is no longer the current one. */
  signInChanged(identity: unknown): boolean
  /** The app-lock switch, for the capture-protection module. */
  appLockChanged(enabled: boolean): void
}

const defaultHooks: SettingsHooks = {
  isTrustedDevice: () => readLocal('marrowleaf.trusted') === '1',
  signOutAnnounced: () => false,
  hasLiveSignIn: () => true,
  signInChanged: () => false,
  appLockChanged: () => {},
}

let hooks: SettingsHooks = { ...defaultHooks }

export function setSettingsHooks(next: Partial<SettingsHooks>): void {
  hooks = { ...hooks, ...next }
}

export function resetSettingsHooks(): void {
  hooks = { ...defaultHooks }
}

// ---------------------------------------------------------------------------
// Storage helpers: failures to read or write are ignored.

function readSession(key: string): string | null {
  try {
    return sessionStorage.getItem(key)
  } catch {
    return null
  }
}
function writeSession(key: string, value: string): void {
  try {
    sessionStorage.setItem(key, value)
  } catch {
    /* ignored */
  }
}
function removeSession(key: string): void {
  try {
    sessionStorage.removeItem(key)
  } catch {
    /* ignored */
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)

export function settingsStorageKey(): string {
  return isDemo() ? DEMO_SETTINGS_KEY : SETTINGS_KEY
}

// ---------------------------------------------------------------------------
// Fingerprints of values at the last sync

// Canonical JSON; a top-level undefined is written as "undefined".
function canonical(value: unknown): string {
  return value === undefined ? 'undefined' : canonicalTrackerJson(value)
}

/** A value's fingerprint at the last sync: FNV-1a hex, ":" and the canonical JSON's length. */
export type SettingsFingerprint = string

/** FNV-1a 32-bit of the value's canonical JSON, in hex, then ":" and the JSON's length. */
export function settingsFingerprint(value: unknown): SettingsFingerprint {
  const text = canonical(value)
  let h = 2166136261
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i)
    h = Math.imul(h, 16777619) >>> 0
  }
  return h.toString(16) + ':' + text.length
}

function pinGroupValues(s: Record<string, unknown>): unknown[] {
  return PIN_GROUP.map((f) => s[f] ?? null)
}

/** Fingerprint of the seven PIN-group fields. */
export function pinFingerprint(s: Record<string, unknown>): string {
  return settingsFingerprint(pinGroupValues(s))
}

// Records written by older versions fingerprinted the group with the app-lock switch.
function legacyPinFingerprint(s: Record<string, unknown>): string {
  return settingsFingerprint([...pinGroupValues(s), s.appLockEnabled ?? null])
}

// Members of `trackerSettings` are judged one by one at a merge, so each has its own mark.
const TRACKER_MARK = '#trackers.'
/** Members of `trackerSettings` that merge record by record instead of by the three-way rule. */
const TRACKER_RECORD_LISTS = new Set(['customTrackers', 'archivedMedications'])

// Favourite tags merge as a set against the list of the last sync, so its mark
// holds the list itself (as JSON), not a fingerprint.
const TAGS_MARK = '#favoriteTags'

/**
 * The fingerprints of every key of the settings, plus "#pin" for the PIN group,
 * one "#trackers.<member>" mark for each member of `trackerSettings` and the
 * favourite tags as "#favoriteTags".
 */
export function syncedKeysOf(settings: UserSettings): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [k, v] of Object.entries(settings)) out[k] = settingsFingerprint(v)
  out['#pin'] = pinFingerprint(settings)
  for (const [m, v] of Object.entries(settings.trackerSettings)) out[TRACKER_MARK + m] = settingsFingerprint(v)
  out[TAGS_MARK] = JSON.stringify(settings.favoriteTags)
  return out
}

/** The marks that belong to the sealed half (its keys, the tracker members and the favourite tags). */
function isSealedMark(key: string): boolean {
  return (SEALED_KEYS as readonly string[]).includes(key) || key.startsWith(TRACKER_MARK) || key === TAGS_MARK
}

// ---------------------------------------------------------------------------
// The record

/** The device's copy of the settings as stored under "marrowleaf.settings". */
export interface LocalSettingsRecord {
  /** The settings; without the sealed half when split. */
  settings: Record<string, unknown>
  /** The epoch when split or never saved. */
  updatedAt: string
  dirty: boolean
  /** False when split; read as the opposite of `dirty` when missing. */
  everPulled?: boolean
  /** Fingerprint of each key at the last sync, plus "#pin" and the "#trackers.<member>" marks. */
  syncedKeys: Record<string, SettingsFingerprint>
  /** Older builds wrote it only in the withheld form (else its fingerprint in `syncedKeys`). */
  syncedRev?: number
  wrapWithheld?: boolean
  /** Present when the sealed half lives in the sealed store. */
  split?: { v: 1; updatedAt: string; everPulled: boolean }
  /** The pages whose saves the record holds: each one's number of its latest save held. */
  heldSaves?: Record<string, number>
}

export interface SettingsState {
  settings: UserSettings
  /** Time of the last local save; the epoch when never saved. */
  updatedAt: string
  /** Changed since the last successful push. */
  dirty: boolean
  /** The service's copy has been read at least once. */
  everPulled: boolean
  syncedKeys: Record<string, string>
  /** `settingsRev` of the last synced copy. */
  syncedRev: number
  /** The PIN fields are not held by this record. */
  wrapWithheld: boolean
  /** The sealed half could not be opened: its keys are placeholders and nothing syncs. */
  locked: boolean
  /** As in the stored record; a write without it carries those of the record it replaces. */
  heldSaves?: Record<string, number>
}

const PLACEHOLDERS = Symbol.for('marrowleaf.settings.sealedPlaceholders')

/** The settings carry placeholder values of a sealed half that could not be opened. */
export function hasSealedPlaceholders(settings: unknown): boolean {
  return isObject(settings) && (settings as Record<symbol, unknown>)[PLACEHOLDERS] === true
}

function markPlaceholders(settings: UserSettings): UserSettings {
  Object.defineProperty(settings, PLACEHOLDERS, { value: true, enumerable: true, configurable: true })
  return settings
}

type SealedStore =
  | { state: 'absent' }
  | { state: 'unreadable' }
  | { state: 'locked' }
  | { state: 'open'; data: Record<string, unknown> }

function readSealedStore(): SealedStore {
  const raw = readLocal(SEALED_SETTINGS_KEY)
  if (raw === null) return { state: 'absent' }
  let env: unknown
  try {
    env = JSON.parse(raw)
  } catch {
    return { state: 'unreadable' }
  }
  if (!isObject(env) || typeof env.n !== 'string' || typeof env.ct !== 'string') return { state: 'unreadable' }
  const key = localDataKey()
  if (!key) return { state: 'locked' }
  try {
    const data = decryptJsonAad(base64ToBytes(env.ct), base64ToBytes(env.n), key, SEALED_AAD())
    return isObject(data) ? { state: 'open', data } : { state: 'unreadable' }
  } catch {
    return { state: 'unreadable' }
  } finally {
    key.fill(0)
  }
}

/** Seals and stores the sealed half: "no-key" while no local data key is held. */
function writeSealedStore(data: Record<string, unknown>): 'written' | 'no-key' | 'refused' {
  const key = localDataKey()
  if (!key) return 'no-key'
  try {
    const { ciphertext, nonce } = encryptJsonAad(data, key, SEALED_AAD())
    return writeLocal(SEALED_SETTINGS_KEY, JSON.stringify({ n: bytesToBase64(nonce), ct: bytesToBase64(ciphertext) }))
      ? 'written'
      : 'refused'
  } catch {
    return 'refused'
  } finally {
    key.fill(0)
  }
}

let unreadableLogged = false

function sealedPart(data: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const k of SEALED_KEYS) if (k in data) out[k] = data[k]
  return out
}

function textMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = {}
  if (isObject(v)) for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x
  return out
}

function countMap(v: unknown): Record<string, number> {
  const out: Record<string, number> = {}
  if (isObject(v)) for (const [k, x] of Object.entries(v)) if (typeof x === 'number' && Number.isSafeInteger(x)) out[k] = x
  return out
}

/**
 * Reads the record from storage. Every call goes back to storage, since other
 * tabs share it. A record that needs a rewrite (sealing switched on, a PIN
 * wrap to move off an untrusted device, a damaged sealed store) is stored
 * again at once when a local data key is held and a sign-in is live.
 */
export function readSettingsRecord(): SettingsState {
  const demo = isDemo()
  const trusted = demo || hooks.isTrustedDevice()
  let rec: Record<string, unknown> | null = null
  const raw = readLocal(settingsStorageKey())
  if (raw !== null) {
    try {
      const parsed = JSON.parse(raw)
      if (isObject(parsed)) rec = parsed
    } catch {
      rec = null
    }
  }

  let stored: Record<string, unknown> = rec && isObject(rec.settings) ? { ...rec.settings } : {}
  let updatedAt = rec && typeof rec.updatedAt === 'string' ? rec.updatedAt : EPOCH
  let dirty = rec?.dirty === true
  let everPulled = rec ? (typeof rec.everPulled === 'boolean' ? rec.everPulled : !dirty) : false
  const syncedKeys = textMap(rec?.syncedKeys)
  let wrapWithheld = rec?.wrapWithheld === true
  let syncedRev = rec && typeof rec.syncedRev === 'number' && Number.isFinite(rec.syncedRev) ? rec.syncedRev : undefined
  let locked = false
  let rewrite = false
  let absorbed = false

  const split = rec && isObject(rec.split) && rec.split.v === 1 ? rec.split : null
  if (rec && (split || (sealingEnabled() && !demo))) {
    const store = readSealedStore()
    if (split) {
      const splitAt = typeof split.updatedAt === 'string' ? split.updatedAt : EPOCH
      const splitPulled = split.everPulled === true
      if (store.state === 'open') {
        stored = { ...stored, ...sealedPart(store.data) }
        Object.assign(syncedKeys, textMap(store.data['#base']))
        updatedAt = splitAt
        everPulled = splitPulled
      } else if (store.state === 'locked') {
        locked = true
        updatedAt = splitAt
        everPulled = splitPulled
      } else {
        if (!unreadableLogged) {
          unreadableLogged = true
          logAuthEvent('settings:sealed-unreadable', { state: store.state })
        }
        // The service holds the sealed keys: take them from there at the next sync.
        if (dirty && splitPulled) {
          // Changes of the plain half still wait for their push: keep them, and let the
          // defaults that stand in for the sealed keys count as unchanged since the last
          // sync, so that the service's values replace them.
          for (const [k, v] of Object.entries(syncedKeysOf(defaultSettings()))) if (isSealedMark(k)) syncedKeys[k] = v
          updatedAt = splitAt
          everPulled = true
        } else {
          everPulled = false
          updatedAt = EPOCH
        }
        rewrite = true
      }
    } else if (store.state === 'open' && store.data['#dirty'] === true) {
      stored = absorbSealedStore(stored, store.data, everPulled)
      absorbed = true
      rewrite = true
    } else if (store.state !== 'locked') {
      rewrite = true
    }
  }

  const settings = normalizeSettings(stored)
  if (locked) {
    const defaults = defaultSettings()
    for (const k of SEALED_KEYS) (settings as Record<string, unknown>)[k] = defaults[k]
    markPlaceholders(settings)
  }
  if (absorbed) {
    settings.settingsRev += 1
    updatedAt = new Date().toISOString()
    dirty = true
  }

  if (!trusted) {
    if (settings.pinWrapCiphertext) {
      // A wrap written here by an older page: keep it for now, move it off the record.
      wrapWithheld = false
      rewrite = true
    } else {
      const session = readSessionPin()
      if (session) {
        const keepVerifier = session.pinSalt == null && session.pinHash == null
        for (const f of PIN_GROUP) {
          if (keepVerifier && (f === 'pinSalt' || f === 'pinHash' || f === 'pinIterations')) continue
          ;(settings as Record<string, unknown>)[f] = session[f] ?? null
        }
        const marker = readSession(SESSION_PIN_MARKER_KEY)
        if (marker) syncedKeys['#pin'] = marker
        wrapWithheld = false
      } else {
        if (settings.pinSalt !== null || settings.pinHash !== null) rewrite = true
        for (const f of PIN_GROUP) (settings as Record<string, unknown>)[f] = null
        wrapWithheld = true
      }
    }
  }

  if (!rec) syncedRev = 0
  const state: SettingsState = {
    settings,
    updatedAt,
    dirty,
    everPulled,
    syncedKeys,
    // The synced copy is never newer than this one: a revision past it is damage, read as absent.
    syncedRev:
      syncedRev !== undefined && syncedRev >= 0 && syncedRev <= settings.settingsRev
        ? syncedRev
        : olderSyncedRev(settings.settingsRev, syncedKeys.settingsRev),
    wrapWithheld,
    locked,
    heldSaves: countMap(rec?.heldSaves),
  }
  if (rec && rewrite && hasKey() && hooks.hasLiveSignIn()) {
    try {
      storeRecord(state)
    } catch {
      // Storage refused the rewrite: the record stays in its old form until the next store.
    }
  }
  return state
}

/**
 * The synced revision of a record written by an older build, which kept it only
 * as the fingerprint of `settingsRev` in `syncedKeys`: the revision at or below
 * the current one with that fingerprint, else the current one.
 */
function olderSyncedRev(current: number, mark: string | undefined): number {
  if (mark === undefined) return current
  for (let n = current, steps = 0; n >= 0 && steps < 100_000; n--, steps++) {
    if (settingsFingerprint(n) === mark) return n
  }
  return current
}

function hasKey(): boolean {
  const key = localDataKey()
  if (!key) return false
  key.fill(0)
  return true
}

function readSessionPin(): Record<string, unknown> | null {
  const raw = readSession(SESSION_PIN_WRAP_KEY)
  if (raw === null) return null
  try {
    const parsed = JSON.parse(raw)
    return isObject(parsed) ? parsed : null
  } catch {
    return null
  }
}

// An older page wrote a plain record while the sealed store held changes of
// its own: merge both, and let every sealed key changed since it was sealed win.
function absorbSealedStore(
  plain: Record<string, unknown>,
  data: Record<string, unknown>,
  everPulled: boolean,
): Record<string, unknown> {
  const plainSettings = normalizeSettings(plain)
  const overlaid = normalizeSettings({ ...plain, ...sealedPart(data) })
  const merged: Record<string, unknown> = everPulled
    ? mergeSettings(overlaid, plainSettings, 'local')
    : mergeSettings(plainSettings, overlaid, 'local')
  const base = textMap(data['#base'])
  for (const k of SEALED_KEYS) {
    if (!(k in data)) continue
    const changed = base[k] !== undefined ? settingsFingerprint(data[k]) !== base[k] : data['#dirty'] === true
    if (changed) merged[k] = data[k]
  }
  return merged
}

/**
 * Stores the record in the form this device needs: PIN fields only on a
 * trusted device (else in this tab's session copies), and the sealed half in
 * the sealed store when sealing is on. While the sealed half is locked the
 * sealed store is left exactly as it is. Throws `SettingsStoreError` when
 * storage refuses the record or its sealed half; the stored record and
 * sealed store are then as they were.
 */
export function writeSettingsRecord(state: SettingsState): void {
  storeRecord(state)
  // A record this page wrote (a sync's merge) stands for its writes before: none is owed to it.
  ownWrites = []
}

function storeRecord(state: SettingsState): void {
  const demo = isDemo()
  const trusted = demo || hooks.isTrustedDevice()
  const settings: Record<string, unknown> = { ...state.settings }
  const syncedKeys = { ...state.syncedKeys }
  const rec: LocalSettingsRecord = {
    settings,
    updatedAt: state.updatedAt,
    dirty: state.dirty,
    everPulled: state.everPulled,
    syncedKeys,
    syncedRev: state.syncedRev,
    heldSaves: state.heldSaves ?? storedHeldSaves(),
  }

  // The PIN fields of an untrusted device go to this tab's session copies once the record is stored.
  let sessionCopies: { group: Record<string, unknown>; marker: string | undefined } | null = null
  if (!trusted || state.wrapWithheld) {
    if (!trusted && !state.wrapWithheld) {
      sessionCopies = { group: Object.fromEntries(PIN_GROUP.map((f) => [f, settings[f] ?? null])), marker: syncedKeys['#pin'] }
    }
    for (const f of PIN_GROUP) settings[f] = null
    delete syncedKeys['#pin']
    rec.wrapWithheld = true
  }

  // The sealed store as it was, put back when the plain record cannot follow it.
  let sealedBefore: string | null | undefined
  if (!demo && (sealingEnabled() || state.locked)) {
    // Placeholders are never written: with the sealed half locked the record is
    // written split and the sealed store keeps the real values untouched. Real
    // values that cannot be sealed yet (no key) stay in the plain record. A
    // sealed half that storage refuses fails the whole store, since splitting
    // the record then would drop the changes of its sealed keys.
    let split = state.locked
    if (!state.locked) {
      const base: Record<string, string> = {}
      for (const [k, v] of Object.entries(state.syncedKeys)) if (isSealedMark(k)) base[k] = v
      const before = readLocal(SEALED_SETTINGS_KEY)
      const sealed = writeSealedStore({ ...sealedPart(state.settings), '#base': base, '#dirty': state.dirty })
      if (sealed === 'refused') throw new SettingsStoreError()
      split = sealed === 'written'
      if (split) sealedBefore = before
    }
    if (split) {
      for (const k of SEALED_KEYS) delete settings[k]
      for (const k of Object.keys(syncedKeys)) if (isSealedMark(k)) delete syncedKeys[k]
      rec.updatedAt = EPOCH
      rec.everPulled = false
      rec.split = { v: 1, updatedAt: state.updatedAt, everPulled: state.everPulled }
    }
  }

  if (!writeLocal(settingsStorageKey(), JSON.stringify(rec))) {
    if (sealedBefore === null) removeLocal(SEALED_SETTINGS_KEY)
    else if (sealedBefore !== undefined) writeLocal(SEALED_SETTINGS_KEY, sealedBefore)
    throw new SettingsStoreError()
  }
  if (sessionCopies) {
    writeSession(SESSION_PIN_WRAP_KEY, JSON.stringify(sessionCopies.group))
    if (sessionCopies.marker) writeSession(SESSION_PIN_MARKER_KEY, sessionCopies.marker)
    else removeSession(SESSION_PIN_MARKER_KEY)
  }
  hooks.appLockChanged(state.settings.appLockEnabled === true)
  settingsChanged()
}

const changeListeners = new Set<() => void>()
let revision = 0

function settingsChanged(): void {
  revision += 1
  for (const listener of [...changeListeners]) listener()
}

// Another tab's write: heard once for every subscriber, also while none is mounted, so that a
// pane drawn later never takes an earlier revision's rows for current.
if (typeof window !== 'undefined') {
  window.addEventListener('storage', (e) => {
    if (e.key !== null && e.key !== settingsStorageKey() && e.key !== SEALED_SETTINGS_KEY) return
    remakeLostWrites()
    settingsChanged()
  })
}

// ---------------------------------------------------------------------------
// Writes another tab stored over from an older copy
//
// A tab's storage takes another tab's write when that tab's storage event arrives: a write it
// makes before then (its page thread busy meanwhile) starts from a copy without this page's
// latest writes and stores over them, and no read there can tell. Every record names the saves
// it holds, page by page (a page's own save numbers), and carries those of the copy it was made
// from. This page keeps its writes since the last record that held them all, and makes the ones
// a record lacks again over it: on hearing it, and before a write of its own over it. A revision
// cannot tell: a third tab mending its own writes over yet another copy moves the revision past
// this page's without holding its writes.

interface OwnWrite {
  rev: number
  at: string
  /** This page's number of the save. */
  save: number
  /** A sign-out was announced before the save: a save from before one belongs to the sign-in it ended. */
  afterSignOut: boolean
  before: UserSettings
  after: UserSettings
}
// A copy is older than the writes made here while one storage event is on its way: a few.
const OWN_WRITES_KEPT = 16
// Pages named in a record, the latest savers kept: far more than tabs open at once.
const HELD_PAGES_KEPT = 32
// Never integer-like, so that the names keep their order in the record.
const PAGE_ID = 'p' + Math.random().toString(36).slice(2, 10) + Date.now().toString(36)
let savesMade = 0
let ownWrites: OwnWrite[] = []

function storedHeldSaves(): Record<string, number> {
  try {
    const rec = JSON.parse(readLocal(settingsStorageKey()) ?? 'null')
    return countMap(isObject(rec) ? rec.heldSaves : undefined)
  } catch {
    return {}
  }
}

/** `held` with this page's save `save` as its latest, the earliest savers dropped past the limit. */
function withSave(held: Record<string, number> | undefined, save: number): Record<string, number> {
  const out = Object.entries(held ?? {}).filter(([page]) => page !== PAGE_ID)
  out.push([PAGE_ID, save])
  return Object.fromEntries(out.slice(-HELD_PAGES_KEPT))
}

const same = (a: unknown, b: unknown) => settingsFingerprint(a) === settingsFingerprint(b)

/**
 * What `before` → `after` changed, laid over `now` where `now` still holds the value the change
 * was made on: a value written since (another tab, a sync) is the later choice and stays.
 * Records are judged member by member down to `depth`; lists are one value.
 */
export function overlayChange(now: unknown, before: unknown, after: unknown, depth: number): unknown {
  if (same(after, before)) return now
  if (same(now, before)) return after
  if (depth === 0 || !isObject(now) || !isObject(before) || !isObject(after)) return now
  const out: Record<string, unknown> = { ...now }
  for (const k of new Set([...Object.keys(before), ...Object.keys(after)])) {
    const v = overlayChange(now[k], before[k], after[k], depth - 1)
    if (v !== undefined || k in now) out[k] = v
  }
  return out
}

// A write of this page made again over `now`, value by value; the PIN group is one value, and
// the revision is the save's to move.
function remade(now: UserSettings, w: OwnWrite): UserSettings {
  const out = overlayChange(now, w.before, w.after, Infinity) as Record<string, unknown>
  out.settingsRev = now.settingsRev
  const pin = (same(pinGroupValues(now), pinGroupValues(w.before)) ? w.after : now) as Record<string, unknown>
  for (const f of PIN_GROUP) out[f] = pin[f] ?? null
  return out as UserSettings
}

/** What of `after` (made over `before`) `now` still holds, member by member down to `depth`; elsewhere `before`. */
function heldPart(now: unknown, before: unknown, after: unknown, depth: number): unknown {
  if (same(now, after) || same(before, after)) return after
  if (depth === 0 || !isObject(now) || !isObject(before) || !isObject(after)) return before
  const out: Record<string, unknown> = { ...after }
  for (const k of new Set([...Object.keys(before), ...Object.keys(after)])) {
    const v = heldPart(now[k], before[k], after[k], depth - 1)
    if (v === undefined) delete out[k]
    else out[k] = v
  }
  return out
}

// The write narrowed to what `now` still holds of it; the PIN group is one value.
function stillHeld(now: UserSettings, w: OwnWrite): OwnWrite {
  const after = heldPart(now, w.before, w.after, Infinity) as Record<string, unknown>
  const pin = (same(pinGroupValues(now), pinGroupValues(w.after)) ? w.after : w.before) as Record<string, unknown>
  for (const f of PIN_GROUP) after[f] = pin[f] ?? null
  return { ...w, after: after as UserSettings }
}

// A record is this page's own when it also holds that save: another tab's save from the same copy
// in the same millisecond has the same revision and time.
const ownWriteOf = (state: SettingsState) =>
  ownWrites.findIndex((w) => w.rev === state.settings.settingsRev && w.at === state.updatedAt && state.heldSaves?.[PAGE_ID] === w.save)

/** The writes of this page that the stored record (read as `state`) lacks. */
function lostWrites(state: SettingsState): OwnWrite[] {
  // Saves of a sign-in that ended are never made again, over its record or the next account's.
  if (hooks.signOutAnnounced()) ownWrites = ownWrites.filter((w) => w.afterSignOut)
  const latest = ownWrites.at(-1)
  if (!latest) return []
  const held = state.heldSaves?.[PAGE_ID] ?? 0
  const own = ownWriteOf(state)
  // Gone (a sign-out, a reset): nothing is owed to it. A record holding every write here owes
  // nothing now, but the writes stay: a record from an older copy may still land after it.
  if (readLocal(settingsStorageKey()) === null || signInEnded()) {
    ownWrites = []
    return []
  }
  return own >= 0 ? ownWrites.slice(own + 1) : ownWrites.filter((w) => w.save > held)
}

function remakeLostWrites(): void {
  if (ownWrites.length === 0) return
  const state = readSettingsRecord()
  // A record of this page's that another tab put back is taken as it is: the writes since give way.
  const own = ownWriteOf(state)
  if (own >= 0) {
    ownWrites = ownWrites.slice(0, own + 1)
    return
  }
  // Whether `now` has none of what the write made: undone, or each value written over since.
  const overtaken = (now: UserSettings, w: OwnWrite) => same(remade(now, { ...w, before: w.after, after: w.before }), now)
  // What a write the record holds made and the record no longer has was changed again by a tab
  // that saw it: that later choice stands, and a record from an older copy landing after it does
  // not bring it back. The write keeps the rest.
  const held = state.heldSaves?.[PAGE_ID] ?? 0
  ownWrites = ownWrites.flatMap((w) => {
    if (w.save > held) return [w]
    const kept = stillHeld(state.settings, w)
    return same(kept.after, w.before) ? [] : [kept]
  })
  // Each owed write is judged over the record with the ones before it made again: a later change
  // made over an earlier one of this page's finds its value there, not in the record alone.
  const gone = new Set<OwnWrite>()
  let mended = state.settings
  for (const w of lostWrites(state)) {
    const next = remade(mended, w)
    if (same(next, mended) && overtaken(mended, w)) gone.add(w)
    else mended = next
  }
  if (gone.size) ownWrites = ownWrites.filter((w) => !gone.has(w))
  if (same(mended, state.settings)) return
  try {
    saveSettings(mended)
  } catch {
    // Storage refused: the record stays as the other tab wrote it.
  }
}

/**
 * Calls back once the settings are written in this page or another tab writes
 * them: what is drawn from them outside the pane that changed them follows.
 */
export function subscribeSettings(listener: () => void): () => void {
  changeListeners.add(listener)
  return () => {
    changeListeners.delete(listener)
  }
}

/**
 * A number that moves with every write of the settings, here or in another tab:
 * a snapshot for `useSyncExternalStore` that costs no read of the record.
 */
export function settingsRevision(): number {
  return revision
}

/**
 * The settings revision as React state: a component that reads the record while it renders
 * draws again at every write of it, a sync's included, not only when its parent does.
 */
export function useSettingsRevision(): number {
  return useSyncExternalStore(subscribeSettings, settingsRevision, settingsRevision)
}

// ---------------------------------------------------------------------------
// Public record operations

export function getSettings(): UserSettings {
  return readSettingsRecord().settings
}

export function settingsDirty(): boolean {
  return readSettingsRecord().dirty
}

export function settingsEverPulled(): boolean {
  return readSettingsRecord().everPulled
}

export function pinWrapWithheld(): boolean {
  return readSettingsRecord().wrapWithheld
}

/** The sign-in captured in `identity` (or, without one, every sign-in) ended since this page loaded. */
export function signInEnded(identity?: unknown): boolean {
  if (identity !== undefined) return hooks.signInChanged(identity)
  return hooks.signOutAnnounced() && !hooks.hasLiveSignIn()
}

const BOOLEANS_THAT_STAY_TRUE = ['ratingDone', 'importPromptDismissed', 'clipperHintDismissed'] as const

/**
 * Saves the settings as a local change: counters never go back, the revision
 * moves past both the stored and the given one, and the record turns dirty.
 * Nothing is stored after a sign-out (outside demo mode). Throws
 * `SettingsStoreError` when storage refuses the record or its sealed half;
 * the stored settings are then the earlier ones.
 */
export function saveSettings(settings: UserSettings, identity?: unknown): UserSettings {
  const demo = isDemo()
  if (!demo && signInEnded(identity)) return settings
  const current = readSettingsRecord()
  const owed = lostWrites(current)
  // The writes made again here stay owed as themselves: this save is only what it changes past
  // them, so a tab that held them and changed a value since is not overruled by it.
  const madeOn = owed.reduce(remade, current.settings)
  const next = normalizeSettings(owed.reduce(remade, settings))
  const mutable = next as Record<string, unknown>
  let locked = current.locked

  if (hasSealedPlaceholders(settings) || current.locked) {
    const store = readSealedStore()
    if (store.state === 'open') {
      // The key arrived since these placeholders were handed out.
      const real = normalizeSettings({ ...current.settings, ...sealedPart(store.data) })
      for (const k of SEALED_KEYS) mutable[k] = (real as Record<string, unknown>)[k]
      locked = false
    } else {
      for (const k of SEALED_KEYS) mutable[k] = (current.settings as Record<string, unknown>)[k]
      locked = true
    }
  }

  const prev = current.settings
  next.notesCreated = Math.max(next.notesCreated, prev.notesCreated)
  next.milestonesSeen = [...new Set([...prev.milestonesSeen, ...next.milestonesSeen])]
  if (prev.firstSeenAt && (!next.firstSeenAt || compareInstants(prev.firstSeenAt, next.firstSeenAt) < 0)) {
    next.firstSeenAt = prev.firstSeenAt
  }
  for (const k of BOOLEANS_THAT_STAY_TRUE) if (prev[k]) next[k] = true
  next.settingsRev = Math.max(prev.settingsRev, next.settingsRev) + 1
  if (locked) markPlaceholders(next)

  const updatedAt = nextStamp(current.updatedAt)
  const save = savesMade + 1
  storeRecord({
    settings: next,
    updatedAt,
    dirty: true,
    everPulled: current.everPulled,
    syncedRev: current.syncedRev,
    syncedKeys: current.syncedKeys,
    wrapWithheld: current.wrapWithheld && !next.pinWrapCiphertext,
    locked,
    heldSaves: withSave(current.heldSaves, save),
  })
  savesMade = save
  const afterSignOut = hooks.signOutAnnounced()
  const write = { rev: next.settingsRev, at: updatedAt, save, afterSignOut, before: madeOn, after: next }
  if (!same({ ...madeOn, settingsRev: 0 }, { ...next, settingsRev: 0 })) ownWrites = [...ownWrites, write].slice(-OWN_WRITES_KEPT)
  if (!demo && signInEnded(identity)) clearSettings()
  return next
}

/** Saves only when the function returns a new object; fails as `saveSettings` does. */
export function updateSettings(change: (s: UserSettings) => UserSettings, identity?: unknown): UserSettings {
  const current = getSettings()
  const next = change(current)
  return next === current ? current : saveSettings(next, identity)
}

export function clearSessionSettings(): void {
  removeSession(SESSION_PIN_WRAP_KEY)
  removeSession(SESSION_PIN_MARKER_KEY)
}

export function clearSettings(): void {
  ownWrites = []
  removeLocal(settingsStorageKey())
  if (!isDemo()) removeLocal(SEALED_SETTINGS_KEY)
  clearSessionSettings()
}

/**
 * Saves a change of the PIN or app lock and checks that it landed. When the
 * stored verifier is not the expected one, nothing happens. When a field did
 * not come out as written, the previous settings are written back and the
 * stored copies restored.
 */
export function applyPinChange(
  next: UserSettings,
  previous: UserSettings,
  writer: (s: UserSettings) => unknown,
  expected?: { pinSalt: string | null; pinHash: string | null },
): boolean {
  const stored = readSettingsRecord().settings
  if (expected && (stored.pinSalt !== expected.pinSalt || stored.pinHash !== expected.pinHash)) return false
  const changed = PIN_FIELDS.filter((f) => next[f] !== previous[f])
  const snapshot = {
    record: readLocal(settingsStorageKey()),
    wrap: readSession(SESSION_PIN_WRAP_KEY),
    marker: readSession(SESSION_PIN_MARKER_KEY),
  }
  writer(next)
  const after = readSettingsRecord().settings
  if (changed.every((f) => after[f] === next[f])) return true
  try {
    writer(previous)
  } finally {
    // Also when the writer failed to store the settings from before: the snapshots still hold them.
    if (!signInEnded()) {
      const put = (value: string | null, set: (v: string) => void, remove: () => void) => (value === null ? remove() : set(value))
      put(snapshot.record, (v) => writeLocal(settingsStorageKey(), v), () => removeLocal(settingsStorageKey()))
      put(snapshot.wrap, (v) => writeSession(SESSION_PIN_WRAP_KEY, v), () => removeSession(SESSION_PIN_WRAP_KEY))
      put(snapshot.marker, (v) => writeSession(SESSION_PIN_MARKER_KEY, v), () => removeSession(SESSION_PIN_MARKER_KEY))
      // The record from before is put back on purpose: the writes made since are not made again.
      ownWrites = []
    }
  }
  return false
}

/** Whether a PIN change made here was lost to another device's; clears the flag. */
export function takePinChangeLost(): boolean {
  const lost = readLocal(PIN_CHANGE_LOST_KEY) === '1'
  if (lost) removeLocal(PIN_CHANGE_LOST_KEY)
  return lost
}

/** Settings with each PIN field taken from b where b differs from a. */
export function withPinFields(settings: UserSettings, a: UserSettings, b: UserSettings): UserSettings {
  const out = { ...settings } as Record<string, unknown>
  for (const f of PIN_FIELDS) if (b[f] !== a[f]) out[f] = b[f]
  return out as UserSettings
}

/** Whether items of a type (or archived items, for "archive") show in the All view. */
export function showsInAll(settings: UserSettings, type: string): boolean {
  if (type === 'archive') return settings.archivedInAll
  return !settings.hiddenInAll.includes(type)
}

/** Toggles a value in one of the view lists; "archive" in `hiddenInAll` flips `archivedInAll`. */
export function toggleViewInList(
  settings: UserSettings,
  key: 'hiddenViews' | 'hiddenInAll' | 'viewOrder',
  value: string,
): UserSettings {
  if (key === 'hiddenInAll' && value === 'archive') return { ...settings, archivedInAll: !settings.archivedInAll }
  const list = settings[key]
  return { ...settings, [key]: list.includes(value) ? list.filter((v) => v !== value) : [...list, value] }
}

// ---------------------------------------------------------------------------
// Merging two copies of the settings

type Rec = Record<string, unknown>

function mergeById(local: unknown, remote: unknown, preferred: 'local' | 'remote'): { list: Rec[]; pairs: [Rec, Rec][] } {
  const l = Array.isArray(local) ? local.filter(isObject) : []
  const r = Array.isArray(remote) ? remote.filter(isObject) : []
  const out = new Map<unknown, Rec>()
  const loose: Rec[] = []
  for (const e of r) {
    if (typeof e.id === 'string') out.set(e.id, e)
    else loose.push(e)
  }
  const pairs: [Rec, Rec][] = []
  for (const e of l) {
    if (typeof e.id !== 'string') continue
    const other = out.get(e.id)
    if (!other) {
      out.set(e.id, e)
      continue
    }
    let won: Rec
    if (e.deletedAt && !other.deletedAt) won = e
    else if (other.deletedAt && !e.deletedAt) won = other
    else if (e.updatedAt || other.updatedAt)
      won = compareInstants(e.updatedAt as string | undefined, other.updatedAt as string | undefined) > 0 ? e : other
    else won = preferred === 'local' ? e : other
    out.set(e.id, won)
    if (!e.deletedAt && !other.deletedAt) pairs.push([won, won === e ? other : e])
  }
  return { list: [...out.values(), ...loose], pairs }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')

function validScheduleEntry(e: unknown): e is Rec {
  return isObject(e) && typeof e.id === 'string' && typeof e.changedAt === 'string' && typeof e.editedAt === 'string' && Array.isArray(e.doses)
}

/** The newest schedule entry that no later edit supersedes. */
export function newestScheduleEntry(history: unknown): Rec | undefined {
  const entries = (Array.isArray(history) ? history : []).filter(validScheduleEntry)
  const live = entries.filter(
    (e) => !entries.some((o) => o !== e && text(o.editedAt) > text(e.editedAt) && text(o.changedAt) <= text(e.changedAt)),
  )
  let best: Rec | undefined
  for (const e of live) {
    if (
      !best ||
      text(e.changedAt) > text(best.changedAt) ||
      (e.changedAt === best.changedAt &&
        (text(e.editedAt) > text(best.editedAt) || (e.editedAt === best.editedAt && text(e.id) > text(best.id))))
    )
      best = e
  }
  return best
}

const SCHEDULE_MEMBERS = ['asNeeded', 'maxPerDay', 'repeat', 'doses', 'endsOn'] as const

function applyScheduleEntry(med: Rec, entry: Rec): Rec {
  const out = { ...med }
  for (const k of SCHEDULE_MEMBERS) {
    if (entry[k] === undefined) delete out[k]
    else out[k] = entry[k]
  }
  const doses = out.doses
  if (Array.isArray(doses) && doses.length === 1) {
    const d = doses[0] as Rec
    if (isObject(d) && d.id === 'main' && d.amount === 1 && d.time === undefined) delete out.doses
  }
  return out
}

// Two live copies of one medication: the winner keeps its fields and gains the
// other copy's history entries, then takes its schedule from the history.
function mergeMedicationHistories(winner: Rec, other: Rec): Rec {
  const out = { ...winner }
  const dose = (e: unknown) => (isObject(e) ? JSON.stringify([e.dosage, e.changedAt]) : '')
  const mine = Array.isArray(winner.dosageHistory) ? winner.dosageHistory : []
  const theirs = Array.isArray(other.dosageHistory) ? other.dosageHistory : []
  const count = new Map<string, number>()
  for (const e of mine) count.set(dose(e), (count.get(dose(e)) ?? 0) + 1)
  const added: unknown[] = []
  for (const e of theirs) {
    const n = count.get(dose(e)) ?? 0
    if (n > 0) count.set(dose(e), n - 1)
    else added.push(e)
  }
  if (added.length || mine.length) {
    out.dosageHistory = [...added.map((e) => ({ e, o: 0 })), ...mine.map((e) => ({ e, o: 1 }))]
      .sort((a, b) => {
        const x = text((a.e as Rec).changedAt)
        const y = text((b.e as Rec).changedAt)
        return x < y ? -1 : x > y ? 1 : a.o - b.o
      })
      .map((x) => x.e)
  }
  const addNew = (key: 'refills' | 'scheduleHistory', by: (e: Rec) => string) => {
    const a = Array.isArray(winner[key]) ? (winner[key] as Rec[]) : []
    const b = Array.isArray(other[key]) ? (other[key] as Rec[]) : []
    if (!a.length && !b.length) return
    const ids = new Set(a.map((e) => e?.id))
    out[key] = [...a, ...b.filter((e) => isObject(e) && !ids.has(e.id))].sort((x, y) => {
      const p = by(x)
      const q = by(y)
      return p < q ? -1 : p > q ? 1 : 0
    })
  }
  addNew('refills', (e) => text(e.at))
  addNew('scheduleHistory', (e) => text(e.changedAt) + '\u0000' + text(e.editedAt))
  const winnerHadHistory = Array.isArray(winner.scheduleHistory) && winner.scheduleHistory.length > 0
  if (!winnerHadHistory) {
    if (out.form === undefined && other.form !== undefined) out.form = other.form
    if (out.color === undefined && other.color !== undefined) out.color = other.color
  }
  const newest = newestScheduleEntry(out.scheduleHistory)
  return newest ? applyScheduleEntry(out, newest) : out
}

function mergeMedications(local: unknown, remote: unknown, preferred: 'local' | 'remote'): Rec[] {
  const { list, pairs } = mergeById(local, remote, preferred)
  const merged = new Map(pairs.map(([won, other]) => [won, mergeMedicationHistories(won, other)]))
  return list.map((e) => merged.get(e) ?? e)
}

function unionTexts(remote: string[], local: string[]): string[] {
  return [...new Set([...remote, ...local])]
}

/**
 * Merges two copies of the settings. The result starts from the remote copy;
 * folders, looks, registers and lists of records merge by their own rules;
 * counters and "seen" flags never go back.
 */
export function mergeSettings(
  local: UserSettings,
  remote: UserSettings,
  preferred: 'local' | 'remote' = 'local',
  now?: number,
): UserSettings {
  // Keys only this device holds (written by a newer version) are kept, so they go back
  // to the service instead of being lost to a copy that never had them.
  const out: UserSettings = { ...remote }
  for (const [k, v] of Object.entries(local)) if (!(k in remote)) (out as Rec)[k] = v
  const tree = mergeFolders(
    { folders: local.folders, deleted: local.foldersDeleted },
    { folders: remote.folders, deleted: remote.foldersDeleted },
    preferred,
    now,
  )
  out.folders = tree.folders
  out.foldersDeleted = tree.deleted
  out.itemStyles = mergeItemStyles(local.itemStyles, remote.itemStyles, tree.deleted.map((t) => t.id), now)
  for (const key of Object.keys(REGISTER_RULES) as (keyof typeof REGISTER_RULES)[]) {
    out[key] = mergeRegisters(local[key], remote[key], now) as RegisterMap
  }
  out.factors = mergeById(local.factors, remote.factors, preferred).list
  out.customHabits = mergeById(local.customHabits, remote.customHabits, preferred).list
  out.medications = mergeMedications(local.medications, remote.medications, preferred)
  out.trackerSettings = {
    ...remote.trackerSettings,
    customTrackers: mergeById(local.trackerSettings.customTrackers, remote.trackerSettings.customTrackers, preferred).list,
    archivedMedications: mergeMedications(
      local.trackerSettings.archivedMedications,
      remote.trackerSettings.archivedMedications,
      preferred,
    ),
  }
  out.favoriteTags = unionTexts(remote.favoriteTags, local.favoriteTags)
  out.dismissedAnnouncements = unionTexts(remote.dismissedAnnouncements, local.dismissedAnnouncements)
  out.milestonesSeen = unionTexts(remote.milestonesSeen, local.milestonesSeen)
  for (const k of ['welcomeNoteSeeded', 'importHintDismissed', ...BOOLEANS_THAT_STAY_TRUE] as const) {
    out[k] = local[k] || remote[k]
  }
  out.notesCreated = Math.max(local.notesCreated, remote.notesCreated)
  out.settingsRev = Math.max(local.settingsRev, remote.settingsRev)
  const seen = [local.firstSeenAt, remote.firstSeenAt].filter((t): t is string => !!t)
  out.firstSeenAt = seen.length ? seen.reduce((a, b) => (compareInstants(a, b) <= 0 ? a : b)) : null
  return out
}

/**
 * Validates a decrypted copy from the service. Keys an older version's copy
 * lacks keep this device's values, and the device-local keys always stay this
 * device's once the record has been pulled.
 */
export function readServiceSettings(decrypted: unknown, local: UserSettings, everPulled: boolean): UserSettings {
  const raw = isObject(decrypted) ? decrypted : {}
  const out = normalizeSettings(raw) as Record<string, unknown>
  for (const k of KEPT_WHEN_MISSING) if (!(k in raw)) out[k] = local[k]
  const rawTrackers = isObject(raw.trackerSettings) ? raw.trackerSettings : {}
  const trackers = { ...(out.trackerSettings as Rec) }
  for (const k of TRACKER_KEPT_WHEN_MISSING) if (!(k in rawTrackers)) trackers[k] = local.trackerSettings[k]
  out.trackerSettings = trackers
  if (everPulled) for (const k of DEVICE_LOCAL_KEYS) out[k] = local[k]
  return out as UserSettings
}

/** Which copy is the newer one by the records' stamps. */
export type NewerSide = 'local' | 'remote'

// The three-way rule for one key against its mark at the last sync: a change
// on one side wins, a change on both sides goes to the newer copy. A key
// without a mark was absent then, so holding it now counts as a change.
function threeWaySide(key: string, local: Rec, remote: Rec, mark: string | undefined, newer: NewerSide): NewerSide {
  const changed = (s: Rec) => (mark === undefined ? key in s : settingsFingerprint(s[key]) !== mark)
  if (!changed(local)) return 'remote'
  return changed(remote) && newer === 'remote' ? 'remote' : 'local'
}

function applySide(out: Rec, key: string, side: NewerSide, local: Rec, remote: Rec): void {
  const from = side === 'local' ? local : remote
  if (key in from) out[key] = from[key]
}

// The marks of the tracker members. A record written by an older build has only
// the mark of the whole object: while that still matches, no member changed here.
function trackerMarks(syncedKeys: Record<string, string>, local: Rec): (member: string) => string | undefined {
  if (Object.keys(syncedKeys).some((k) => k.startsWith(TRACKER_MARK))) return (m) => syncedKeys[TRACKER_MARK + m]
  if (syncedKeys.trackerSettings !== undefined && settingsFingerprint(local) === syncedKeys.trackerSettings) {
    return (m) => (m in local ? settingsFingerprint(local[m]) : undefined)
  }
  return () => undefined
}

/**
 * The per-key three-way rule after a pull, against the fingerprints of the last
 * sync: a key changed on one side takes that side's value; a key changed on
 * both keeps this device's. The members of `trackerSettings` other than its
 * record lists are judged one by one the same way, except that a member
 * changed on both sides takes the value of the copy `newer` names. Favourite
 * tags merge as a set against the list of the last sync. The PIN group is
 * judged as a whole; when both sides changed it differently the service wins
 * and `pinChangeLost` reports the loss.
 */
export function threeWaySettings(
  merged: UserSettings,
  local: UserSettings,
  remote: UserSettings,
  syncedKeys: Record<string, string>,
  wrapWithheld: boolean,
  newer: NewerSide,
): { settings: UserSettings; pinChangeLost: boolean } {
  // Without any fingerprint there is no base to judge a change against.
  const hasBase = Object.keys(syncedKeys).some((k) => k !== '#pin')
  const out = { ...merged, favoriteTags: mergeFavoriteTags(merged, local, remote, syncedKeys) } as Record<string, unknown>
  const l = local as Record<string, unknown>
  const r = remote as Record<string, unknown>
  if (hasBase) {
    for (const key of new Set([...Object.keys(local), ...Object.keys(remote)])) {
      if (OWN_RULE_KEYS.has(key)) continue
      // A plain key changed on both sides keeps this device's value: the device
      // syncing last decides, and the other takes it at its next pull.
      applySide(out, key, threeWaySide(key, l, r, syncedKeys[key], 'local'), l, r)
    }
    const lt: Rec = { ...local.trackerSettings }
    const rt: Rec = { ...remote.trackerSettings }
    const trackers: Rec = { ...merged.trackerSettings }
    const markOf = trackerMarks(syncedKeys, lt)
    for (const m of new Set([...Object.keys(lt), ...Object.keys(rt)])) {
      if (TRACKER_RECORD_LISTS.has(m)) continue
      applySide(trackers, m, threeWaySide(m, lt, rt, markOf(m), newer), lt, rt)
    }
    out.trackerSettings = trackers
  }
  const marker = syncedKeys['#pin']
  const changedSince = (s: Rec) => marker !== undefined && pinFingerprint(s) !== marker && legacyPinFingerprint(s) !== marker
  const takeRemotePin = () => {
    for (const f of PIN_GROUP) out[f] = r[f] ?? null
  }
  let pinChangeLost = false
  if (wrapWithheld || marker === undefined || !changedSince(l)) takeRemotePin()
  else if (changedSince(r)) {
    takeRemotePin()
    // The same change on both sides (this device's own push, whose answer was lost) lost nothing.
    pinChangeLost = pinFingerprint(l) !== pinFingerprint(r)
  } else for (const f of PIN_GROUP) out[f] = l[f] ?? null
  return { settings: out as UserSettings, pinChangeLost }
}

function syncedTags(syncedKeys: Record<string, string>): Set<string> | null {
  const mark = syncedKeys[TAGS_MARK]
  if (mark === undefined) return null
  try {
    const list: unknown = JSON.parse(mark)
    return Array.isArray(list) && list.every((t) => typeof t === 'string') ? new Set(list) : null
  } catch {
    return null
  }
}

/**
 * The favourite tags of a merge, judged against the list of the last sync: a
 * tag held on both sides or added on one side since stays, a tag removed on one
 * side is gone. Without that list (a record of an older build) the union of
 * `merged` stands.
 */
export function mergeFavoriteTags(
  merged: UserSettings,
  local: UserSettings,
  remote: UserSettings,
  syncedKeys: Record<string, string>,
): string[] {
  const synced = syncedTags(syncedKeys)
  if (!synced) return merged.favoriteTags
  const here = new Set(local.favoriteTags)
  const there = new Set(remote.favoriteTags)
  const kept = (tag: string, other: Set<string>) => other.has(tag) || !synced.has(tag)
  return unionTexts(
    remote.favoriteTags.filter((t) => kept(t, here)),
    local.favoriteTags.filter((t) => kept(t, there)),
  )
}

/** Records that a PIN change made here lost to another device's. */
export function notePinChangeLost(): void {
  writeLocal(PIN_CHANGE_LOST_KEY, '1')
  logAuthEvent('settings:credential-change-lost')
  console.warn('[settings] a PIN change made here lost to one made on another device')
}

// ---------------------------------------------------------------------------
// Device labels

export function registerValue(map: RegisterMap | undefined, key: string): string | null {
  return map?.[key]?.v ?? null
}

/** Names a device; an empty label or the default one clears the name. */
export function setDeviceLabel(map: RegisterMap, deviceId: string, label: string, defaultLabel: string): RegisterMap {
  if (!REGISTER_RULES.deviceLabels.key.test(deviceId)) return map
  const clean = label.trim().slice(0, REGISTER_RULES.deviceLabels.longest)
  const v = clean === '' || clean === defaultLabel ? null : clean
  if (registerValue(map, deviceId) === v) return map
  return { ...map, [deviceId]: { v, at: nextStamp(map[deviceId]?.at) } }
}

// ---------------------------------------------------------------------------
// Dashboard layout

export interface DashboardWidget {
  i: string
  k: string
  s: 's' | 'm' | 'l'
  w: number
  h: number
  r?: string
  [other: string]: unknown
}

type Range = readonly [min: number, def: number, max: number]
export interface WidgetKind {
  group: 'today' | 'notes' | 'stats' | 'keep'
  w: Range
  h: Range
}

export const WIDGET_KINDS: Record<string, WidgetKind> = {
  checkIn: { group: 'today', w: [2, 2, 4], h: [2, 2, 4] },
  calendar: { group: 'today', w: [1, 1, 2], h: [5, 5, 6] },
  upcoming: { group: 'today', w: [1, 1, 4], h: [2, 5, 12] },
  today: { group: 'today', w: [1, 2, 4], h: [2, 3, 8] },
  tasks: { group: 'today', w: [1, 1, 4], h: [2, 5, 12] },
  recent: { group: 'notes', w: [1, 2, 4], h: [2, 5, 12] },
  pinned: { group: 'notes', w: [1, 1, 4], h: [2, 4, 12] },
  note: { group: 'notes', w: [1, 2, 4], h: [2, 5, 12] },
  tag: { group: 'notes', w: [1, 1, 4], h: [2, 4, 12] },
  folder: { group: 'notes', w: [1, 1, 4], h: [2, 4, 12] },
  onThisDay: { group: 'notes', w: [1, 1, 4], h: [2, 3, 12] },
  week: { group: 'stats', w: [2, 2, 4], h: [2, 3, 6] },
  streak: { group: 'stats', w: [1, 1, 2], h: [2, 2, 3] },
  checkInStreak: { group: 'stats', w: [1, 1, 2], h: [2, 2, 3] },
  rhythm: { group: 'stats', w: [2, 2, 4], h: [3, 4, 8] },
  milestone: { group: 'stats', w: [1, 1, 2], h: [2, 2, 3] },
  tracker: { group: 'stats', w: [1, 1, 4], h: [2, 2, 6] },
  weekRecap: { group: 'stats', w: [2, 2, 4], h: [4, 4, 10] },
  files: { group: 'keep', w: [1, 1, 4], h: [2, 4, 12] },
  bookmarks: { group: 'keep', w: [1, 1, 4], h: [2, 4, 12] },
  birthdays: { group: 'keep', w: [1, 1, 2], h: [2, 3, 8] },
}

const UNKNOWN_KIND: WidgetKind = { group: 'notes', w: [1, 1, 4], h: [1, 3, 12] }
const SIZE_WIDTH = { s: 1, m: 2, l: 4 } as const
const WIDGET_ID = /^[a-z0-9]{1,12}$/
const WIDGET_KIND = /^[A-Za-z]{1,24}$/
export const MAX_WIDGETS = 40
export const MAX_LAYOUT_CHARS = 16_384
const REF_MAX = 200

export type DashboardPreset = 'everyday' | 'journal' | 'planner' | 'writer'
type PresetRow = [string, string, number, number]
const PRESET_ROWS: Record<DashboardPreset, PresetRow[]> = {
  everyday: [
    ['e1', 'checkIn', 2, 2], ['e2', 'calendar', 1, 5], ['e3', 'upcoming', 1, 5], ['e4', 'week', 2, 3], ['e5', 'recent', 2, 4],
    ['e6', 'tasks', 1, 6], ['e7', 'pinned', 1, 6], ['e8', 'streak', 1, 2], ['e9', 'onThisDay', 1, 2],
  ],
  journal: [
    ['j1', 'checkIn', 2, 2], ['j2', 'calendar', 1, 5], ['j3', 'onThisDay', 1, 5], ['j4', 'today', 2, 3],
    ['j5', 'checkInStreak', 1, 2], ['j6', 'streak', 1, 2], ['j7', 'rhythm', 2, 4], ['j8', 'recent', 2, 2],
  ],
  planner: [
    ['p1', 'upcoming', 2, 5], ['p2', 'calendar', 1, 5], ['p3', 'birthdays', 1, 5], ['p4', 'tasks', 2, 6], ['p5', 'pinned', 1, 6],
    ['p6', 'recent', 1, 6],
  ],
  writer: [['w1', 'week', 2, 3], ['w2', 'streak', 1, 3], ['w3', 'milestone', 1, 3], ['w4', 'recent', 2, 4], ['w5', 'rhythm', 2, 4]],
}
export const DASHBOARD_PRESETS = Object.keys(PRESET_ROWS) as DashboardPreset[]

export function isWidgetKind(kind: unknown): kind is string {
  return typeof kind === 'string' && Object.prototype.hasOwnProperty.call(WIDGET_KINDS, kind)
}

const kindOf = (k: string) => (isWidgetKind(k) ? WIDGET_KINDS[k] : UNKNOWN_KIND)
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n))
const sizeLetter = (w: number): DashboardWidget['s'] => (w <= 1 ? 's' : w === 2 ? 'm' : 'l')

export function clampWidgetSize(kind: string, width: number, height: number): { w: number; h: number } {
  const sizes = kindOf(kind)
  return {
    w: clamp(Math.round(width), sizes.w[0], sizes.w[2]),
    h: clamp(Math.round(height), sizes.h[0], sizes.h[2]),
  }
}

function readWidget(value: unknown): DashboardWidget | null {
  if (!isObject(value) || typeof value.i !== 'string' || !WIDGET_ID.test(value.i)) return null
  if (typeof value.k !== 'string' || !WIDGET_KIND.test(value.k)) return null
  const letter = value.s === 's' || value.s === 'm' || value.s === 'l' ? value.s : undefined
  const hasWidth = typeof value.w === 'number' && Number.isFinite(value.w)
  if (!isWidgetKind(value.k) && !hasWidth && !letter) return null
  if (value.r !== undefined && (typeof value.r !== 'string' || value.r.length < 1 || value.r.length > REF_MAX)) return null
  const sizes = kindOf(value.k)
  const width = letter ? SIZE_WIDTH[letter] : hasWidth ? (value.w as number) : sizes.w[1]
  const hasHeight = typeof value.h === 'number' && Number.isFinite(value.h)
  const { w, h } = clampWidgetSize(value.k, width, hasHeight ? (value.h as number) : sizes.h[1])
  const widget: DashboardWidget = { ...value, i: value.i, k: value.k, s: sizeLetter(w), w, h }
  if (value.r === undefined) delete widget.r
  return widget
}

/** Cleans a stored widget list: the first widget of each id, at most 40. */
export function parseWidgets(value: unknown): DashboardWidget[] {
  if (!Array.isArray(value)) return []
  const out: DashboardWidget[] = []
  const seen = new Set<string>()
  for (const v of value) {
    if (out.length >= MAX_WIDGETS) break
    const w = readWidget(v)
    if (!w || seen.has(w.i)) continue
    seen.add(w.i)
    out.push(w)
  }
  return out
}

/** A widget as it is written: its other members, then the known ones in order. */
function writeWidget(w: DashboardWidget): Rec {
  const { i, k, s: _s, w: width, h, r, ...other } = w
  const out: Rec = { ...other, i, k, s: sizeLetter(width), w: width, h }
  if (r !== undefined) out.r = r
  return out
}

function layoutJson(widgets: DashboardWidget[]): string {
  return JSON.stringify({ w: widgets.map(writeWidget) })
}

export function fitsWidgetLimit(widgets: DashboardWidget[]): boolean {
  return widgets.length <= MAX_WIDGETS && layoutJson(widgets).length <= MAX_LAYOUT_CHARS
}

export function presetWidgets(preset: DashboardPreset): DashboardWidget[] {
  return (PRESET_ROWS[preset] ?? PRESET_ROWS.everyday).map(([i, k, w, h]) => ({ i, k, s: sizeLetter(w), w, h }))
}

/** The stored layout, or the everyday preset. */
export function dashboardWidgets(map: RegisterMap | undefined): DashboardWidget[] {
  const v = registerValue(map, 'layout')
  if (v !== null) {
    try {
      const parsed = JSON.parse(v)
      if (isObject(parsed) && Array.isArray(parsed.w)) return parseWidgets(parsed.w)
    } catch {
      /* a damaged layout reads as the default */
    }
  }
  return presetWidgets('everyday')
}

/** Stores a layout; the everyday preset is stored as null (the default). */
export function setDashboard(map: RegisterMap, widgets: DashboardWidget[]): RegisterMap {
  if (!fitsWidgetLimit(widgets)) return map
  const json = layoutJson(widgets)
  const v = json === layoutJson(presetWidgets('everyday')) ? null : json
  if (registerValue(map, 'layout') === v) return map
  return { ...map, layout: { v, at: nextStamp(map.layout?.at) } }
}

function randomWidgetId(used: Set<string>): string {
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789'
  for (;;) {
    const bytes = crypto.getRandomValues(new Uint8Array(6))
    const id = Array.from(bytes, (b) => alphabet[b % 36]).join('')
    if (!used.has(id)) return id
  }
}

export function addWidget(
  widgets: DashboardWidget[],
  kind: string,
  options: { id?: string; r?: string; at?: 'start' | 'end' } = {},
): DashboardWidget[] {
  const used = new Set(widgets.map((w) => w.i))
  const id = options.id && WIDGET_ID.test(options.id) && !used.has(options.id) ? options.id : randomWidgetId(used)
  const sizes = kindOf(kind)
  const widget: DashboardWidget = { i: id, k: kind, s: sizeLetter(sizes.w[1]), w: sizes.w[1], h: sizes.h[1] }
  if (options.r) widget.r = options.r.slice(0, REF_MAX)
  const next = options.at === 'start' ? [widget, ...widgets] : [...widgets, widget]
  return fitsWidgetLimit(next) ? next : widgets
}

export function removeWidget(widgets: DashboardWidget[], id: string): DashboardWidget[] {
  return widgets.filter((w) => w.i !== id)
}

export function moveWidget(widgets: DashboardWidget[], id: string, index: number): DashboardWidget[] {
  const from = widgets.findIndex((w) => w.i === id)
  if (from < 0) return widgets
  const rest = widgets.filter((w) => w.i !== id)
  rest.splice(clamp(Math.round(index), 0, rest.length), 0, widgets[from])
  return rest
}

export function resizeWidget(widgets: DashboardWidget[], id: string, width: number, height: number): DashboardWidget[] {
  return widgets.map((w) => {
    if (w.i !== id) return w
    const size = clampWidgetSize(w.k, width, height)
    return { ...w, ...size, s: sizeLetter(size.w) }
  })
}

export function setWidgetRefs(widgets: DashboardWidget[], id: string, reference: string): DashboardWidget[] {
  return widgets.map((w) => {
    if (w.i !== id) return w
    const next = { ...w }
    if (reference) next.r = reference.slice(0, REF_MAX)
    else delete next.r
    return next
  })
}

export interface PlacedWidget {
  id: string
  x: number
  y: number
  w: number
  h: number
}

class Grid {
  private cells = new Set<string>()
  constructor(readonly columns: number) {}
  free(x: number, y: number, w: number, h: number): boolean {
    if (x < 0 || y < 0 || x + w > this.columns) return false
    for (let dy = 0; dy < h; dy++) for (let dx = 0; dx < w; dx++) if (this.cells.has(`${x + dx},${y + dy}`)) return false
    return true
  }
  take(x: number, y: number, w: number, h: number, on = true): void {
    for (let dy = 0; dy < h; dy++)
      for (let dx = 0; dx < w; dx++) {
        const key = `${x + dx},${y + dy}`
        if (on) this.cells.add(key)
        else this.cells.delete(key)
      }
  }
}

/** First-fit placement on a grid of the given columns, sorted by row, then column. */
export function layoutWidgets(widgets: DashboardWidget[], columns: number): PlacedWidget[] {
  const cols = Math.max(1, Math.floor(columns))
  const grid = new Grid(cols)
  const out: PlacedWidget[] = []
  for (const widget of widgets) {
    const w = clamp(widget.w, 1, cols)
    const h = Math.max(1, widget.h)
    for (let y = 0, placed = false; !placed; y++) {
      for (let x = 0; x + w <= cols; x++) {
        if (grid.free(x, y, w, h)) {
          grid.take(x, y, w, h)
          out.push({ id: widget.i, x, y, w, h })
          placed = true
          break
        }
      }
    }
  }
  return out.sort((a, b) => a.y - b.y || a.x - b.x)
}

/** Fills gaps: each widget grows down, then right, then left, into free cells. */
export function compactLayout(placed: PlacedWidget[], columns: number): PlacedWidget[] {
  const grid = new Grid(Math.max(1, Math.floor(columns)))
  const out = placed.map((p) => ({ ...p }))
  for (const p of out) grid.take(p.x, p.y, p.w, p.h)
  const bottom = out.reduce((m, p) => Math.max(m, p.y + p.h), 0)
  for (const p of out) {
    while (p.y + p.h < bottom && grid.free(p.x, p.y + p.h, p.w, 1)) {
      grid.take(p.x, p.y + p.h, p.w, 1)
      p.h++
    }
  }
  for (const p of out) {
    while (grid.free(p.x + p.w, p.y, 1, p.h)) {
      grid.take(p.x + p.w, p.y, 1, p.h)
      p.w++
    }
  }
  for (const p of out) {
    while (grid.free(p.x - 1, p.y, 1, p.h)) {
      grid.take(p.x - 1, p.y, 1, p.h)
      p.x--
      p.w++
    }
  }
  return out
}
