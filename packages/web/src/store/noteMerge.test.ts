import { describe, expect, it } from 'vitest'
import {
  canonicalJson,
  compareIsoTimes,
  cyrb53,
  laterTime,
  localFields,
  mergeEditedAt,
  mergeFields,
  mergeWithBody,
  noteFingerprint,
  parseFingerprint,
  plainFields,
  sameFields,
  serverFields,
  storedFields,
  timesDiffer,
  valueHash,
  type MergeSide,
  type NoteFields,
} from './noteMerge'

// Reference cyrb53 written from the definition with exact integer arithmetic.
function cyrb53Reference(text: string, seed: number): string {
  const M = 1n << 32n
  const mul = (a: bigint, b: bigint) => (a * b) % M
  const s = BigInt(seed >>> 0)
  let h1 = 3735928559n ^ s
  let h2 = 1103547991n ^ s
  for (let i = 0; i < text.length; i++) {
    const c = BigInt(text.charCodeAt(i))
    h1 = mul(h1 ^ c, 2654435761n)
    h2 = mul(h2 ^ c, 1597334677n)
  }
  h1 = mul(h1 ^ (h1 >> 16n), 2246822507n) ^ mul(h2 ^ (h2 >> 13n), 3266489909n)
  h2 = mul(h2 ^ (h2 >> 16n), 2246822507n) ^ mul(h1 ^ (h1 >> 13n), 3266489909n)
  return (4294967296n * (h2 & 0x1fffffn) + h1).toString(36)
}

const NONCE = 'bm9uY2Utb25l'
const OLD = '2026-05-01T10:00:00.000Z'
const NEW = '2026-05-01T11:00:00.000Z'

function fields(over: Partial<NoteFields> = {}): NoteFields {
  return {
    title: 'Plan',
    body: 'first body',
    tags: ['a', 'b'],
    trashed: false,
    starred: false,
    locked: false,
    pinProtected: false,
    type: 'note',
    folderId: 'f1',
    archived: false,
    ...over,
  }
}

const side = (f: NoteFields, updatedAt: string, editedAt?: string): MergeSide => ({ fields: f, updatedAt, editedAt })

describe('cyrb53', () => {
  it.each(['', 'a', 'hello world', 'Ünïcødé 👍🏽', 'x'.repeat(1000), '{"a":1}', '\u0000\uffff'])(
    'matches the reference for %j',
    (text) => {
      for (const seed of [0, 1, 2, 0xffffffff]) expect(cyrb53(text, seed)).toBe(cyrb53Reference(text, seed))
    },
  )

  it('hashes a text differently from the same text taken as JSON', () => {
    expect(valueHash('Plan')).toBe(cyrb53('Plan', 1))
    expect(valueHash(['Plan'])).toBe(cyrb53('["Plan"]', 2))
    expect(valueHash('Plan')).not.toBe(cyrb53(JSON.stringify('Plan'), 2))
  })

  it('writes canonical JSON with sorted keys and undefined members dropped', () => {
    expect(canonicalJson({ b: 1, a: [undefined, { d: undefined, c: 'x' }], '10': true, '9': null })).toBe(
      '{"10":true,"9":null,"a":[null,{"c":"x"}],"b":1}',
    )
    expect(canonicalJson(undefined)).toBe('null')
  })
})

describe('fingerprints', () => {
  it('round-trips and is ignored for another nonce', () => {
    const fp = noteFingerprint(fields({ trackers: { mood: 5, journalDate: '2026-05-01' } }), NONCE)
    expect(parseFingerprint(JSON.parse(JSON.stringify(fp)), NONCE)).toEqual(fp)
    expect(parseFingerprint(fp, 'other')).toBeUndefined()
    expect(parseFingerprint(fp, null)).toBeUndefined()
    expect(parseFingerprint({ ...fp, t: [1] }, NONCE)).toBeUndefined()
    expect(parseFingerprint({ ...fp, f: { ...fp.f, title: undefined } }, NONCE)).toBeUndefined()
    expect(Object.keys(fp.k!)).toEqual(['mood'])
  })

  it('treats a base without an archive hash as not archived', () => {
    const base = noteFingerprint(fields(), NONCE)
    delete base.f.archived
    const fp = parseFingerprint(base, NONCE)!
    expect(fp).toBeDefined()
    const localArchived = mergeFields(fp, side(fields({ archived: true }), OLD), side(fields(), NEW))
    expect(localArchived.rest.archived).toBe(true)
    const serverArchived = mergeFields(fp, side(fields(), NEW), side(fields({ archived: true }), OLD))
    expect(serverArchived.rest.archived).toBe(true)
  })
})

describe('mergeFields', () => {
  const base = fields({ trackers: { mood: 4, sleep: { quality: 'okay' }, journalDate: '2026-05-01' } })
  const fp = noteFingerprint(base, NONCE)

  it('merge(x, x) is x, with and without a base', () => {
    for (const x of [base, fields(), fields({ tags: [], trackers: undefined, folderId: null })]) {
      for (const print of [undefined, fp, noteFingerprint(x, NONCE)]) {
        const r = mergeWithBody(print, side(x, OLD), side(x, NEW), 'local')
        expect(r.sameAsServer).toBe(true)
        expect(sameFields(r.fields, x)).toBe(true)
        expect(mergeFields(print, side(x, OLD), side(x, NEW)).body).toBe(x.body)
      }
    }
  })

  it('carries a retitle on one side and a folder move on the other, without a conflict', () => {
    const local = side({ ...base, title: 'New plan' }, OLD)
    const server = side({ ...base, folderId: 'f2' }, NEW)
    const r = mergeFields(fp, local, server)
    expect(r.rest.title).toBe('New plan')
    expect(r.rest.folderId).toBe('f2')
    expect(r.body).toBe(base.body)
  })

  it('reports a conflict when both sides change the body, merging the rest', () => {
    const local = side({ ...base, body: 'local body', starred: true }, NEW)
    const server = side({ ...base, body: 'server body', trashed: true }, OLD)
    const r = mergeFields(fp, local, server)
    expect(r.body).toBeNull()
    expect(r.rest.starred).toBe(true)
    expect(r.rest.trashed).toBe(true)
    const chosen = mergeWithBody(fp, local, server, 'server')
    expect(chosen.fields.body).toBe('server body')
    expect(chosen.sameAsServer).toBe(false)
  })

  it('without a base: the newer side wins a title, and a differing body is a conflict', () => {
    const local = side(fields({ title: 'Local' }), OLD)
    const server = side(fields({ title: 'Server', body: 'other' }), NEW)
    const r = mergeFields(undefined, local, server)
    expect(r.rest.title).toBe('Server')
    expect(r.body).toBeNull()
    // Newer is decided on instants: 12:30+02:00 is earlier than 11:00Z.
    const r2 = mergeFields(undefined, side(fields({ title: 'Local' }), '2026-05-01T12:30:00+02:00'), side(fields({ title: 'Server' }), NEW))
    expect(r2.rest.title).toBe('Server')
  })

  it('merges tags element-wise against the base', () => {
    const b = fields({ tags: ['a', 'b'] })
    const r = mergeFields(noteFingerprint(b, NONCE), side(fields({ tags: ['a', 'b', 'c'] }), NEW), side(fields({ tags: ['b', 'd'] }), OLD))
    expect(r.rest.tags).toEqual(['b', 'd', 'c'])
  })

  it('merges tracker keys changed on different sides', () => {
    const local = side({ ...base, trackers: { ...base.trackers, mood: 8 } }, OLD)
    const server = side({ ...base, trackers: { ...base.trackers, sleep: { quality: 'great' } } }, NEW)
    const r = mergeFields(fp, local, server)
    expect(r.rest.trackers).toEqual({ mood: 8, sleep: { quality: 'great' }, journalDate: '2026-05-01' })
  })

  it('keeps a journal day moved on the side whose values did not change', () => {
    const local = side({ ...base, trackers: { ...base.trackers, mood: 8 } }, NEW)
    const server = side({ ...base, trackers: { ...base.trackers, journalDate: '2026-05-02', backfilled: true } }, OLD)
    const r = mergeFields(fp, local, server)
    expect(r.rest.trackers).toEqual({ mood: 8, sleep: { quality: 'okay' }, journalDate: '2026-05-02', backfilled: true })
  })

  it('removes a tracker key removed on one side', () => {
    const { sleep: _s, ...noSleep } = base.trackers!
    const local = side({ ...base, trackers: { ...noSleep, mood: 9 } }, OLD)
    const server = side({ ...base, trackers: { ...base.trackers, mood: 3, energy: 2 } }, NEW)
    const r = mergeFields(fp, local, server)
    // mood changed on both sides: the newer (server) wins; sleep removed locally stays removed.
    expect(r.rest.trackers).toEqual({ mood: 3, energy: 2, journalDate: '2026-05-01' })
  })

  it('combines medication logs by id, the later ts winning', () => {
    const b = fields({ trackers: { medications: [{ medicationId: 'm1', status: 'missed', ts: '2026-05-01T08:00:00.000Z' }] } })
    const local = side(
      fields({
        trackers: {
          medications: [
            { medicationId: 'm1', status: 'taken', ts: '2026-05-01T09:00:00.000Z' },
            { medicationId: 'm2', status: 'taken', ts: '2026-05-01T09:00:00.000Z' },
          ],
        },
      }),
      OLD,
    )
    const server = side(
      fields({
        trackers: {
          medications: [
            { medicationId: 'm1', status: 'skipped', ts: '2026-05-01T10:00:00.000Z' },
            { medicationId: 'm3', status: 'taken' },
          ],
        },
      }),
      NEW,
    )
    const r = mergeFields(noteFingerprint(b, NONCE), local, server)
    const meds = (r.rest.trackers!.medications as { medicationId: string; status: string }[]).map((m) => `${m.medicationId}:${m.status}`)
    expect(meds.sort()).toEqual(['m1:skipped', 'm2:taken', 'm3:taken'])
  })
})

describe('row shapes', () => {
  it('reads rows, plaintexts and conflicts into the same fields', () => {
    const row = { title: 'T', body: 'B', tags: ['x'], trashed: 1, starred: 0, locked: 1, pinProtected: 0, type: '', folderId: '', archived: 1 }
    const f = localFields(row)
    expect(f).toMatchObject({ trashed: true, locked: true, type: 'note', folderId: null, archived: true })
    expect(storedFields(f)).toMatchObject({ trashed: 1, starred: 0, locked: 1, archived: 1 })
    const plain = plainFields({ title: 'T', body: 'B', tags: ['x'], trashed: true, starred: false, type: 'note' }, true)
    expect(plain).toMatchObject({ locked: false, pinProtected: false, folderId: null, archived: true })
    const conflict = serverFields({ serverTitle: 'S', serverBody: 'b', serverTags: [], serverTrashed: false, serverStarred: true, serverType: 'task', serverFolderId: 'f', serverArchived: false })
    expect(conflict).toMatchObject({ title: 'S', starred: true, type: 'task', folderId: 'f', archived: false })
  })
})

describe('times', () => {
  it.each([
    ['later instant', NEW, OLD, NEW],
    ['offset time compared as instant', '2026-05-01T12:30:00+02:00', NEW, NEW],
    ['unparseable first', 'x', OLD, OLD],
    ['unparseable second', OLD, 'x', OLD],
  ])('laterTime: %s', (_n, a, b, want) => expect(laterTime(a, b)).toBe(want))

  it('compares and tells times apart as instants', () => {
    expect(compareIsoTimes('2026-05-01T12:00:00+02:00', '2026-05-01T10:00:00Z')).toBe(0)
    expect(compareIsoTimes('b', 'a')).toBeGreaterThan(0)
    expect(timesDiffer('2026-05-01T12:00:00+02:00', '2026-05-01T10:00:00.000Z')).toBe(false)
    expect(timesDiffer(OLD, NEW)).toBe(true)
    expect(timesDiffer(OLD, undefined)).toBe(false)
    expect(timesDiffer('x', 'y')).toBe(true)
  })

  it('mergeEditedAt keeps the edit time of the side the content came from', () => {
    const a = fields({ title: 'A' })
    const b = fields({ title: 'B' })
    const local = side(a, NEW, '2026-05-01T09:00:00.000Z')
    const server = side(b, OLD)
    expect(mergeEditedAt(local, server, a)).toBe('2026-05-01T09:00:00.000Z')
    expect(mergeEditedAt(local, server, b)).toBe(OLD)
    expect(mergeEditedAt(local, server, fields({ title: 'C' }))).toBe(OLD)
    const same = side(a, OLD, '2026-05-01T08:00:00.000Z')
    expect(mergeEditedAt(local, same, a)).toBe('2026-05-01T09:00:00.000Z')
    expect(mergeEditedAt(side(a, NEW), side(a, OLD), a)).toBe(NEW)
  })
})
