// History versions of items: when an edit makes one, pushing it to the service (or keeping it
// in the local queue until it can go), listing an item's versions and restoring one.
import { base64ToBytes, bytesToBase64, bytesToHex, decryptNote, encryptNote, utf8ToBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { cachedSession, claimOf } from '@/account/serviceSession'
import { isDemo } from '@/lib/demo'
import { type NoteRecord, db } from '@/store/db'
import { nextUpdatedAt, userTrackers } from '@/store/notesRepo'
import { queuedVersionBodies, reviveQueuedBlobs } from './blobCleanup'
import { bumpBlobHoldEpoch, holdBlobRefs } from '@/store/blobRefs'
import { syncBlocked } from './syncPause'

const QUEUE_MAX = 200
const DEMO_VERSIONS_MAX = 50
const PAGE = 1_000
export const EDIT_GAP_MS = 300_000
export const VERSION_GAP_MS = 600_000
export const SHRINK_GAP_MS = 30_000
const PENDING_RETRY_MS = 30_000
const DROPPED_CODES = ['42501', '23503', '23514']
/** No session of the account to send with: transient, the version waits in the queue. */
export const NO_SESSION = 'no_session'

export const RESTORE_FAILED = 'billing:history.restoreFailed'
export const RESTORE_SNAPSHOT_FAILED = 'billing:history.restoreSnapshotFailed'
export const RESTORE_READ_ONLY = 'shell:noteOptionsMenu.readOnlyDescription'

/** What of an item a version keeps. */
export type VersionItem = Pick<NoteRecord, 'id' | 'title' | 'body' | 'tags'> &
  Partial<Pick<NoteRecord, 'trashed' | 'starred' | 'locked' | 'pinProtected' | 'type' | 'trackers' | 'syncedNonce'>>

export interface ListedVersion {
  id: string
  noteId: string
  createdAt: string
  title: string
  body: string
  tags: string[]
  login?: unknown
  trackers?: Record<string, unknown>
  bodyBytes: number
}

export type SaveVersionResult = { ok: true } | { ok: false; code: string; message: string }

const loginExtras = (item: VersionItem) => ((item.trackers as Record<string, unknown> | undefined)?.login ?? null) as unknown

/** The plaintext input of a version: no folder, archive flag or `editedAt`. */
function versionInput(item: VersionItem) {
  const input = {
    title: item.title,
    body: item.body,
    tags: item.tags,
    trashed: !!item.trashed,
    starred: !!item.starred,
    locked: !!item.locked,
    pinProtected: !!item.pinProtected,
    type: item.type,
    // The service's ciphertexts carry no associated data: the id inside catches a version
    // handed back under another item.
    id: item.id,
  }
  if (item.type === 'login') return { ...input, trackers: { login: loginExtras(item) } }
  if (item.type === 'journal') return { ...input, trackers: userTrackers(item.trackers) }
  return input
}

/** Lower-case hex SHA-256 of [title, body, tags] plus the login extras or the journal values. */
export async function versionHash(item: VersionItem): Promise<string> {
  const parts: unknown[] = [item.title, item.body, item.tags]
  if (item.type === 'login') parts.push(loginExtras(item))
  if (item.type === 'journal') parts.push(userTrackers(item.trackers))
  const digest = await crypto.subtle.digest('SHA-256', utf8ToBytes(JSON.stringify(parts)) as BufferSource)
  return bytesToHex(new Uint8Array(digest))
}

function withKeyCopy<T>(contentKey: Uint8Array, use: (key: Uint8Array) => T): T | null {
  const copy = contentKey.slice()
  try {
    return copy.every((b) => b === 0) ? null : use(copy)
  } finally {
    copy.fill(0)
  }
}

function encryptVersion(item: VersionItem, contentKey: Uint8Array): { ciphertext: string; nonce: string } | null {
  return withKeyCopy(contentKey, (key) => {
    const { ciphertext, nonce } = encryptNote(versionInput(item), key)
    return { ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce) }
  })
}

// Demo versions are ordered by their stamp: two in one millisecond still get distinct ones.
let lastDemoStamp = 0

async function saveDemoVersion(item: VersionItem): Promise<void> {
  lastDemoStamp = Math.max(Date.now(), lastDemoStamp + 1)
  const createdAt = new Date(lastDemoStamp).toISOString()
  await db.transaction('rw', db.demoVersions, async () => {
    await db.demoVersions.add({
      id: crypto.randomUUID(),
      noteId: item.id,
      createdAt,
      title: item.title,
      body: item.body,
      tags: item.tags,
      ...(item.type === 'login' ? { login: loginExtras(item) } : {}),
      ...(item.type === 'journal' ? { trackers: userTrackers(item.trackers) } : {}),
    })
    const rows = await db.demoVersions.where('noteId').equals(item.id).sortBy('createdAt')
    if (rows.length > DEMO_VERSIONS_MAX) await db.demoVersions.bulkDelete(rows.slice(0, rows.length - DEMO_VERSIONS_MAX).map((r) => r.id))
  })
}

/** Pushes one version now. */
export async function saveVersion(client: SupabaseClient, pubkey: string, contentKey: Uint8Array, item: VersionItem): Promise<SaveVersionResult> {
  if (isDemo()) {
    await saveDemoVersion(item)
    return { ok: true }
  }
  if (syncBlocked()) return { ok: false, code: 'below_version_floor', message: 'client below release floor' }
  const sealed = encryptVersion(item, contentKey)
  if (!sealed) return { ok: false, code: 'signed_out', message: 'encryption key cleared' }
  return insertVersion(client, pubkey, item.id, sealed, item.body)
}

/**
 * The access token of the account's session, or null while there is none (a refresh that keeps
 * failing, a sign-out, another account signed in). Without a session supabase-js sends a request
 * under the public key, which the service refuses as 42501 just as it refuses this account's
 * versions for good; so versions go out, and are read, only under this token, and a 42501 means
 * the account itself was refused.
 */
async function accountToken(client: SupabaseClient, pubkey: string): Promise<string | null> {
  const session = await cachedSession(client)
  return session && claimOf(session) === pubkey ? session.access_token : null
}

async function insertVersion(client: SupabaseClient, pubkey: string, noteId: string, sealed: { ciphertext: string; nonce: string }, body: string | null): Promise<SaveVersionResult> {
  const token = await accountToken(client, pubkey)
  if (!token) return { ok: false, code: NO_SESSION, message: 'no session of this account' }
  const { error } = await client
    .from('note_versions')
    .insert({ note_id: noteId, user_pubkey: pubkey, ...sealed })
    .setHeader('Authorization', `Bearer ${token}`)
  if (error) return { ok: false, code: error.code ?? '', message: error.message ?? '' }
  // The version shows its blobs again: any of them queued for deletion stay.
  if (body) await reviveQueuedBlobs({ client, pubkey }, body)
  return { ok: true }
}

/** Keeps a version locally (already encrypted) until it can be pushed. */
export async function queueVersion(item: VersionItem, contentKey: Uint8Array, hash: string): Promise<void> {
  if (isDemo()) return
  const sealed = encryptVersion(item, contentKey)
  if (!sealed) return
  await db.transaction('rw', db.versionQueue, async () => {
    if (await db.versionQueue.where('hash').equals(hash).count()) return
    await db.versionQueue.add({ noteId: item.id, hash, ...sealed, queuedAt: new Date().toISOString() })
    const count = await db.versionQueue.count()
    if (count > QUEUE_MAX) await db.versionQueue.bulkDelete((await db.versionQueue.orderBy('id').limit(count - QUEUE_MAX).primaryKeys()) as number[])
  })
}

export async function dropQueuedVersion(hash: string): Promise<void> {
  await db.versionQueue.where('hash').equals(hash).delete()
}

/** A queued version's body, to revive its blobs once it is pushed; null when it does not open. */
function queuedBody(row: { ciphertext: string; nonce: string }, contentKey: Uint8Array): string | null {
  return withKeyCopy(contentKey, (key) => {
    try {
      return decryptNote(base64ToBytes(row.ciphertext), base64ToBytes(row.nonce), key).body
    } catch {
      return null
    }
  })
}

/** Pushes the queued versions in order; the sync runner calls it after every good sync. */
export async function drainVersionQueue(client: SupabaseClient, pubkey: string, contentKey: Uint8Array): Promise<void> {
  if (isDemo() || syncBlocked()) return
  for (const row of await db.versionQueue.orderBy('id').toArray()) {
    const note = await db.notes.get(row.noteId)
    if (!note) {
      await db.versionQueue.delete(row.id!)
      continue
    }
    if (!note.syncedNonce) continue
    const body = queuedBody(row, contentKey)
    // A version that does not open here opens nowhere, and on the service it would stop every
    // reconciliation that reads the versions: it is dropped rather than sent.
    if (body === null && !contentKey.every((b) => b === 0)) {
      console.warn('[versions] a queued version does not open; dropped')
      await db.versionQueue.delete(row.id!)
      continue
    }
    const result = await insertVersion(client, pubkey, row.noteId, { ciphertext: row.ciphertext, nonce: row.nonce }, body)
    if (result.ok || DROPPED_CODES.includes(result.code)) {
      await db.versionQueue.delete(row.id!)
      // The queued copy of a pending version went: the edit hook does not send it again.
      const session = sessions.get(row.noteId)
      if (session?.pending?.hash === row.hash) {
        session.pending = null
        if (result.ok) session.lastHash = row.hash
      }
      continue
    }
    console.warn('[versions] drain stopped, kept for the next pass')
    return
  }
}

/** The versions of an item, newest first; versions that do not decrypt are left out. */
export async function listVersions(client: SupabaseClient, contentKey: Uint8Array, noteId: string): Promise<ListedVersion[]> {
  if (isDemo()) {
    const rows = await db.demoVersions.where('noteId').equals(noteId).toArray()
    return rows
      .sort((a, b) => b.createdAt.localeCompare(a.createdAt))
      .map((r) => ({ id: r.id, noteId, createdAt: r.createdAt, title: r.title, body: r.body, tags: r.tags, login: r.login, trackers: r.trackers as Record<string, unknown> | undefined, bodyBytes: utf8ToBytes(r.body).length }))
  }
  // Under the public key the service shows no versions at all: an empty list that would let
  // the blob clean-up delete pictures the versions still show. Without a session it fails.
  const token = (await cachedSession(client))?.access_token
  if (!token) throw new Error('note_versions list failed: no session')
  const out: ListedVersion[] = []
  for (let from = 0; ; from += PAGE) {
    const { data, error } = await client
      .from('note_versions')
      .select('id, note_id, created_at, ciphertext, nonce')
      .eq('note_id', noteId)
      .order('created_at', { ascending: false })
      .order('id', { ascending: false })
      .range(from, from + PAGE - 1)
      .setHeader('Authorization', `Bearer ${token}`)
    if (error) throw new Error(error.message || 'note_versions list failed')
    for (const row of data ?? []) {
      const plain = withKeyCopy(contentKey, (key) => {
        try {
          return decryptNote(base64ToBytes(row.ciphertext), base64ToBytes(row.nonce), key)
        } catch {
          return null
        }
      })
      if (!plain || (plain.id !== undefined && plain.id !== noteId)) continue
      const listed: ListedVersion = { id: row.id, noteId, createdAt: row.created_at, title: plain.title, body: plain.body, tags: plain.tags, bodyBytes: utf8ToBytes(plain.body).length }
      if (plain.type === 'login' && plain.trackers && 'login' in plain.trackers) listed.login = plain.trackers.login
      if (plain.type === 'journal' && plain.trackers) listed.trackers = plain.trackers
      out.push(listed)
    }
    if ((data ?? []).length < PAGE) return out
  }
}

/** The bodies of an item's versions, for the blob clean-up: those on the service and those still queued here. */
export async function versionBodies(client: SupabaseClient, contentKey: Uint8Array, noteId: string): Promise<string[]> {
  const pushed = (await listVersions(client, contentKey, noteId)).map((v) => v.body)
  return [...pushed, ...(await queuedVersionBodies({ contentKey }, { noteId }))]
}

// ---------------------------------------------------------------------------
// When an edit makes a version

interface EditingSession {
  lastEditAt: number
  lastVersionAt: number
  lastHash: string | null
  inFlight: Set<Promise<unknown>>
  pending: { item: VersionItem; at: number; hash: string } | null
}

const sessions = new Map<string, EditingSession>()

export interface VersionContext {
  client: SupabaseClient
  pubkey: string
  contentKey: Uint8Array
  /** The service refused versions for this account (42501). */
  onRefused?: () => void
}

const SHRINK_FROM = 200

/** Whether an edit at `now` takes a version of the item's state before it (and records the edit). */
export function takesVersion(before: VersionItem, after: VersionItem, now: number): boolean {
  const shrinks = before.body.length >= SHRINK_FROM && after.body.length * 2 < before.body.length
  let session = sessions.get(before.id)
  const take =
    !session ||
    now - session.lastEditAt >= EDIT_GAP_MS ||
    now - session.lastVersionAt >= VERSION_GAP_MS ||
    (shrinks && now - session.lastVersionAt >= SHRINK_GAP_MS)
  if (!session) {
    session = { lastEditAt: now, lastVersionAt: now, lastHash: null, inFlight: new Set(), pending: null }
    sessions.set(before.id, session)
  }
  session.lastEditAt = now
  if (take) session.lastVersionAt = now
  return take
}

/**
 * Offered every edit the store accepted (the edit hook calls it): takes a version of `before`
 * when the cadence says so, and pushes a pending version that waited long enough.
 */
export async function offerEdit(ctx: VersionContext, before: VersionItem, after: VersionItem, now = Date.now()): Promise<void> {
  const take = takesVersion(before, after, now)
  const session = sessions.get(before.id)!
  const pending = session.pending
  const pushes: Promise<unknown>[] = []
  if (pending && (take || now - pending.at >= PENDING_RETRY_MS)) pushes.push(track(session, keepVersion(ctx, pending.item, now)))
  if (take) pushes.push(track(session, keepVersion(ctx, before, now)))
  await Promise.all(pushes)
}

function track(session: EditingSession, push: Promise<unknown>): Promise<unknown> {
  session.inFlight.add(push)
  return push.finally(() => session.inFlight.delete(push))
}

/** Settles once the item's version pushes in flight are done (the blob clean-up waits for it). */
export function versionPushesSettled(noteId: string): Promise<unknown> {
  return Promise.allSettled([...(sessions.get(noteId)?.inFlight ?? [])])
}

/** Forgets the item's editing session (after a restore). */
export function restartVersionSession(noteId: string): void {
  sessions.delete(noteId)
}

const hasWords = (body: string) => /[\p{L}\p{N}]/u.test(body)

async function keepVersion(ctx: VersionContext, item: VersionItem, now: number): Promise<void> {
  if (!hasWords(item.body) && !(item.type === 'journal' && Object.keys(userTrackers(item.trackers)).length)) return
  const hash = await versionHash(item)
  if (!item.syncedNonce && !isDemo()) {
    await queueVersion(item, ctx.contentKey, hash)
    return
  }
  const session = sessions.get(item.id)
  if (session?.lastHash === hash) return
  const previous = session?.lastHash ?? null
  if (session) session.lastHash = hash
  const release = holdBlobRefs(item.body)
  try {
    const result = await saveVersion(ctx.client, ctx.pubkey, ctx.contentKey, item)
    if (result.ok) {
      bumpBlobHoldEpoch()
      await dropQueuedVersion(hash)
      if (session) session.pending = null
      return
    }
    if (session) session.lastHash = previous
    if (result.code === '42501') {
      if (session) session.pending = null
      ctx.onRefused?.()
      return
    }
    await queueVersion(item, ctx.contentKey, hash)
    if (session) session.pending = { item, at: now, hash }
  } finally {
    release()
  }
}

// ---------------------------------------------------------------------------
// Restore

export type RestoreResult = { ok: true; changed: boolean } | { ok: false; error: string }

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null)

function restoredTrackers(item: NoteRecord, version: ListedVersion): Record<string, unknown> | undefined {
  if (item.type === 'login' && version.login !== undefined) return { ...(item.trackers ?? {}), login: version.login }
  if (item.type === 'journal' && version.trackers) return { ...(item.trackers ?? {}), ...userTrackers(version.trackers) }
  return item.trackers
}

/**
 * Brings a version back: the current state is kept as a version first, then the item is
 * written only if it is still what was read (another device may have changed it meanwhile).
 */
export async function restoreVersion(ctx: VersionContext, noteId: string, version: ListedVersion): Promise<RestoreResult> {
  const current = await db.notes.get(noteId)
  if (!current || current.deleted) return { ok: false, error: RESTORE_FAILED }
  if (current.locked) return { ok: false, error: RESTORE_READ_ONLY }
  const restored: NoteRecord = { ...current, title: version.title, body: version.body, tags: version.tags, trackers: restoredTrackers(current, version) }
  const hash = await versionHash(restored)
  if (hash === (await versionHash(current))) return { ok: true, changed: false }
  const snapshot = await saveVersion(ctx.client, ctx.pubkey, ctx.contentKey, current)
  if (!snapshot.ok) return { ok: false, error: RESTORE_SNAPSHOT_FAILED }
  bumpBlobHoldEpoch()
  const written = await db.transaction('rw', db.notes, async () => {
    const stored = await db.notes.get(noteId)
    if (
      !stored ||
      stored.deleted ||
      stored.title !== current.title ||
      stored.body !== current.body ||
      !sameJson(stored.tags, current.tags) ||
      !sameJson(stored.trackers?.login, current.trackers?.login) ||
      (current.type === 'journal' && !sameJson(userTrackers(stored.trackers), userTrackers(current.trackers)))
    )
      return false
    await db.notes.put({ ...restored, updatedAt: nextUpdatedAt(stored.updatedAt), dirty: 1 })
    return true
  })
  if (!written) return { ok: false, error: RESTORE_FAILED }
  restartVersionSession(noteId)
  return { ok: true, changed: true }
}
