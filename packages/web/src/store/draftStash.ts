// The draft stash: text typed but not yet saved, written synchronously into one
// localStorage slot when the page is hidden or unloaded, and applied to its note
// on the next start unless the note has moved on. Everything on the keep path is
// synchronous (page-hide handlers cannot wait), hence noble's SHA-256 and the
// synchronous AEAD rather than WebCrypto. A draft held back for a later start lives
// in the database: another window may read localStorage as it was a moment ago, and
// would then remove a kept draft it never saw.
import { base64ToBytes, bytesToBase64, bytesToHex, decryptJsonAad, encryptJsonAad, utf8ToBytes } from '@marrowleaf/crypto'
import { sha256 } from '@noble/hashes/sha2.js'
import { isDemo } from '@/lib/demo'
import { db } from '@/store/db'
import { localDataKey, SEAL_AAD_PREFIX, sealingEnabled } from '@/store/localSeal'
import { cyrb53 } from '@/store/noteMerge'
import { getNote, patchNote, type NoteRecord } from '@/store/notesRepo'

export const STASH_KEY = 'marrowleaf.flushStash'
/** The key-value row of the kept draft: its record's JSON. */
export const KEPT_ROW = 'marrowleaf.flushStash.kept'
/** Where earlier versions kept it, in localStorage; moved into the database by the next recovery. */
export const LEGACY_KEPT_KEY = 'marrowleaf.flushStash.kept'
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

function hasLocalKey(): boolean {
  const key = localDataKey()
  key?.fill(0)
  return key !== null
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


/** Removes the stash when this page wrote it for the note, at or before keep number `upTo`. */
export function dropOwnDraft(noteId: string, upTo: number): void {
  dropWhere((r) => r.noteId === noteId && r.tab === TAB && typeof r.seq === 'number' && r.seq <= upTo)
}

/** No local key to open a sealed record with: it is kept as it is, for a start that has one. */
const NO_KEY = 'no-key'

/** [text] or [text, hash], null when the record cannot be opened (dropped), or `NO_KEY`. */
function openRecord(record: StashRecord): [string] | [string, string] | typeof NO_KEY | null {
  if ('body' in record) return typeof record.body === 'string' ? [record.body] : null
  const v = record.v
  if ((v !== 2 && v !== 3 && v !== 4) || typeof record.sealed !== 'string') return null
  try {
    const opened = withKey((key) => unseal(record.sealed, key, aadOf(AAD_BY_VERSION[v], record.noteId)))
    if (opened === null) return NO_KEY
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
 * Marks of records, a digest of their JSON, remembered in the database: it is read as it is by
 * every window, while localStorage may show another window a slot as it was a moment ago, for a
 * little while after the recovery lock passed to it.
 * - copies made: the drafts already kept as "(conflict)" copies, so none is copied twice;
 * - settled: the localStorage records (the stash, an earlier version's kept slot) whose verdict
 *   is stored, so a window still shown them neither decides them again nor removes the slot,
 *   which by then may hold a newer draft.
 */
const COPIES_MADE_KEY = 'marrowleaf.flushStash.copiesMade'
const SETTLED_KEY = 'marrowleaf.flushStash.settled'
const MARKS_KEPT = 16

const markOf = (raw: string) => bytesToHex(sha256(utf8ToBytes(raw))).slice(0, 32)
const copyMark = (record: StashRecord) => markOf(JSON.stringify(record))

/** The marks of the row; read inside a transaction of the caller. */
async function marksIn(key: string): Promise<string[]> {
  const value = (await db.kv.get(key))?.value
  return Array.isArray(value) ? value.filter((m): m is string => typeof m === 'string') : []
}

/** Adds marks to the row; inside a read-write transaction of the caller. */
async function addMarks(key: string, marks: string[]): Promise<void> {
  const fresh = new Set(marks)
  await db.kv.put({ key, value: [...(await marksIn(key)).filter((m) => !fresh.has(m)), ...fresh].slice(-MARKS_KEPT) })
}

async function copyMade(mark: string): Promise<boolean> {
  try {
    return (await db.transaction('r', db.kv, () => marksIn(COPIES_MADE_KEY))).includes(mark)
  } catch {
    // Without the list a copy may be made twice, which loses nothing.
    return false
  }
}

async function noteCopyMade(mark: string): Promise<void> {
  try {
    await db.transaction('rw', db.kv, () => addMarks(COPIES_MADE_KEY, [mark]))
  } catch {
    console.warn('seal:stash-copy-mark-lost')
  }
}

type Verdict = { applied: true } | { applied: false; keep: StashRecord | null }

async function decide(record: StashRecord | null, makeCopy: MakeCopy): Promise<Verdict> {
  const dropped: Verdict = { applied: false, keep: null }
  if (!record) return dropped
  const opened = openRecord(record)
  if (opened === NO_KEY) return { applied: false, keep: record }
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

const recoveryLocks = () => (typeof navigator !== 'undefined' ? navigator.locks : undefined)

/** Runs `work` in the recovery's turn: the Web Lock shared by every window, else this page's own queue. */
function inRecoveryTurn<T>(locks: LockManager | undefined, signal: AbortSignal, work: () => Promise<T>): Promise<T> {
  // Promise.resolve flattens the lock's promise of the callback's promise for the type checker.
  if (locks) return Promise.resolve(locks.request(RECOVER_LOCK, { signal }, work))
  const mine = recovering.then(work)
  recovering = mine.catch(() => {})
  return mine
}

/**
 * Applies or keeps the stored drafts; true when at least one was written into its note. One page
 * at a time: two windows starting together would otherwise both read the kept slot and each
 * apply it (two "(conflict)" copies); the page that waits reads the slots as the first left them.
 * A page that gives up waiting leaves the slots alone (the holder still settles them, or the next
 * start does); one whose own recovery is slow lets it finish in the background, still holding
 * the lock. A start with nothing stashed or kept takes no lock.
 */
export async function recoverDrafts(makeCopy: MakeCopy): Promise<boolean> {
  if (isDemo()) return false
  let gaveUp = false
  const abort = new AbortController()
  const run = () => (gaveUp ? Promise.resolve(false) : recoverSlots(makeCopy))
  const locks = recoveryLocks()
  // The look whether there is anything to do reads the database, which an upgrade elsewhere may
  // hold: it is inside the bounded wait too.
  const work = (async () => {
    if ((await nothingToRecover(locks)) || gaveUp) return false
    return inRecoveryTurn(locks, abort.signal, run)
  })()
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

/**
 * Removes every kept draft and what recovery remembers of them (the device goes to another
 * account). The rows go in the recovery's turn: a recovery under way, here or in another window,
 * would store its verdict after them and so keep the last account's draft. A turn that does not
 * come in the bounded wait (a frozen window holds it) is not waited for longer.
 */
export async function clearDrafts(): Promise<void> {
  removeSlot(STASH_KEY)
  removeSlot(LEGACY_KEPT_KEY)
  const remove = () => db.kv.bulkDelete([KEPT_ROW, SETTLED_KEY, COPIES_MADE_KEY])
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(), RECOVER_WAIT_MS)
  let granted = false
  try {
    await inRecoveryTurn(recoveryLocks(), abort.signal, () => {
      granted = true
      return remove()
    })
  } catch (e) {
    if (granted) throw e
    await remove()
  } finally {
    clearTimeout(timer)
  }
}

/**
 * Whether there is plainly nothing to do: no slot in localStorage, no kept row, and no recovery
 * under way elsewhere (it may be writing into notes this start is about to read; another window
 * may not show this one the stash it took yet). A recovery removes the stash only after its
 * verdicts are stored, so a page that finds none of these has nothing to wait for; a slot it is
 * still shown after its removal only costs it the lock.
 */
async function nothingToRecover(locks: LockManager | undefined): Promise<boolean> {
  if (readSlot(STASH_KEY) !== null || readSlot(LEGACY_KEPT_KEY) !== null) return false
  try {
    if ((await db.kv.get(KEPT_ROW)) !== undefined) return false
    // Asked last: a recovery that began after the reads above is a start like any other.
    const { held = [], pending = [] } = (await locks?.query?.()) ?? {}
    return ![...held, ...pending].some((lock) => lock.name === RECOVER_LOCK)
  } catch {
    return false
  }
}

const rawOf = (value: unknown) => (typeof value === 'string' ? value : null)

/**
 * One recovery, inside the lock. The kept row is read and written in transactions of its own
 * (a draft's decision waits on the notes and on the copy, which no transaction may span); the
 * lock keeps other recoveries out in between, and the write still checks that the row is as it
 * was read. The localStorage slots are removed only once that write stored their verdicts: a
 * failing database loses nothing.
 */
async function recoverSlots(makeCopy: MakeCopy): Promise<boolean> {
  // Without the local key no sealed draft opens, and none could be sealed to be kept: every
  // slot stays as it is until a start that has the key.
  if (sealingEnabled() && !hasLocalKey()) {
    console.warn('seal:stash-recovery-no-key')
    return false
  }
  const stashRaw = readSlot(STASH_KEY)
  const legacyRaw = readSlot(LEGACY_KEPT_KEY)
  const { keptRaw, settled } = await db.transaction('r', db.kv, async () => ({
    keptRaw: rawOf((await db.kv.get(KEPT_ROW))?.value),
    settled: await marksIn(SETTLED_KEY),
  }))
  // A slot another recovery settled is shown here as it was before that one removed it.
  const unsettled = (raw: string | null) => (raw !== null && !settled.includes(markOf(raw)) ? raw : null)
  const slots = [unsettled(stashRaw), keptRaw, unsettled(legacyRaw)]
  let applied = false
  let keep: StashRecord | null = null
  for (const raw of slots) {
    if (raw === null) continue
    let verdict: Verdict
    try {
      verdict = await decide(parseRecord(raw), makeCopy)
    } catch {
      // A repository failure leaves the record as it was.
      verdict = { applied: false, keep: parseRecord(raw) }
    }
    if (verdict.applied) applied = true
    else if (verdict.keep) {
      if (keep) console.warn('seal:stash-kept-replaced')
      else keep = verdict.keep
    }
  }
  const form = keep ? asKept(keep) : null
  if (keep && !form) {
    // Sealing is on and there is no key to seal it with: every slot stays for a start that has one.
    console.warn('seal:stash-kept-lost')
    return applied
  }
  const formRaw = form ? JSON.stringify(form) : null
  const moved = [slots[0], slots[2]].filter((raw): raw is string => raw !== null)
  let stored = false
  try {
    stored = await db.transaction('rw', db.kv, async () => {
      const current = await db.kv.get(KEPT_ROW)
      // Only a start without Web Locks, or a device given to another account, changes it meanwhile.
      if (rawOf(current?.value) !== keptRaw) return false
      if (formRaw === null) {
        if (current) await db.kv.delete(KEPT_ROW)
      } else if (formRaw !== keptRaw) await db.kv.put({ key: KEPT_ROW, value: formRaw })
      if (moved.length) await addMarks(SETTLED_KEY, moved.map(markOf))
      return true
    })
  } catch {
    stored = false
  }
  if (!stored) {
    // The slots stay for the next start, which finds what was applied meanwhile already applied.
    console.warn('seal:stash-kept-lost')
    return applied
  }
  // Removed only while they still hold what was read: a page may have stashed a newer draft since.
  if (stashRaw !== null && slots[0] !== null && readSlot(STASH_KEY) === stashRaw) removeSlot(STASH_KEY)
  if (legacyRaw !== null && slots[2] !== null && readSlot(LEGACY_KEPT_KEY) === legacyRaw) removeSlot(LEGACY_KEPT_KEY)
  return applied
}
