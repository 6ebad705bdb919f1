// The JSON backup and the two encrypted backup envelopes.
import { decryptBlob, decryptBytes, encryptBlob, encryptBytes } from './aead'
import { bytesToUtf8, isBytes, utf8ToBytes } from './encoding'
import { NONCE_LENGTH } from './random'

export const BACKUP_VERSION = 3
export const BACKUP_TOO_SMALL = 'BACKUP_TOO_SMALL'

/** A note row as the backup reads it (flags as stored). */
export interface BackupNoteInput {
  id: string
  title: string
  body: string
  tags: string[]
  createdAt: string
  updatedAt: string
  starred?: number | boolean
  trashed?: number | boolean
  type?: string
  locked?: number | boolean
  pinProtected?: number | boolean
  folderId?: string | null
  archived?: number | boolean
  trackers?: Record<string, unknown> | null
  editedAt?: string | null
}

export interface BackupNote {
  id: string
  title: string
  body: string
  tags: string[]
  createdAt: string
  updatedAt: string
  starred: number | boolean
  trashed?: 1
  type: string
  locked: number | boolean
  pinProtected: number | boolean
  folderId?: string
  archived?: 1
  trackers?: Record<string, unknown>
  editedAt?: string
}

export interface BackupPayload {
  version: typeof BACKUP_VERSION
  exportedAt: string
  notes: BackupNote[]
  folders?: unknown[]
  itemStyles?: Record<string, unknown>
  customThemes?: Record<string, unknown>
  factors?: unknown[]
  customHabits?: unknown[]
}

function backupNote(n: BackupNoteInput): BackupNote {
  // Built member by member: the file keeps this order.
  const out: Partial<BackupNote> = {}
  out.id = n.id
  out.title = n.title
  out.body = n.body
  out.tags = n.tags
  out.createdAt = n.createdAt
  out.updatedAt = n.updatedAt
  out.starred = n.starred ?? 0
  if (n.trashed) out.trashed = 1
  out.type = n.type || 'note'
  out.locked = n.locked ?? 0
  out.pinProtected = n.pinProtected ?? 0
  if (n.folderId) out.folderId = n.folderId
  if (n.archived) out.archived = 1
  if (n.trackers && Object.keys(n.trackers).length > 0) out.trackers = n.trackers
  if (n.editedAt) out.editedAt = n.editedAt
  return out as BackupNote
}

export function buildBackupPayload(
  notes: BackupNoteInput[],
  folders: unknown[] = [],
  exportedAt: string = new Date().toISOString(),
  itemStyles: Record<string, unknown> = {},
  customThemes: Record<string, unknown> = {},
  factors: unknown[] = [],
  customHabits: unknown[] = [],
): BackupPayload {
  const payload: BackupPayload = { version: BACKUP_VERSION, exportedAt, notes: notes.map(backupNote) }
  if (folders.length > 0) payload.folders = folders
  if (Object.keys(itemStyles).length > 0) payload.itemStyles = itemStyles
  if (Object.keys(customThemes).length > 0) payload.customThemes = customThemes
  if (factors.length > 0) payload.factors = factors
  if (customHabits.length > 0) payload.customHabits = customHabits
  return payload
}

/** The ".mlbackup" file: the 24-byte nonce followed by the ciphertext of the payload's JSON. */
export function encodeBackup(payload: BackupPayload, key: Uint8Array): Uint8Array {
  const { ciphertext, nonce } = encryptBytes(utf8ToBytes(JSON.stringify(payload)), key)
  const out = new Uint8Array(NONCE_LENGTH + ciphertext.length)
  out.set(nonce, 0)
  out.set(ciphertext, NONCE_LENGTH)
  return out
}

export function decodeBackup(bytes: Uint8Array, key: Uint8Array): BackupPayload {
  if (!isBytes(bytes) || bytes.length < NONCE_LENGTH + 1) throw new Error(BACKUP_TOO_SMALL)
  const plain = decryptBytes(bytes.subarray(NONCE_LENGTH), bytes.subarray(0, NONCE_LENGTH), key)
  const payload: unknown = JSON.parse(bytesToUtf8(plain))
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) throw new Error('Backup payload is not a JSON object')
  return payload as BackupPayload
}

/** The ".mlbackupz" file: the blob form of the ZIP file's bytes. */
export function encodeZipBackup(zip: Uint8Array, key: Uint8Array): Uint8Array {
  return encryptBlob(zip, key)
}

export function decodeZipBackup(bytes: Uint8Array, key: Uint8Array): Uint8Array {
  if (!isBytes(bytes) || bytes.length < NONCE_LENGTH + 16 + 1) {
    const error = new Error(BACKUP_TOO_SMALL)
    error.name = BACKUP_TOO_SMALL
    throw error
  }
  return decryptBlob(bytes, key)
}
