// Three-way merge of a note's fields. The common base is not kept as content
// but as a fingerprint: short hashes of every field of the server version this
// device last synced. A field is taken from the side whose hash moved away from
// the base; only when both moved does the newer side win, and for the body that
// is a conflict the user resolves.

import { sameContent } from './notesRepo'
import { canonicalTrackerJson, mergeTrackers, NON_TRACKER_KEYS, type Trackers } from './trackers'

export interface NoteFields {
  title: string
  body: string
  tags: string[]
  trashed: boolean
  starred: boolean
  locked: boolean
  pinProtected: boolean
  type: string
  folderId: string | null
  trackers?: Trackers
  archived: boolean
}

export const FIELD_NAMES = [
  'title',
  'body',
  'tags',
  'trashed',
  'starred',
  'locked',
  'pinProtected',
  'type',
  'folderId',
  'trackers',
  'archived',
] as const
type FieldName = (typeof FIELD_NAMES)[number]

export interface NoteFingerprint {
  v: 1
  n: string
  f: Record<string, string>
  t: string[]
  d?: string
  r?: string
  k?: Record<string, string>
}

/** One side of a merge: its fields and its times. */
export interface MergeSide {
  fields: NoteFields
  updatedAt?: string
  editedAt?: string
}

// ---------------------------------------------------------------------------
// Hashing

/** The cyrb53 hash (53 bits) of a string's UTF-16 code units, in base 36. */
export function cyrb53(text: string, seed = 0): string {
  let h1 = 0xdeadbeef ^ seed
  let h2 = 0x41c6ce57 ^ seed
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    h1 = Math.imul(h1 ^ c, 2654435761)
    h2 = Math.imul(h2 ^ c, 1597334677)
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909)
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909)
  return (4294967296 * (h2 & 0x1fffff) + (h1 >>> 0)).toString(36)
}

/** Keys sorted by code unit, undefined members dropped, undefined written as null. */
export const canonicalJson = canonicalTrackerJson

/** Texts hash with seed 1 over the text; every other value with seed 2 over its canonical JSON. */
export function valueHash(value: unknown): string {
  return typeof value === 'string' ? cyrb53(value, 1) : cyrb53(canonicalJson(value), 2)
}

function fieldValue(fields: NoteFields, name: FieldName): unknown {
  return name === 'trackers' ? (fields.trackers ?? {}) : fields[name]
}

function trackerRest(trackers: Trackers | undefined): Trackers {
  const rest: Trackers = { ...(trackers ?? {}) }
  for (const k of NON_TRACKER_KEYS) delete rest[k]
  return rest
}

function datePair(trackers: Trackers | undefined): [unknown, unknown] {
  return [trackers?.journalDate ?? null, trackers?.backfilled ?? null]
}

export function noteFingerprint(fields: NoteFields, nonce: string): NoteFingerprint {
  const f: Record<string, string> = {}
  for (const name of FIELD_NAMES) f[name] = valueHash(fieldValue(fields, name))
  const k: Record<string, string> = {}
  const trackers = fields.trackers ?? {}
  for (const [key, value] of Object.entries(trackers)) {
    if ((NON_TRACKER_KEYS as readonly string[]).includes(key) || value === undefined) continue
    k[key] = valueHash(value)
  }
  return {
    v: 1,
    n: nonce,
    f,
    t: fields.tags.map((tag) => valueHash(tag)),
    d: valueHash(datePair(fields.trackers)),
    r: valueHash(trackerRest(fields.trackers)),
    k,
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)
const isTextMap = (v: unknown) => isObject(v) && Object.values(v).every((x) => typeof x === 'string')

/** The stored fingerprint when it is well formed and describes the given server nonce. */
export function parseFingerprint(stored: unknown, nonce: string | null | undefined): NoteFingerprint | undefined {
  if (nonce === null || nonce === undefined || !isObject(stored)) return undefined
  const s = stored
  if (s.v !== 1 || s.n !== nonce || !isObject(s.f)) return undefined
  if (!Array.isArray(s.t) || !s.t.every((x) => typeof x === 'string')) return undefined
  if (s.d !== undefined && typeof s.d !== 'string') return undefined
  if (s.r !== undefined && typeof s.r !== 'string') return undefined
  if (s.k !== undefined && !isTextMap(s.k)) return undefined
  const f = s.f as Record<string, unknown>
  for (const name of FIELD_NAMES) {
    if (name === 'archived' && f[name] === undefined) continue
    if (typeof f[name] !== 'string') return undefined
  }
  return stored as unknown as NoteFingerprint
}

function baseHash(fp: NoteFingerprint, name: FieldName): string {
  // Fingerprints made before the archive flag existed describe a note that was not archived.
  if (name === 'archived' && fp.f.archived === undefined) return valueHash(false)
  return fp.f[name]
}

// ---------------------------------------------------------------------------
// Fields from the different row shapes

/** Fields of a local `notes` row (flags stored as 0 and 1). */
export function localFields(row: Record<string, unknown>): NoteFields {
  return {
    title: typeof row.title === 'string' ? row.title : '',
    body: typeof row.body === 'string' ? row.body : '',
    tags: Array.isArray(row.tags) ? (row.tags as string[]) : [],
    trashed: row.trashed === 1,
    starred: row.starred === 1,
    locked: row.locked === 1,
    pinProtected: row.pinProtected === 1,
    type: typeof row.type === 'string' && row.type !== '' ? row.type : 'note',
    folderId: typeof row.folderId === 'string' && row.folderId !== '' ? row.folderId : null,
    trackers: isObject(row.trackers) ? (row.trackers as Trackers) : undefined,
    archived: row.archived === 1,
  }
}

/** Fields of a decrypted note. */
export function plainFields(note: Record<string, unknown>, archivedDefault = false): NoteFields {
  return {
    title: typeof note.title === 'string' ? note.title : '',
    body: typeof note.body === 'string' ? note.body : '',
    tags: Array.isArray(note.tags) ? (note.tags as string[]) : [],
    trashed: note.trashed === true,
    starred: note.starred === true,
    locked: note.locked === true,
    pinProtected: note.pinProtected === true,
    type: typeof note.type === 'string' && note.type !== '' ? note.type : 'note',
    folderId: typeof note.folderId === 'string' && note.folderId !== '' ? note.folderId : null,
    trackers: isObject(note.trackers) ? (note.trackers as Trackers) : undefined,
    archived: typeof note.archived === 'boolean' ? note.archived : archivedDefault,
  }
}

/** Fields of the server half of a sync conflict. */
export function serverFields(conflict: Record<string, unknown>): NoteFields {
  return plainFields({
    title: conflict.serverTitle,
    body: conflict.serverBody,
    tags: conflict.serverTags,
    trashed: conflict.serverTrashed,
    starred: conflict.serverStarred,
    locked: conflict.serverLocked,
    pinProtected: conflict.serverPinProtected,
    type: conflict.serverType,
    folderId: conflict.serverFolderId,
    trackers: conflict.serverTrackers,
    archived: conflict.serverArchived,
  })
}

/** The row form of merged fields (flags as 0 and 1). */
export function storedFields(fields: NoteFields): Record<string, unknown> {
  return {
    title: fields.title,
    body: fields.body,
    tags: fields.tags,
    trashed: fields.trashed ? 1 : 0,
    starred: fields.starred ? 1 : 0,
    locked: fields.locked ? 1 : 0,
    pinProtected: fields.pinProtected ? 1 : 0,
    type: fields.type,
    folderId: fields.folderId,
    trackers: fields.trackers,
    archived: fields.archived ? 1 : 0,
  }
}

function sameValue(name: FieldName, a: NoteFields, b: NoteFields): boolean {
  if (name === 'tags') return a.tags.length === b.tags.length && a.tags.every((t, i) => t === b.tags[i])
  if (name === 'trackers') return canonicalJson(a.trackers ?? {}) === canonicalJson(b.trackers ?? {})
  return a[name] === b[name]
}

export function sameFields(a: NoteFields, b: NoteFields): boolean {
  return FIELD_NAMES.every((name) => sameValue(name, a, b))
}

// ---------------------------------------------------------------------------
// Times

function parsed(t: string | null | undefined): number {
  return typeof t === 'string' && t !== '' ? Date.parse(t) : NaN
}

/** b when a does not parse or is earlier than b; otherwise a. */
export function laterTime(a: string | undefined, b: string | undefined): string | undefined {
  const ta = parsed(a)
  const tb = parsed(b)
  if (!Number.isFinite(ta)) return b
  if (!Number.isFinite(tb)) return a
  return ta < tb ? b : a
}

/** Difference of the parsed times; the text order when either does not parse. */
export function compareIsoTimes(a: string | undefined, b: string | undefined): number {
  const ta = parsed(a)
  const tb = parsed(b)
  if (Number.isFinite(ta) && Number.isFinite(tb)) return ta - tb
  const sa = a ?? ''
  const sb = b ?? ''
  return sa < sb ? -1 : sa > sb ? 1 : 0
}

/** Whether two times name different instants (text inequality when either does not parse). */
export function timesDiffer(a: string | undefined, b: string | undefined): boolean {
  if (b === undefined || b === null) return false
  const ta = parsed(a)
  const tb = parsed(b)
  if (!Number.isFinite(ta) || !Number.isFinite(tb)) return a !== b
  return ta !== tb
}

// ---------------------------------------------------------------------------
// The merge

function mergeTags(fp: NoteFingerprint, local: string[], server: string[]): string[] {
  const base = new Set(fp.t)
  const localSet = new Set(local)
  const serverSet = new Set(server)
  const out: string[] = []
  for (const tag of server) if (localSet.has(tag) || !base.has(valueHash(tag))) out.push(tag)
  for (const tag of local) if (!serverSet.has(tag) && !base.has(valueHash(tag))) out.push(tag)
  return [...new Set(out)]
}

const OWN_RULE_KEYS = new Set(['medications', 'customTrackers', 'emotions', 'login', 'habits'])

function mergeTrackerFields(
  fp: NoteFingerprint | undefined,
  localTrackers: Trackers | undefined,
  serverTrackers: Trackers | undefined,
  localNewer: boolean,
): Trackers | undefined {
  const local = localTrackers ?? {}
  const server = serverTrackers ?? {}
  let result: Trackers | undefined

  if (fp?.r !== undefined) {
    const localMoved = valueHash(trackerRest(local)) !== fp.r
    const serverMoved = valueHash(trackerRest(server)) !== fp.r
    if (localMoved && !serverMoved) result = { ...local }
    else if (serverMoved && !localMoved) result = { ...server }
  }

  if (!result) {
    result = mergeTrackers(local, server)
    if (fp?.k && Object.keys(result).length > 0) {
      const keys = new Set([...Object.keys(local), ...Object.keys(server)])
      for (const key of keys) {
        if ((NON_TRACKER_KEYS as readonly string[]).includes(key)) continue
        const hl = local[key] === undefined ? undefined : valueHash(local[key])
        const hs = server[key] === undefined ? undefined : valueHash(server[key])
        const base = fp.k[key]
        if (hl === hs) continue
        let chosen: unknown
        if (hl !== base && hs === base) chosen = local[key]
        else if (hs !== base && hl === base) chosen = server[key]
        else if (OWN_RULE_KEYS.has(key)) continue
        else chosen = localNewer ? local[key] : server[key]
        if (chosen === undefined) delete result[key]
        else result[key] = chosen
      }
    }
  }

  // The journal day is decided on its own, also when one side's values were
  // taken whole above, so a date moved on the other side is not lost.
  const dl = valueHash(datePair(local))
  const ds = valueHash(datePair(server))
  if (dl !== ds) {
    const localHas = local.journalDate !== undefined
    const serverHas = server.journalDate !== undefined
    let winner: Trackers
    if (localHas !== serverHas) winner = localHas ? local : server
    else {
      const localChanged = fp?.d === undefined || dl !== fp.d
      const serverChanged = fp?.d === undefined || ds !== fp.d
      if (localChanged && !serverChanged) winner = local
      else if (serverChanged && !localChanged) winner = server
      else winner = localNewer ? local : server
    }
    for (const key of NON_TRACKER_KEYS) {
      if (winner[key] === undefined) delete result[key]
      else result[key] = winner[key]
    }
  }

  if (Object.keys(result).length === 0 && (localTrackers === undefined || serverTrackers === undefined)) return undefined
  return result
}

/**
 * Merges every field of two versions of a note against the fingerprint of
 * their common base. `body` is null when both sides changed it (a conflict).
 */
export function mergeFields(
  fp: NoteFingerprint | undefined,
  local: MergeSide,
  server: MergeSide,
): { rest: Omit<NoteFields, 'body'>; body: string | null } {
  const tl = parsed(local.updatedAt)
  const ts = parsed(server.updatedAt)
  const localNewer = Number.isFinite(tl) && (!Number.isFinite(ts) || tl > ts)
  const out = {} as Record<string, unknown>
  let body: string | null = server.fields.body
  for (const name of FIELD_NAMES) {
    const lv = local.fields[name]
    const sv = server.fields[name]
    let value: unknown
    let both = false
    if (sameValue(name, local.fields, server.fields)) value = sv
    else {
      let localChanged = true
      let serverChanged = true
      if (fp) {
        const base = baseHash(fp, name)
        localChanged = valueHash(fieldValue(local.fields, name)) !== base
        serverChanged = valueHash(fieldValue(server.fields, name)) !== base
      }
      if (localChanged && !serverChanged) value = lv
      else if (serverChanged && !localChanged) value = sv
      else {
        both = true
        value = localNewer ? lv : sv
      }
    }
    if (both && name === 'tags' && fp) value = mergeTags(fp, local.fields.tags, server.fields.tags)
    if (both && name === 'trackers')
      value = mergeTrackerFields(fp, local.fields.trackers, server.fields.trackers, localNewer)
    if (name === 'body') body = both ? null : (value as string)
    else out[name] = value
  }
  if (out.trackers === undefined) delete out.trackers
  return { rest: out as Omit<NoteFields, 'body'>, body }
}

/** The merged fields carrying the body of the chosen side. */
export function mergeWithBody(
  fp: NoteFingerprint | undefined,
  local: MergeSide,
  server: MergeSide,
  side: string,
): { fields: NoteFields; sameAsServer: boolean } {
  const { rest } = mergeFields(fp, local, server)
  const fields: NoteFields = { ...rest, body: side === 'local' ? local.fields.body : server.fields.body }
  if (fields.trackers === undefined) delete fields.trackers
  return { fields, sameAsServer: sameFields(fields, server.fields) }
}

/** The `editedAt` of a merged note: content that came from one side keeps that side's edit time. */
export function mergeEditedAt(local: MergeSide, server: MergeSide, merged: NoteFields): string | undefined {
  const localEdit = local.editedAt || local.updatedAt
  const serverEdit = server.editedAt || server.updatedAt
  const asLocal = sameContent(merged, local.fields)
  const asServer = sameContent(merged, server.fields)
  if (asLocal && asServer) {
    if (local.editedAt && server.editedAt) return laterTime(local.editedAt, server.editedAt)
    return server.editedAt || localEdit
  }
  if (asLocal) return localEdit
  if (asServer) return serverEdit
  return laterTime(localEdit, serverEdit)
}
