import { describe, expect, it } from 'vitest'
import { encryptJson } from './aead'
import { bytesToUtf8 } from './encoding'
import { decryptNote, encryptNote, normaliseEditedAt, notePlaintext } from './note'

const key = new Uint8Array(32).fill(3)

describe('notePlaintext', () => {
  it('writes exactly the eight leading members for a minimal note', () => {
    const text = bytesToUtf8(
      notePlaintext({ title: 'Hi', body: 'Text', tags: ['a'], trashed: 0, starred: 1, locked: false, pinProtected: false, type: 'note' }),
    )
    expect(text).toBe('{"title":"Hi","body":"Text","tags":["a"],"trashed":false,"starred":true,"locked":false,"pinProtected":false,"type":"note"}')
  })

  it('appends the optional members in order, only when present', () => {
    const text = bytesToUtf8(
      notePlaintext({
        editedAt: '2024-05-01T10:00:00.000Z',
        archived: false,
        folderId: 'f1',
        trackers: { mood: 4 },
        type: 'task',
        pinProtected: true,
        locked: true,
        starred: false,
        trashed: true,
        tags: [],
        body: '',
        title: 'T',
      }),
    )
    expect(text).toBe(
      '{"title":"T","body":"","tags":[],"trashed":true,"starred":false,"locked":true,"pinProtected":true,"type":"task",' +
        '"trackers":{"mood":4},"folderId":"f1","archived":false,"editedAt":"2024-05-01T10:00:00.000Z"}',
    )
  })

  it.each([
    [{ folderId: '' }, 'folderId'],
    [{ folderId: null }, 'folderId'],
    [{ trackers: null }, 'trackers'],
    [{ editedAt: '' }, 'editedAt'],
    [{ archived: undefined }, 'archived'],
  ])('leaves out %j', (extra, member) => {
    const json = JSON.parse(bytesToUtf8(notePlaintext({ title: 'x', ...extra })))
    expect(member in json).toBe(false)
  })

  it.each([
    [1, true],
    [true, true],
    [0, false],
    [false, false],
    [null, false],
    // The item lists count only 1 as archived: any other number goes out as not archived.
    [2, false],
  ])('writes a stored archive flag %j as %j, and a missing type as note', (archived, expected) => {
    const json = JSON.parse(bytesToUtf8(notePlaintext({ archived })))
    expect(json.archived).toBe(expected)
    expect(json.type).toBe('note')
  })
})

describe('decryptNote', () => {
  it('round-trips a note through encryptNote', () => {
    const note = { title: 'Ü', body: '# body', tags: ['x', 'y'], trashed: false, starred: true, locked: false, pinProtected: true, type: 'journal', trackers: { sleep: 7 }, folderId: 'f', archived: true, editedAt: '2024-01-02T03:04:05.006Z' }
    const { ciphertext, nonce } = encryptNote(note, key)
    expect(decryptNote(ciphertext, nonce, key)).toEqual(note)
  })

  it('round-trips the flags of a stored row (0 and 1) as booleans', () => {
    const row = { title: 'Row', trashed: 1, starred: 0, locked: 1, pinProtected: 0, archived: 1 }
    const { ciphertext, nonce } = encryptNote(row, key)
    expect(decryptNote(ciphertext, nonce, key)).toMatchObject({ trashed: true, starred: false, locked: true, pinProtected: false, archived: true })
    const unarchived = encryptNote({ ...row, archived: 0 }, key)
    expect(decryptNote(unarchived.ciphertext, unarchived.nonce, key).archived).toBe(false)
  })

  it('fills the defaults of an old plaintext', () => {
    const { ciphertext, nonce } = encryptJson({ title: 'Old', body: 'b', tags: ['t'], trashed: false, starred: false }, key)
    const note = decryptNote(ciphertext, nonce, key)
    expect(note).toEqual({ title: 'Old', body: 'b', tags: ['t'], trashed: false, starred: false, locked: false, pinProtected: false, type: 'note', folderId: null })
    expect('trackers' in note).toBe(false)
    expect('archived' in note).toBe(false)
    expect('editedAt' in note).toBe(false)
  })

  it('fills the defaults of an empty object', () => {
    const { ciphertext, nonce } = encryptJson({}, key)
    expect(decryptNote(ciphertext, nonce, key)).toEqual({ title: '', body: '', tags: [], trashed: false, starred: false, locked: false, pinProtected: false, type: 'note', folderId: null })
  })

  it.each([['yes'], [1], [null], [0]])('drops a non-boolean archived %j', (archived) => {
    const { ciphertext, nonce } = encryptJson({ title: 'a', archived }, key)
    expect('archived' in decryptNote(ciphertext, nonce, key)).toBe(false)
  })

  it('carries the note id as the last member and reads it back; a plaintext without one has none', () => {
    const id = '5b0c2f1e-8a4d-4e2b-9c3f-0d1e2f3a4b5c'
    const json = JSON.parse(new TextDecoder().decode(notePlaintext({ title: 't', editedAt: '2024-01-02T03:04:05.006Z', id })))
    expect(Object.keys(json).at(-1)).toBe('id')
    const { ciphertext, nonce } = encryptNote({ title: 't', id }, key)
    expect(decryptNote(ciphertext, nonce, key).id).toBe(id)
    const old = encryptNote({ title: 't' }, key)
    expect('id' in decryptNote(old.ciphertext, old.nonce, key)).toBe(false)
  })

  it('keeps archived false', () => {
    const { ciphertext, nonce } = encryptJson({ archived: false }, key)
    expect(decryptNote(ciphertext, nonce, key).archived).toBe(false)
  })

  it.each([
    ['2024-02-30T10:00Z', '2024-03-01T10:00:00.000Z'],
    ['yesterday', undefined],
  ])('normalises editedAt %j', (editedAt, expected) => {
    const { ciphertext, nonce } = encryptJson({ title: 'a', editedAt }, key)
    const note = decryptNote(ciphertext, nonce, key)
    expect(note.editedAt).toBe(expected)
    expect('editedAt' in note).toBe(expected !== undefined)
  })

  it('fails on the wrong key and on a plaintext that is not an object', () => {
    const { ciphertext, nonce } = encryptNote({ title: 'a' }, key)
    expect(() => decryptNote(ciphertext, nonce, new Uint8Array(32))).toThrow()
    const arr = encryptJson([1], key)
    expect(() => decryptNote(arr.ciphertext, arr.nonce, key)).toThrow('Note plaintext is not a JSON object')
  })
})

describe('normaliseEditedAt', () => {
  it.each([
    ['2024-02-30T10:00:00Z', '2024-03-01T10:00:00.000Z'],
    ['2024-02-30T10:00:00.000Z', '2024-03-01T10:00:00.000Z'],
    ['2023-02-29T00:00Z', '2023-03-01T00:00:00.000Z'],
    ['2024-02-29T23:59:59.999Z', '2024-02-29T23:59:59.999Z'],
    ['2024-04-31T12:00Z', '2024-05-01T12:00:00.000Z'],
    ['2024-12-31T23:30-01:00', '2025-01-01T00:30:00.000Z'],
    ['2024-01-01T00:30+02:00', '2023-12-31T22:30:00.000Z'],
    ['2024-06-01T12:00:00.123456789Z', '2024-06-01T12:00:00.123Z'],
    ['2024-06-01T12:00:00.5Z', '2024-06-01T12:00:00.500Z'],
    ['2024-06-01T24:00Z', '2024-06-02T00:00:00.000Z'],
    ['0050-01-01T00:00Z', '0050-01-01T00:00:00.000Z'],
    ['0000-01-01T00:30+01:00', undefined], // before year 0000
    ['9999-12-31T23:30-01:00', undefined], // after year 9999
    ['2024-13-01T00:00Z', undefined],
    ['2024-00-10T00:00Z', undefined],
    ['2024-01-32T00:00Z', undefined],
    ['2024-01-00T00:00Z', undefined],
    ['2024-01-01T25:00Z', undefined],
    ['2024-01-01T24:01Z', undefined],
    ['2024-01-01T10:60Z', undefined],
    ['2024-01-01T10:00:60Z', undefined],
    ['2024-01-01T10:00', undefined], // no zone
    ['2024-01-01 10:00Z', undefined],
    ['2024-01-01T10:00:00.Z', undefined],
    ['2024-01-01T10:00:00.1234567890Z', undefined],
    ['2024-01-01T10:00+0100', undefined],
    ['2024-01-01', undefined],
    [' 2024-01-01T10:00Z', undefined],
    ['yesterday', undefined],
    ['', undefined],
    [1704103200000, undefined],
    [null, undefined],
  ])('%j → %j', (input, expected) => {
    expect(normaliseEditedAt(input)).toBe(expected)
  })
})
