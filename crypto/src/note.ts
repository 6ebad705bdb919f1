// The plaintext of one note (and of each history version) and its encryption
// for the sync service.
import { decryptBytes, encryptBytes, type EncryptedValue } from './aead'
import { bytesToUtf8, utf8ToBytes } from './encoding'

/** What `notePlaintext` reads from a note row; flags may be stored as 0/1. */
export interface NotePlaintextInput {
  title?: string
  body?: string
  tags?: string[]
  trashed?: boolean | number
  starred?: boolean | number
  locked?: boolean | number
  pinProtected?: boolean | number
  type?: string
  trackers?: Record<string, unknown> | null
  folderId?: string | null
  archived?: boolean | number | null
  editedAt?: string | null
  /** The note's id, written into the plaintext so a row handed back under another id is told apart. */
  id?: string
}

/** The JSON object encrypted per note (and per history version), in member order. */
export interface NotePlaintext {
  title: string
  body: string
  tags: string[]
  trashed: boolean
  starred: boolean
  locked: boolean
  pinProtected: boolean
  type: string
  trackers?: Record<string, unknown>
  folderId?: string
  archived?: boolean
  editedAt?: string
  id?: string
}

/** The fields of a decrypted note with their defaults filled in. */
export interface DecryptedNote extends Omit<NotePlaintext, 'folderId'> {
  folderId: string | null
}

function isFlagSet(value: unknown): boolean {
  return value === true || value === 1
}

/** The JSON object encrypted per note, members in their fixed order. */
function plaintextObject(note: NotePlaintextInput): NotePlaintext {
  const out: NotePlaintext = {
    title: note.title ?? '',
    body: note.body ?? '',
    tags: note.tags ?? [],
    trashed: !!note.trashed,
    starred: !!note.starred,
    locked: !!note.locked,
    pinProtected: !!note.pinProtected,
    type: note.type || 'note',
  }
  if (note.trackers) out.trackers = note.trackers
  if (typeof note.folderId === 'string' && note.folderId !== '') out.folderId = note.folderId
  // Stored rows keep the flag as 0 or 1: it goes out as stored.
  if (note.archived !== undefined) out.archived = isFlagSet(note.archived)
  if (typeof note.editedAt === 'string' && note.editedAt !== '') out.editedAt = note.editedAt
  if (typeof note.id === 'string' && note.id !== '') out.id = note.id
  return out
}

/** The UTF-8 bytes of the note's plaintext JSON (no spaces). */
export function notePlaintext(note: NotePlaintextInput): Uint8Array {
  return utf8ToBytes(JSON.stringify(plaintextObject(note)))
}

export function encryptNote(note: NotePlaintextInput, key: Uint8Array): EncryptedValue {
  return encryptBytes(notePlaintext(note), key)
}

export function decryptNote(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array): DecryptedNote {
  const parsed: unknown = JSON.parse(bytesToUtf8(decryptBytes(ciphertext, nonce, key)))
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('Note plaintext is not a JSON object')
  const p = parsed as Record<string, unknown>
  const note: DecryptedNote = {
    title: typeof p.title === 'string' ? p.title : '',
    body: typeof p.body === 'string' ? p.body : '',
    tags: Array.isArray(p.tags) ? p.tags.filter((t): t is string => typeof t === 'string') : [],
    trashed: isFlagSet(p.trashed),
    starred: isFlagSet(p.starred),
    locked: isFlagSet(p.locked),
    pinProtected: isFlagSet(p.pinProtected),
    type: typeof p.type === 'string' && p.type !== '' ? p.type : 'note',
    folderId: typeof p.folderId === 'string' && p.folderId !== '' ? p.folderId : null,
  }
  if (p.trackers !== undefined && p.trackers !== null && typeof p.trackers === 'object' && !Array.isArray(p.trackers)) {
    note.trackers = p.trackers as Record<string, unknown>
  }
  if (typeof p.archived === 'boolean') note.archived = p.archived
  const editedAt = normaliseEditedAt(p.editedAt)
  if (editedAt !== undefined) note.editedAt = editedAt
  // Rows written before the id was carried have none; readers compare it only when present.
  if (typeof p.id === 'string') note.id = p.id
  return note
}

const EDITED_AT =
  /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(Z|([+-])(\d{2}):(\d{2}))$/
const ISO_UTC_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/

function pad(value: number, width: number): string {
  return String(value).padStart(width, '0')
}

/**
 * Reads an edit time with our own parser and writes it back as ISO 8601 UTC
 * with milliseconds. Engines' Date parsers disagree on out-of-range days, so the
 * fields are combined arithmetically: a day past the month's end rolls over into
 * the next month, as ISO date arithmetic does. Anything else gives undefined.
 */
export function normaliseEditedAt(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined
  const m = EDITED_AT.exec(value)
  if (!m) return undefined
  const year = Number(m[1])
  const month = Number(m[2])
  const day = Number(m[3])
  const hour = Number(m[4])
  const minute = Number(m[5])
  const second = m[6] === undefined ? 0 : Number(m[6])
  const millis = m[7] === undefined ? 0 : Number(m[7].slice(0, 3).padEnd(3, '0'))
  if (month < 1 || month > 12 || day < 1 || day > 31) return undefined
  if (minute > 59 || second > 59) return undefined
  // 24:00 is the end of the day; any later hour is not a time.
  if (hour > 24 || (hour === 24 && (minute !== 0 || second !== 0 || millis !== 0))) return undefined
  let offsetMinutes = 0
  if (m[8] !== 'Z') {
    const oh = Number(m[10])
    const om = Number(m[11])
    if (oh > 23 || om > 59) return undefined
    offsetMinutes = (m[9] === '-' ? -1 : 1) * (oh * 60 + om)
  }
  const date = new Date(0)
  // setUTCFullYear keeps years 0-99 as they are (Date.UTC would add 1900).
  date.setUTCFullYear(year, month - 1, day)
  date.setUTCHours(hour, minute - offsetMinutes, second, millis)
  const time = date.getTime()
  if (!Number.isFinite(time)) return undefined
  const y = date.getUTCFullYear()
  if (y < 0 || y > 9999) return undefined
  const text =
    `${pad(y, 4)}-${pad(date.getUTCMonth() + 1, 2)}-${pad(date.getUTCDate(), 2)}` +
    `T${pad(date.getUTCHours(), 2)}:${pad(date.getUTCMinutes(), 2)}:${pad(date.getUTCSeconds(), 2)}.${pad(date.getUTCMilliseconds(), 3)}Z`
  return ISO_UTC_MS.test(text) ? text : undefined
}
