// The draft stash: text typed but not yet saved, written synchronously into one
// localStorage slot when the page is hidden or unloaded, and applied to its note
// on the next start unless the note has moved on. Everything on the keep path is
// synchronous (page-hide handlers cannot wait), hence noble's SHA-256 and the
// synchronous AEAD rather than WebCrypto.
import { base64ToBytes, bytesToBase64, bytesToHex, decryptJsonAad, encryptJsonAad, utf8ToBytes } from '@marrowleaf/crypto'
import { sha256 } from '@noble/hashes/sha2.js'
import { isDemo } from '@/lib/demo'
import { kvGet, kvSet } from '@/store/db'
import { localDataKey, SEAL_AAD_PREFIX, sealingEnabled } from '@/store/localSeal'
import { cyrb53 } from '@/store/noteMerge'
import { getNote, patchNote, type NoteRecord } from '@/store/notesRepo'

export const STASH_KEY = 'marrowleaf.flushStash'
export const KEPT_KEY = 'marrowleaf.flushStash.kept'
export const MAX_DRAFT_CHARS = 2_000_000

type Aad = 'stash' | 'stash-based' | 'stash-kept'

interface PlainRecord {
  noteId: string
  body: string
  at: string
  tab?: string
  seq?: number
}
interface SealedRecord {
  v: 2 | 3 | 4
  noteId: string
  sealed: string
  at: string
  tab?: string
  seq?: number
}
type StashRecord = PlainRecord | SealedRecord

export type MakeCopy = (row: NoteRecord, text: string) => Promise<boolean>

// The page instance: made once per load, so other pages' drafts are told apart.
const TAB = Math.random().toString(36).slice(2, 10)
let seq = 0
let resolver: ((noteId: string) => string | null | undefined) | null = null

const aadOf = (kind: Aad, noteId: string) => `${SEAL_AAD_PREFIX}:${kind}:${noteId}`
const AAD_BY_VERSION: Record<2 | 3 | 4, Aad> = { 2: 'stash', 3: 'stash-kept', 4: 'stash-based' }

/** The base hash of a body: its length and its cyrb53 hash. */
export function baseHash(body: string): string {
  return `${body.length}:${cyrb53(body, 0)}`
}

/** The first 16 bytes of the SHA-256 of the body's UTF-8, in hex. */
export function bodyDigest(body: string): string {
  return bytesToHex(sha256(utf8ToBytes(body)).subarray(0, 16))
}

function seal(value: unknown, key: Uint8Array, aad: string): string {
  const { nonce, ciphertext } = encryptJsonAad(value, key, aad)
  return `${bytesToBase64(nonce)}:${bytesToBase64(ciphertext)}`
}

function unseal(sealed: string, key: Uint8Array, aad: string): unknown {
  const [n, ct, extra] = sealed.split(':')
  if (!n || !ct || extra !== undefined) throw new Error('not a sealed value')
  return decryptJsonAad(base64ToBytes(ct), base64ToBytes(n), key, aad)
}

function withKey<T>(use: (key: Uint8Array) => T): T | null {
  const key = localDataKey()
  if (!key) return null
  try {
    return use(key)
  } finally {
    key.fill(0)
  }
}

function writeSlot(name: string, record: StashRecord): boolean {
  try {
    localStorage.setItem(name, JSON.stringify(record))
    return true
  } catch {
    return false
  }
}

function readSlot(name: string): string | null {
  try {
    return localStorage.getItem(name)
  } catch {
    return null
  }
}

function removeSlot(name: string): void {
  try {
    localStorage.removeItem(name)
  } catch {
    // Nothing to do: the slot is overwritten by the next keep.
  }
}

function parseRecord(raw: string | null): StashRecord | null {
  if (!raw) return null
  try {
    const value: unknown = JSON.parse(raw)
    if (!value || typeof value !== 'object' || Array.isArray(value)) return null
    const r = value as Record<string, unknown>
    // `at` becomes the note's edit time: one that is not a time would sort and group the note wrongly.
    if (typeof r.noteId !== 'string' || !r.noteId || typeof r.at !== 'string' || !Number.isFinite(Date.parse(r.at))) return null
    return r as unknown as StashRecord
  } catch {
    return null
  }
}

/** The function giving, for a note, the body its open editor started from. */
export function setDraftResolver(fn: ((noteId: string) => string | null | undefined) | null): void {
  resolver = fn
}

/** The `seq` of this page's last keep (0 before any). */
export function draftSeq(): number {
  return seq
}

/** Writes the stash for the note. Synchronous; never throws. */
export function keepDraft(noteId: string, text: string): void {
  try {
    if (isDemo() || text.length > MAX_DRAFT_CHARS) return
    const at = new Date().toISOString()
    const own = { tab: TAB, seq: ++seq }
    if (!sealingEnabled()) {
      writeSlot(STASH_KEY, { noteId, body: text, at, ...own })
      return
    }
    let base: string | null | undefined = null
    try {
      base = resolver?.(noteId)
    } catch {
      base = null
    }
    const record = withKey<SealedRecord>((key) =>
      typeof base === 'string'
        ? { v: 4, noteId, sealed: seal([text, baseHash(base)], key, aadOf('stash-based', noteId)), at, ...own }
        : { v: 2, noteId, sealed: seal(text, key, aadOf('stash', noteId)), at, ...own },
    )
    if (!record) {
      console.warn('seal:stash-skipped-no-key')
      return
    }
    writeSlot(STASH_KEY, record)
  } catch {
    // A draft that cannot be kept is simply not kept.
  }
}

function dropWhere(test: (r: StashRecord) => boolean): void {
  const record = parseRecord(readSlot(STASH_KEY))
  if (record && test(record)) removeSlot(STASH_KEY)
}

/** Removes the stash when it belongs to the note. */
export function dropDraft(noteId: string): void {
  dropWhere((r) => r.noteId === noteId)
}

/** Removes every kept draft (the device goes to another account). */
export function clearDrafts(): void {
  removeSlot(STASH_KEY)
  removeSlot(KEPT_KEY)
}

/** Removes the stash when this page wrote it for the note, at or before keep number `upTo`. */
export function dropOwnDraft(noteId: string, upTo: number): void {
  dropWhere((r) => r.noteId === noteId && r.tab === TAB && typeof r.seq === 'number' && r.seq <= upTo)
}

/** [text] or [text, hash], or null when the record cannot be opened (dropped). */
function openRecord(record: StashRecord): [string] | [string, string] | null {
  if ('body' in record) return typeof record.body === 'string' ? [record.body] : null
  const v = record.v
  if ((v !== 2 && v !== 3 && v !== 4) || typeof record.sealed !== 'string') return null
  try {
    const opened = withKey((key) => unseal(record.sealed, key, aadOf(AAD_BY_VERSION[v], record.noteId)))
    if (opened === null) return null
    if (v === 2) return typeof opened === 'string' ? [opened] : null
    if (Array.isArray(opened) && typeof opened[0] === 'string' && typeof opened[1] === 'string') return [opened[0], opened[1]]
  } catch {
    // Opening failed: logged below.
  }
  console.warn('seal:stash-open-failed')
  return null
}

/** A version 3 record of the text against the stored body, or null without a local key. */
function keptRecord(noteId: string, text: string, storedBody: string, at: string): SealedRecord | null {
  return withKey((key) => ({ v: 3, noteId, sealed: seal([text, bodyDigest(storedBody)], key, aadOf('stash-kept', noteId)), at }))
}

/** A record kept as it was; a plain one is sealed first while sealing is on, never written in the clear. */
function asKept(record: StashRecord): StashRecord | null {
  if (!('body' in record) || !sealingEnabled()) return record
  const { noteId, body, at } = record
  return withKey((key) => ({ v: 2, noteId, sealed: seal(body, key, aadOf('stash', noteId)), at }))
}

const atOrAfter = (a: string | undefined, b: string) => {
  const ta = Date.parse(a ?? '')
  const tb = Date.parse(b)
  return Number.isFinite(ta) && Number.isFinite(tb) && ta >= tb
}

/**
 * The drafts already kept as "(conflict)" copies, by a digest of their record. The slots are in
 * localStorage, which another window may still show as it was for a moment after the recovery
 * lock passes to it; the database is read as it is, so a copy is never made twice.
 */
const COPIES_MADE_KEY = 'marrowleaf.flushStash.copiesMade'
const COPIES_MADE_KEPT = 16

const copyMark = (record: StashRecord) => bytesToHex(sha256(utf8ToBytes(JSON.stringify(record)))).slice(0, 32)

async function copiesMade(): Promise<string[]> {
  const value = await kvGet<unknown>(COPIES_MADE_KEY)
  return Array.isArray(value) ? value.filter((m): m is string => typeof m === 'string') : []
}

async function copyMade(mark: string): Promise<boolean> {
  try {
    return (await copiesMade()).includes(mark)
  } catch {
    // Without the list a copy may be made twice, which loses nothing.
    return false
  }
}

async function noteCopyMade(mark: string): Promise<void> {
  try {
    await kvSet(COPIES_MADE_KEY, [...(await copiesMade()).filter((m) => m !== mark), mark].slice(-COPIES_MADE_KEPT))
  } catch {
    console.warn('seal:stash-copy-mark-lost')
  }
}

type Verdict = { applied: true } | { applied: false; keep: StashRecord | null }

async function decide(record: StashRecord | null, makeCopy: MakeCopy): Promise<Verdict> {
  const dropped: Verdict = { applied: false, keep: null }
  if (!record) return dropped
  const opened = openRecord(record)
  if (!opened) return dropped
  const [text, hash] = opened
  const { noteId, at } = record

  if ('v' in record && record.v === 4) {
    let verdict: 'same' | 'write' | 'newer' | 'moved' | null = null
    let row: NoteRecord | null = null
    const written = await patchNote(
      noteId,
      (current) => {
        row = current
        if (current.deleted === 1 || current.body === text) verdict = 'same'
        else if (baseHash(current.body ?? '') === hash) verdict = 'write'
        else verdict = atOrAfter(current.updatedAt, at) ? 'newer' : 'moved'
        return verdict === 'write' ? { body: text } : null
      },
      { editedAt: at },
    )
    if (verdict === 'write' && written) return { applied: true }
    if (!row || verdict === null || verdict === 'same' || verdict === 'newer') return dropped
    if (verdict === 'moved') {
      const mark = copyMark(record)
      if (await copyMade(mark)) {
        console.warn('seal:stash-copy-made-before')
        return dropped
      }
      console.warn('seal:stash-kept-as-copy')
      let copied = false
      try {
        copied = await makeCopy(row, text)
      } catch {
        copied = false
      }
      if (copied) await noteCopyMade(mark)
      return copied ? dropped : { applied: false, keep: record }
    }
    // The write was refused (a locked note, say): hold it against the body that stays.
    return { applied: false, keep: keptRecord(noteId, text, (row as NoteRecord).body ?? '', at) ?? record }
  }

  const row = await getNote(noteId)
  if (!row || row.deleted === 1 || row.body === text) return dropped
  if (hash === undefined) {
    if (atOrAfter(row.updatedAt, at)) return dropped
  } else if (bodyDigest(row.body ?? '') !== hash) {
    console.warn('seal:stash-superseded')
    return dropped
  }
  let changed = false
  const written = await patchNote(
    noteId,
    (current) => {
      if (current.body !== row.body || current.updatedAt !== row.updatedAt) {
        changed = true
        return null
      }
      return { body: text }
    },
    { editedAt: at },
  )
  if (written) return { applied: true }
  if (changed) return { applied: false, keep: record }
  const kept = 'v' in record && record.v === 3 ? record : keptRecord(noteId, text, row.body ?? '', at)
  return { applied: false, keep: kept ?? record }
}

/** The lock the pages of the origin take in turn to recover, so no slot is applied twice. */
export const RECOVER_LOCK = 'ml-draft-recovery'
/**
 * How long a start waits for recovery before reading the notes without it: a window holding the
 * lock may be frozen, or its copy may never settle, and the first read must not wait forever.
 */
export const RECOVER_WAIT_MS = 5000
// Without Web Locks, the calls of this page still take turns.
let recovering: Promise<unknown> = Promise.resolve()

/**
 * Applies or keeps the stored drafts; true when at least one was written into its note. One page
 * at a time: two windows starting together would otherwise both read the kept slot and each
 * apply it (two "(conflict)" copies); the page that waits reads the slots as the first left them.
 * A page that gives up waiting leaves the slots alone (the holder still settles them, or the next
 * start does); one whose own recovery is slow lets it finish in the background, still holding
 * the lock.
 */
export async function recoverDrafts(makeCopy: MakeCopy): Promise<boolean> {
  if (isDemo()) return false
  let gaveUp = false
  const abort = new AbortController()
  const run = () => (gaveUp ? Promise.resolve(false) : recoverSlots(makeCopy))
  const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined
  let work: Promise<boolean>
  // Promise.resolve flattens the lock's promise of the callback's promise for the type checker.
  if (locks) work = Promise.resolve(locks.request(RECOVER_LOCK, { signal: abort.signal }, run))
  else {
    work = recovering.then(run)
    recovering = work.catch(() => {})
  }
  let timer: ReturnType<typeof setTimeout> | undefined
  const late = new Promise<false>((resolve) => {
    timer = setTimeout(() => {
      gaveUp = true
      // Leaves the queue if the lock is not held yet; a granted lock is not affected.
      abort.abort()
      console.warn('seal:stash-recovery-timeout')
      resolve(false)
    }, RECOVER_WAIT_MS)
  })
  try {
    return await Promise.race([work, late])
  } finally {
    clearTimeout(timer)
  }
}

async function recoverSlots(makeCopy: MakeCopy): Promise<boolean> {
  const stashRaw = readSlot(STASH_KEY)
  removeSlot(STASH_KEY)
  const keptRaw = readSlot(KEPT_KEY)
  let applied = false
  let keep: StashRecord | null = null
  for (const raw of [stashRaw, keptRaw]) {
    let verdict: Verdict
    try {
      verdict = await decide(parseRecord(raw), makeCopy)
    } catch {
      // A repository failure leaves the record as it was.
      const record = parseRecord(raw)
      verdict = { applied: false, keep: record }
    }
    if (verdict.applied) applied = true
    else if (verdict.keep) {
      if (keep) console.warn('seal:stash-kept-replaced')
      else keep = verdict.keep
    }
  }
  const form = keep ? asKept(keep) : null
  if (keep && !form) console.warn('seal:stash-kept-lost')
  else if (!form) removeSlot(KEPT_KEY)
  else if (JSON.stringify(form) !== keptRaw && !writeSlot(KEPT_KEY, form)) console.warn('seal:stash-kept-lost')
  return applied
}
