// Sealing at rest: a Dexie middleware that encrypts the content of rows with the
// local data key when they are written and opens them when they are read, so the
// rest of the front end only ever sees plain rows. Everything here runs
// synchronously inside the caller's transaction (no awaited WebCrypto), so a
// read-then-write transaction is never committed early.
import type { DBCore, DBCoreCursor, DBCoreMutateRequest, DBCoreTable, DBCoreTableSchema, Middleware } from 'dexie'
import {
  base64ToBytes,
  bytesToBase64,
  decryptBytesAad,
  decryptJsonAad,
  encryptBytesAad,
  encryptJsonAad,
  isBytes,
} from '@marrowleaf/crypto'

export const SEAL_AAD_PREFIX = 'ml-local-v1'

/** {n, ct}: the nonce and the ciphertext with its tag; Base64 in JSON mode, raw bytes in bytes mode. */
export interface SealedEnvelope<T = string> {
  n: T
  ct: T
}

export interface SealTableSpec {
  table: string
  tag: string
  /** The inline primary key. */
  keyPath: string
  mode: 'json' | 'bytes'
  /** Content fields sealed in `sealed` (JSON mode), or `data` (bytes mode). */
  content: readonly string[]
  /** Notes only: changed rows are stored with `dirty` 2. */
  dirtyFence?: boolean
  /** Notes only: `syncBase`, stored as `syncBaseSealed`. */
  sideField?: string
  /** Attachment cache only: `meta`, stored as `metaSealed`. */
  metaField?: string
}

export const SEAL_TABLE_SPECS: Record<string, SealTableSpec> = {
  notes: {
    table: 'notes',
    tag: 'notes',
    keyPath: 'id',
    mode: 'json',
    content: ['title', 'body', 'tags', 'trackers'],
    dirtyFence: true,
    sideField: 'syncBase',
  },
  editorDocCache: { table: 'editorDocCache', tag: 'editorDocCache', keyPath: 'noteId', mode: 'json', content: ['body', 'json'] },
  imageCache: { table: 'imageCache', tag: 'img', keyPath: 'id', mode: 'bytes', content: ['data'] },
  attachmentCache: { table: 'attachmentCache', tag: 'att', keyPath: 'id', mode: 'bytes', content: ['data'], metaField: 'meta' },
}

// ---------------------------------------------------------------------------
// Errors

export class LocalSealKeyMissing extends Error {
  constructor() {
    super('sealed row read with no local data key registered')
    this.name = 'LocalSealKeyMissing'
  }
}

export class LocalSealReadError extends Error {
  readonly table: string
  readonly key: string
  constructor(table: string, key: string, cause?: unknown) {
    super(`sealed row failed to open: ${table}/${key}`, { cause })
    this.name = 'LocalSealReadError'
    this.table = table
    this.key = key
  }
}

// ---------------------------------------------------------------------------
// The local data key: held in page memory only, never stored.

let localKey: Uint8Array | null = null
const keyClearedListeners = new Set<() => void>()

function isZeroKey(key: Uint8Array): boolean {
  for (let i = 0; i < key.length; i++) if (key[i] !== 0) return false
  return true
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

export function setLocalDataKey(key: Uint8Array): void {
  if (!(key instanceof Uint8Array) || key.length !== 32) throw new Error('local data key must be 32 bytes')
  // Envelopes in the open cache were made under the old key; reusing one under
  // a new key would store a row that nobody can open.
  if (localKey && !sameBytes(localKey, key)) openCache.clear()
  if (localKey) localKey.fill(0)
  localKey = isZeroKey(key) ? null : key.slice()
}

/** A copy of the key (the caller overwrites it after use), or null. */
export function localDataKey(): Uint8Array | null {
  return localKey ? localKey.slice() : null
}

export function clearLocalKey(): void {
  if (localKey) localKey.fill(0)
  localKey = null
  openCache.clear()
  for (const listener of [...keyClearedListeners]) {
    try {
      listener()
    } catch (err) {
      console.error('[seal] key-cleared listener failed', err)
    }
  }
}

/** Subscribe to the key being cleared; returns the unsubscribe function. */
export function onLocalKeyCleared(listener: () => void): () => void {
  keyClearedListeners.add(listener)
  return () => keyClearedListeners.delete(listener)
}

function requireKey(): Uint8Array {
  const key = localDataKey()
  if (!key) throw new LocalSealKeyMissing()
  return key
}

// ---------------------------------------------------------------------------
// Writing sealed rows is switched on by the boot; reading works either way.

let sealing = false

export function setSealingEnabled(on: boolean): void {
  sealing = on
}

export function sealingEnabled(): boolean {
  return sealing
}

// ---------------------------------------------------------------------------
// Open cache: spares repeated decryption of unchanged rows. Its budget counts
// Base64 ciphertext characters; an entry that does not fit is not cached.

const OPEN_CACHE_BUDGET = 50_331_648

interface CacheEntry {
  n: string
  ct: string
  content: Record<string, unknown>
  /** Canonical JSON of the content, to tell an unchanged rewrite; made on the first rewrite, not on every read. */
  canon?: string
}

class OpenCache {
  private entries = new Map<string, CacheEntry>()
  private used = 0

  get(id: string): CacheEntry | undefined {
    return this.entries.get(id)
  }

  put(id: string, entry: CacheEntry): void {
    this.remove(id)
    if (this.used + entry.ct.length > OPEN_CACHE_BUDGET) return
    this.entries.set(id, entry)
    this.used += entry.ct.length
  }

  remove(id: string): void {
    const old = this.entries.get(id)
    if (!old) return
    this.entries.delete(id)
    this.used -= old.ct.length
  }

  clear(): void {
    this.entries.clear()
    this.used = 0
  }
}

const openCache = new OpenCache()

function cacheId(table: string, key: unknown): string {
  return `${table}\u0000${String(key)}`
}

/** Canonical JSON: keys sorted at every level, undefined members dropped. */
export function canonicalJson(value: unknown): string {
  return JSON.stringify(canonicalize(value)) ?? 'null'
}

function canonicalize(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((v) => (v === undefined ? null : canonicalize(v)))
  if (value && typeof value === 'object' && !ArrayBuffer.isView(value)) {
    const out: Record<string, unknown> = {}
    for (const k of Object.keys(value).sort()) {
      const v = (value as Record<string, unknown>)[k]
      if (v !== undefined) out[k] = canonicalize(v)
    }
    return out
  }
  return value
}

// ---------------------------------------------------------------------------
// Row helpers

type Row = Record<string, unknown>

export function sealAad(tag: string, key: unknown): string {
  return `${SEAL_AAD_PREFIX}:${tag}:${String(key)}`
}

/** A field sealed apart from the content (`syncBase`, `meta`): its own associated data, so envelopes cannot trade places. */
function sideFieldAad(spec: SealTableSpec, field: string, key: unknown): string {
  return `${SEAL_AAD_PREFIX}:${spec.tag}.${field}:${String(key)}`
}

export function isSealed(row: unknown): boolean {
  return !!row && typeof row === 'object' && (row as Row).sv === 1 && (row as Row).sealed != null
}

/** An envelope of a seal version this build does not know: neither a plain row nor one it can open. */
function hasUnknownSeal(row: unknown): boolean {
  return !!row && typeof row === 'object' && (row as Row).sealed != null && (row as Row).sv !== 1
}

class UnknownSealVersion extends Error {
  constructor(sv: unknown) {
    super(`row sealed with unknown seal version ${JSON.stringify(sv) ?? String(sv)}`)
    this.name = 'UnknownSealVersion'
  }
}

function specOf(table: string): SealTableSpec | undefined {
  return Object.prototype.hasOwnProperty.call(SEAL_TABLE_SPECS, table) ? SEAL_TABLE_SPECS[table] : undefined
}

function keyOfRow(spec: SealTableSpec, row: Row): unknown {
  return row[spec.keyPath]
}

function shortKey(key: unknown): string {
  return String(key).slice(0, 8)
}

function isEnvelope(v: unknown): v is SealedEnvelope {
  return !!v && typeof v === 'object' && typeof (v as Row).n === 'string' && typeof (v as Row).ct === 'string'
}

function encryptJsonEnvelope(value: unknown, key: Uint8Array, aad: string): SealedEnvelope {
  const { ciphertext, nonce } = encryptJsonAad(value, key, aad)
  return { n: bytesToBase64(nonce), ct: bytesToBase64(ciphertext) }
}

function openJsonEnvelope(env: unknown, key: Uint8Array, aad: string): unknown {
  if (!isEnvelope(env)) throw new Error('sealed envelope is malformed')
  return decryptJsonAad(base64ToBytes(env.ct), base64ToBytes(env.n), key, aad)
}

function checkShape(spec: SealTableSpec, content: unknown): Record<string, unknown> {
  if (!content || typeof content !== 'object' || Array.isArray(content)) {
    throw new Error('payload shape does not match table')
  }
  for (const k of Object.keys(content)) {
    if (!spec.content.includes(k)) throw new Error('payload shape does not match table')
  }
  return content as Record<string, unknown>
}

/** Opens the JSON content of a sealed row, through the open cache. */
function openJsonContent(spec: SealTableSpec, row: Row, key: Uint8Array): Record<string, unknown> {
  const pk = keyOfRow(spec, row)
  const env = row.sealed
  const id = cacheId(spec.table, pk)
  const cached = openCache.get(id)
  if (cached && isEnvelope(env) && cached.n === env.n && cached.ct === env.ct) return cached.content
  const content = checkShape(spec, openJsonEnvelope(env, key, sealAad(spec.tag, pk)))
  if (isEnvelope(env)) openCache.put(id, { n: env.n, ct: env.ct, content })
  return content
}

/**
 * The row as it is to be stored. Needs the key when the row is not already
 * sealed as a whole (throws `LocalSealKeyMissing` otherwise).
 */
export function sealRow(table: string, value: Row): Row {
  const spec = specOf(table)
  if (!spec || !value || typeof value !== 'object') return value
  // Sealing over it would replace content this build cannot read with none.
  if (hasUnknownSeal(value)) throw new UnknownSealVersion(value.sv)
  return spec.mode === 'bytes' ? sealBytesRow(spec, value) : sealJsonRow(spec, value)
}

/** The bytes of a cache row's `data`; anything else (a Blob, text, nothing) is refused, never sealed as empty. */
function contentBytes(spec: SealTableSpec, data: unknown): Uint8Array {
  if (isBytes(data)) return data
  // Tagged rather than instanceof, so a buffer made in another frame counts too.
  if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') return new Uint8Array(data as ArrayBuffer)
  throw new TypeError(`${spec.table} data must be a Uint8Array or an ArrayBuffer`)
}

/** The bytes alone: storage keeps a view's whole buffer, and the rest of it is none of its business. */
function exactBytes(bytes: Uint8Array): Uint8Array {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice()
}

/** A cache row written while sealing is off: its `data` checked and stored as exactly its bytes. */
function plainBytesRow(spec: SealTableSpec, value: Row): Row {
  if (!value || typeof value !== 'object' || isSealed(value) || hasUnknownSeal(value)) return value
  return { ...value, data: exactBytes(contentBytes(spec, value.data)) }
}

function sealBytesRow(spec: SealTableSpec, value: Row): Row {
  const plainData = value.data !== undefined
  const plainMeta = !!spec.metaField && value[spec.metaField] !== undefined
  if (isSealed(value) && !plainData && !plainMeta) return value
  const key = requireKey()
  try {
    const pk = keyOfRow(spec, value)
    const row: Row = { ...value, sv: 1 }
    // A sealed row with plain bytes or metadata beside it was written over by a
    // writer that does not seal: what it wrote is sealed, the rest kept.
    if (!isSealed(value) || plainData) {
      const { ciphertext, nonce } = encryptBytesAad(contentBytes(spec, row.data), key, sealAad(spec.tag, pk))
      row.sealed = { n: nonce, ct: ciphertext }
    }
    delete row.data
    if (spec.metaField && plainMeta) {
      row.metaSealed = encryptJsonEnvelope(row[spec.metaField], key, sideFieldAad(spec, spec.metaField, pk))
      delete row[spec.metaField]
    }
    return row
  } finally {
    key.fill(0)
  }
}

function hasPlainContent(spec: SealTableSpec, row: Row): boolean {
  return spec.content.some((f) => Object.prototype.hasOwnProperty.call(row, f))
}

/**
 * The content with the fields the row carries in plain laid over it (undefined
 * removes a field). A sealed row carries plain content only when a writer that
 * does not seal (an older tab) wrote over it: those fields are the newer ones,
 * on read as on write.
 */
function withPlainContent(spec: SealTableSpec, row: Row, content: Record<string, unknown>): Record<string, unknown> {
  const out = { ...content }
  for (const f of spec.content) {
    if (!Object.prototype.hasOwnProperty.call(row, f)) continue
    if (row[f] === undefined) delete out[f]
    else out[f] = row[f]
  }
  return out
}

/** The content as stored and as it opens again (a Date becomes its text): what the open cache must hold. */
function jsonForm(content: Record<string, unknown>): Record<string, unknown> {
  const text = JSON.stringify(content)
  if (text === undefined) throw new Error('Value has no JSON form')
  return JSON.parse(text) as Record<string, unknown>
}

function sealJsonRow(spec: SealTableSpec, value: Row): Row {
  const row: Row = { ...value }
  const pk = keyOfRow(spec, row)
  let key: Uint8Array | null = null
  const needKey = () => (key ??= requireKey())
  try {
    if (spec.sideField && Object.prototype.hasOwnProperty.call(row, spec.sideField)) {
      const side = row[spec.sideField]
      delete row[spec.sideField]
      if (side === undefined) delete row[`${spec.sideField}Sealed`]
      else row[`${spec.sideField}Sealed`] = encryptJsonEnvelope(side, needKey(), sideFieldAad(spec, spec.sideField, pk))
    }
    if (isSealed(row) && !hasPlainContent(spec, row)) {
      fence(spec, row)
      return row
    }
    // A partial update of a sealed row lays the plain fields over the sealed content.
    // The JSON form is also a copy: the caller may go on changing the objects it wrote.
    const content = jsonForm(withPlainContent(spec, row, isSealed(row) ? openJsonContent(spec, row, needKey()) : {}))
    for (const f of spec.content) delete row[f]
    const canon = canonicalJson(content)
    const id = cacheId(spec.table, pk)
    const cached = openCache.get(id)
    let env: SealedEnvelope
    if (cached && (cached.canon ??= canonicalJson(cached.content)) === canon) {
      // Unchanged content keeps its envelope, so flag-only updates leave `sealed` as it was.
      env = { n: cached.n, ct: cached.ct }
    } else {
      env = encryptJsonEnvelope(content, needKey(), sealAad(spec.tag, pk))
      openCache.put(id, { n: env.n, ct: env.ct, content, canon })
    }
    row.sealed = env
    row.sv = 1
    fence(spec, row)
    return row
  } finally {
    ;(key as Uint8Array | null)?.fill(0)
  }
}

function fence(spec: SealTableSpec, row: Row): void {
  if (spec.dirtyFence && row.dirty === 1) row.dirty = 2
}

/** The row's `syncBase` and `syncBaseSealed` members, whichever are present. */
export function sideFieldsOf(table: string, row: Row): Row {
  const spec = specOf(table)
  const out: Row = {}
  if (!spec?.sideField || !row) return out
  for (const f of [spec.sideField, `${spec.sideField}Sealed`]) {
    if (Object.prototype.hasOwnProperty.call(row, f)) out[f] = row[f]
  }
  return out
}

/** The opened `syncBase` of a notes row, or undefined. */
export function openSideField(table: string, row: Row): unknown {
  const spec = specOf(table)
  if (!spec?.sideField || !row) return undefined
  if (row[spec.sideField] !== undefined) return row[spec.sideField]
  const env = row[`${spec.sideField}Sealed`]
  if (!isEnvelope(env)) return undefined
  const key = localDataKey()
  if (!key) return undefined
  const pk = keyOfRow(spec, row)
  try {
    return openJsonEnvelope(env, key, sideFieldAad(spec, spec.sideField, pk))
  } catch {
    console.warn('seal:side-open-failed', shortKey(pk))
    return undefined
  } finally {
    key.fill(0)
  }
}

/** Opens one stored row; throws `LocalSealKeyMissing` or `LocalSealReadError`. */
export function openRow(table: string, stored: Row): Row {
  const spec = specOf(table)
  if (!spec) return stored
  if (hasUnknownSeal(stored)) throw new LocalSealReadError(table, String(keyOfRow(spec, stored)), new UnknownSealVersion(stored.sv))
  if (!isSealed(stored)) return stored
  const key = localDataKey()
  if (!key) throw new LocalSealKeyMissing()
  const pk = keyOfRow(spec, stored)
  try {
    if (spec.mode === 'json') {
      const content = withPlainContent(spec, stored, openJsonContent(spec, stored, key))
      const row: Row = { ...stored }
      delete row.sealed
      for (const f of spec.content) delete row[f]
      // Deep copies, so callers that change the row cannot change the cache.
      return Object.assign(row, structuredClone(content))
    }
    const env = stored.sealed as SealedEnvelope<Uint8Array>
    if (!isBytes(env.n) || !isBytes(env.ct)) throw new Error('sealed envelope is malformed')
    // Plain bytes or metadata beside the envelope are newer (see withPlainContent).
    const row: Row = { ...stored }
    if (stored.data === undefined) row.data = decryptBytesAad(env.ct, env.n, key, sealAad(spec.tag, pk))
    if (spec.metaField && stored[spec.metaField] === undefined && stored.metaSealed !== undefined) {
      row[spec.metaField] = openJsonEnvelope(stored.metaSealed, key, sideFieldAad(spec, spec.metaField, pk))
    }
    delete row.sealed
    delete row.metaSealed
    delete row.sv
    return row
  } catch (err) {
    throw new LocalSealReadError(table, String(pk), err)
  } finally {
    key.fill(0)
  }
}

// ---------------------------------------------------------------------------
// Opening many rows at once: a few damaged clean rows are skipped and logged;
// more than 5, or more than a tenth of the sealed rows, fail the whole read.

const MAX_SKIPPED_ROWS = 5

function isDirty(row: Row): boolean {
  return row.dirty === 1 || row.dirty === 2
}

/**
 * Opens the rows of one read, given in one or several parts, under one skip policy: a clean
 * row that fails is skipped (its slot kept as undefined with `keepSlots`), a dirty one or a
 * missing key throws at once, and `check` throws when too many were skipped overall.
 */
export class RowOpening {
  private sealedCount = 0
  private failed = 0
  private lastCause: unknown

  constructor(private readonly table: string) {}

  open(rows: readonly unknown[], keepSlots = false): unknown[] {
    const out: unknown[] = []
    for (const stored of rows) {
      if (!isSealed(stored) && !hasUnknownSeal(stored)) {
        if (stored !== undefined || keepSlots) out.push(stored)
        continue
      }
      this.sealedCount++
      try {
        out.push(openRow(this.table, stored as Row))
      } catch (err) {
        // Unsynced changes must not be dropped quietly; a missing key is "locked".
        if (err instanceof LocalSealKeyMissing || isDirty(stored as Row)) throw err
        this.failed++
        this.lastCause = err
        console.warn('seal:row-open-failed', shortKey(keyOfRow(specOf(this.table)!, stored as Row)))
        if (keepSlots) out.push(undefined)
      }
    }
    return out
  }

  check(): void {
    if (this.failed > MAX_SKIPPED_ROWS || this.failed * 10 > this.sealedCount) {
      throw new LocalSealReadError(this.table, `${this.failed} of ${this.sealedCount} rows`, this.lastCause)
    }
  }
}

function openMany(table: string, rows: readonly unknown[], keepSlots: boolean): unknown[] {
  const opening = new RowOpening(table)
  const out = opening.open(rows, keepSlots)
  opening.check()
  return out
}

/**
 * Opens stored rows ahead of their read into the open cache, a slice of about `sliceMs` at a
 * time with the page free between slices, so that a later read of them is cheap. A row that
 * fails is left for that read (and its skip policy); a missing key ends the warming.
 */
export async function warmOpenCache(table: string, rows: readonly unknown[], o: { sliceMs?: number; stop?: () => boolean } = {}): Promise<void> {
  const spec = specOf(table)
  if (spec?.mode !== 'json') return
  const sliceMs = o.sliceMs ?? 12
  let at = 0
  while (at < rows.length) {
    await nextTask()
    if (o.stop?.()) return
    const key = localDataKey()
    if (!key) return
    try {
      // At least one row a slice, however short the slice.
      const until = performance.now() + sliceMs
      do {
        const stored = rows[at++]
        if (!isSealed(stored)) continue
        try {
          openJsonContent(spec, stored as Row, key)
        } catch {
          // Reported by the read that needs the row.
        }
      } while (at < rows.length && performance.now() < until)
    } finally {
      key.fill(0)
    }
  }
}

/**
 * After the next paint of a shown page (a frame, then a task), else the next task: one slice a
 * frame, since some engines run queued tasks ahead of painting.
 */
function nextTask(): Promise<void> {
  const task = (run: () => void) => {
    if (typeof MessageChannel === 'undefined') return void setTimeout(run, 0)
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      run()
    }
    channel.port2.postMessage(null)
  }
  const shown = typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && document.visibilityState === 'visible'
  if (!shown) return new Promise((resolve) => task(resolve))
  return new Promise((resolve) => {
    // A page hidden meanwhile draws no frames: a timer goes on without one.
    let gone = false
    const go = () => {
      if (gone) return
      gone = true
      clearTimeout(timer)
      task(resolve)
    }
    const timer = setTimeout(go, 100)
    requestAnimationFrame(go)
  })
}

// ---------------------------------------------------------------------------
// Announcing a sealed writer to other tabs (an older tab that does not seal reloads).

let writerAnnounced = false

function announceSealedWriter(): void {
  if (writerAnnounced) return
  writerAnnounced = true
  try {
    if (typeof BroadcastChannel === 'undefined') return
    const channel = new BroadcastChannel('ml-writer-gen')
    channel.postMessage('sealed-writer-active')
    channel.close()
  } catch {
    // Nothing to announce to.
  }
}

// ---------------------------------------------------------------------------
// The middleware

function sealMutation(table: string, req: DBCoreMutateRequest): DBCoreMutateRequest {
  if (req.type !== 'add' && req.type !== 'put') return req
  const spec = specOf(table)!
  if (!sealing) {
    return spec.mode === 'bytes' ? { ...req, values: req.values.map((v) => plainBytesRow(spec, v as Row)) } : req
  }
  const values = req.values.map((v) => sealRow(table, v as Row))
  const next: Record<string, unknown> = { ...req, values }
  // Dexie's optimisation hints describe the plain change; the sealed values must be stored as given.
  delete next.criteria
  delete next.changeSpec
  delete next.updates
  if (values.length) announceSealedWriter()
  return next as unknown as DBCoreMutateRequest
}

/**
 * The cursor with its value opened. Every member goes to the cursor itself, read
 * at the time of use: IndexedDB's own getters refuse any other receiver, and
 * Dexie swaps the cursor's methods while it iterates.
 */
function wrapCursor(table: string, cursor: DBCoreCursor): DBCoreCursor {
  let lastStored: unknown = undefined
  let lastOpened: unknown = undefined
  return {
    get trans() {
      return cursor.trans
    },
    get key() {
      return cursor.key
    },
    get primaryKey() {
      return cursor.primaryKey
    },
    get value() {
      const stored = cursor.value
      if (stored !== lastStored) {
        lastStored = stored
        lastOpened = openRow(table, stored as Row)
      }
      return lastOpened
    },
    get done() {
      return cursor.done
    },
    continue: (...key: [unknown?]) => cursor.continue(...key),
    continuePrimaryKey: (key, primaryKey) => cursor.continuePrimaryKey(key, primaryKey),
    advance: (count) => cursor.advance(count),
    start: (onNext) => cursor.start(onNext),
    stop: (...value: [unknown?]) => cursor.stop(...value),
    fail: (error) => cursor.fail(error),
    // Resolves to whoever asked, so a wrapper over this one stays in use.
    next() {
      return cursor.next().then(() => this)
    },
  }
}

function sealTable(table: DBCoreTable): DBCoreTable {
  const name = table.name
  return {
    ...table,
    mutate(req) {
      try {
        return table.mutate(sealMutation(name, req))
      } catch (err) {
        return Promise.reject(err)
      }
    },
    get(req) {
      return table.get(req).then((row) => (row === undefined ? row : openRow(name, row)))
    },
    getMany(req) {
      return table.getMany(req).then((rows) => openMany(name, rows, true))
    },
    query(req) {
      return table.query(req).then((res) => (req.values ? { ...res, result: openMany(name, res.result, false) } : res))
    },
    openCursor(req) {
      return table.openCursor(req).then((cursor) => (cursor && req.values !== false ? wrapCursor(name, cursor) : cursor))
    },
  }
}

/** The fields a sealed row never carries in plain, so no index can find a row by them. */
function sealedFields(spec: SealTableSpec): string[] {
  return [...spec.content, ...(spec.sideField ? [spec.sideField] : []), ...(spec.metaField ? [spec.metaField] : [])]
}

/** An index over sealed content would quietly match no sealed row: such a schema is refused when the database opens. */
function checkIndexes(schema: DBCoreTableSchema, spec: SealTableSpec): void {
  const hidden = sealedFields(spec)
  for (const index of schema.indexes) {
    const paths = index.keyPath === null ? [] : Array.isArray(index.keyPath) ? index.keyPath : [index.keyPath]
    if (paths.some((p) => hidden.includes(p.split('.')[0]))) {
      throw new Error(`${spec.table} cannot index ${index.name}: its rows are stored sealed`)
    }
  }
}

/**
 * The sealing middleware for Dexie (installed on the database unless in demo
 * mode). It sits between Dexie's own middlewares: below the table hooks (level 2),
 * so hooks see and change plain rows; above the live-query cache (level 0), so
 * the rows cached there stay sealed and open only while the key is here.
 */
export const localSeal: Middleware<DBCore> = {
  stack: 'dbcore',
  name: 'localSeal',
  level: 1.5,
  create(down) {
    for (const table of down.schema.tables) {
      const spec = specOf(table.name)
      if (spec) checkIndexes(table, spec)
    }
    return {
      ...down,
      table(tableName) {
        const table = down.table(tableName)
        return specOf(tableName) ? sealTable(table) : table
      },
    }
  },
}
