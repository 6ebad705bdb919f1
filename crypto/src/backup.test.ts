import { describe, expect, it } from 'vitest'
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'
import {
  BACKUP_TOO_SMALL,
  BACKUP_VERSION,
  buildBackupPayload,
  decodeBackup,
  decodeZipBackup,
  encodeBackup,
  encodeZipBackup,
} from './backup'
import { DECRYPT_FAILED } from './aead'
import { utf8ToBytes } from './encoding'

const key = new Uint8Array(32).fill(9)
const base = { id: 'n1', title: 'T', body: 'B', tags: ['t'], createdAt: '2024-01-01T00:00:00.000Z', updatedAt: '2024-01-02T00:00:00.000Z' }

describe('buildBackupPayload', () => {
  it('writes version 3 and leaves out empty sections', () => {
    const payload = buildBackupPayload([], undefined, '2024-05-05T05:05:05.000Z')
    expect(JSON.stringify(payload)).toBe('{"version":3,"exportedAt":"2024-05-05T05:05:05.000Z","notes":[]}')
    expect(BACKUP_VERSION).toBe(3)
  })

  it('defaults the export time to now', () => {
    const before = Date.now()
    const at = Date.parse(buildBackupPayload([]).exportedAt)
    expect(at).toBeGreaterThanOrEqual(before)
    expect(at).toBeLessThanOrEqual(Date.now())
  })

  it('keeps the sections that have content, in order', () => {
    const payload = buildBackupPayload([], [{ id: 'f' }], 'now', { n1: { icon: 'x' } }, { t: { v: 1, at: 2 } }, [{ id: 'sleep' }], [{ id: 'h' }])
    expect(Object.keys(payload)).toEqual(['version', 'exportedAt', 'notes', 'folders', 'itemStyles', 'customThemes', 'factors', 'customHabits'])
  })

  it('writes a plain note with its members in order', () => {
    const [note] = buildBackupPayload([{ ...base, starred: 0, locked: 0, pinProtected: 0, trashed: 0, type: '', archived: 0, trackers: {}, folderId: null, editedAt: null }], [], 'x').notes
    expect(JSON.stringify(note)).toBe(
      '{"id":"n1","title":"T","body":"B","tags":["t"],"createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z",' +
        '"starred":0,"type":"note","locked":0,"pinProtected":0}',
    )
  })

  it('writes the optional note members in their places', () => {
    const [note] = buildBackupPayload(
      [{ ...base, editedAt: '2024-01-03T00:00:00.000Z', trackers: { mood: 3 }, archived: 1, folderId: 'f1', pinProtected: 1, locked: 1, type: 'task', trashed: 1, starred: 1 }],
      [],
      'x',
    ).notes
    expect(Object.keys(note)).toEqual(['id', 'title', 'body', 'tags', 'createdAt', 'updatedAt', 'starred', 'trashed', 'type', 'locked', 'pinProtected', 'folderId', 'archived', 'trackers', 'editedAt'])
    expect(note).toMatchObject({ starred: 1, trashed: 1, type: 'task', locked: 1, pinProtected: 1, archived: 1 })
  })
})

describe('JSON backup envelope', () => {
  const payload = buildBackupPayload([{ ...base, starred: 1 }], [], '2024-05-05T05:05:05.000Z')

  it('is the nonce followed by the ciphertext of the JSON, and decodes back', () => {
    const file = encodeBackup(payload, key)
    const json = JSON.stringify(payload)
    expect(file).toHaveLength(24 + utf8ToBytes(json).length + 16)
    expect(new TextDecoder().decode(xchacha20poly1305(key, file.subarray(0, 24)).decrypt(file.subarray(24)))).toBe(json)
    expect(decodeBackup(file, key)).toEqual(payload)
  })

  it('refuses fewer than 25 bytes as BACKUP_TOO_SMALL', () => {
    expect(() => decodeBackup(new Uint8Array(24), key)).toThrow(new Error(BACKUP_TOO_SMALL))
    expect(BACKUP_TOO_SMALL).toBe('BACKUP_TOO_SMALL')
  })

  it('takes 25 bytes to decryption, which fails authentication', () => {
    let error: unknown
    try {
      decodeBackup(new Uint8Array(25), key)
    } catch (e) {
      error = e
    }
    expect((error as Error).message).toBe(DECRYPT_FAILED)
  })

  it('fails with another key or an altered byte', () => {
    const file = encodeBackup(payload, key)
    expect(() => decodeBackup(file, new Uint8Array(32).fill(1))).toThrow()
    const altered = file.slice()
    altered[30] ^= 0x80
    expect(() => decodeBackup(altered, key)).toThrow()
  })
})

describe('ZIP backup envelope', () => {
  it('round-trips the ZIP bytes in the blob form', () => {
    const zip = new Uint8Array([0x50, 0x4b, 3, 4, 10, 20, 30])
    const file = encodeZipBackup(zip, key)
    expect(file).toHaveLength(24 + zip.length + 16)
    expect(decodeZipBackup(file, key)).toEqual(zip)
  })

  it('refuses fewer than 41 bytes with an error named and worded BACKUP_TOO_SMALL', () => {
    for (const length of [0, 25, 40]) {
      let error: Error | undefined
      try {
        decodeZipBackup(new Uint8Array(length), key)
      } catch (e) {
        error = e as Error
      }
      expect(error?.name).toBe('BACKUP_TOO_SMALL')
      expect(error?.message).toBe('BACKUP_TOO_SMALL')
    }
    expect(() => decodeZipBackup(new Uint8Array(41), key)).toThrow()
  })
})
