// Decrypting 10,000 notes of 2 KB: the work of opening a full workspace, both
// from the sync service (encryptNote / decryptNote) and from the local store
// (encryptJsonAad envelopes kept as Base64).
import {
  base64ToBytes,
  bytesToBase64,
  decryptJsonAad,
  decryptNote,
  encryptJsonAad,
  encryptNote,
  randomBytes,
} from '../src/index'

export interface BenchFigures {
  notes: number
  rounds: number
  bodyBytes: number
  encryptNoteMs: number
  decryptNoteMs: number
  sealAtRestMs: number
  openAtRestMs: number
}

function body(size: number, seed: number): string {
  const words = ['marrow', 'leaf', 'note', 'journal', 'täsk', 'día', '日記', 'plan', 'idea', 'list']
  let text = `# Note ${seed}\n\n`
  for (let i = 0; text.length < size; i++) text += words[(i * 7 + seed) % words.length] + (i % 12 === 11 ? '\n' : ' ')
  return text.slice(0, size)
}

export function runDecryptBenchmark(count = 10_000, size = 2048, rounds = 3): BenchFigures {
  const key = randomBytes(32)
  const notes = Array.from({ length: count }, (_, i) => ({
    title: `Note ${i}`,
    body: body(size, i),
    tags: ['bench', `t${i % 10}`],
    trashed: false,
    starred: i % 5 === 0,
    locked: false,
    pinProtected: false,
    type: 'note',
    editedAt: '2024-03-01T10:00:00.000Z',
  }))

  // Each pass is timed on its own; the best of the rounds is reported, since
  // other work on the machine only ever makes a pass slower.
  const best = { encryptNoteMs: Infinity, decryptNoteMs: Infinity, sealAtRestMs: Infinity, openAtRestMs: Infinity }
  let chars = 0
  for (let round = 0; round < rounds; round++) {
    let t = performance.now()
    const sealed = notes.map((n) => encryptNote(n, key))
    best.encryptNoteMs = Math.min(best.encryptNoteMs, performance.now() - t)

    t = performance.now()
    chars = 0
    for (const { ciphertext, nonce } of sealed) chars += decryptNote(ciphertext, nonce, key).body.length
    best.decryptNoteMs = Math.min(best.decryptNoteMs, performance.now() - t)

    t = performance.now()
    const rows = notes.map((n, i) => {
      const aad = `ml-local-v1:notes:${i}`
      const { ciphertext, nonce } = encryptJsonAad({ title: n.title, body: n.body, tags: n.tags }, key, aad)
      return { aad, n: bytesToBase64(nonce), ct: bytesToBase64(ciphertext) }
    })
    best.sealAtRestMs = Math.min(best.sealAtRestMs, performance.now() - t)

    t = performance.now()
    for (const row of rows) chars += decryptJsonAad<{ body: string }>(base64ToBytes(row.ct), base64ToBytes(row.n), key, row.aad).body.length
    best.openAtRestMs = Math.min(best.openAtRestMs, performance.now() - t)
  }
  const { encryptNoteMs, decryptNoteMs, sealAtRestMs, openAtRestMs } = best

  if (chars !== 2 * count * size) throw new Error('benchmark read back the wrong text')
  const round = (x: number) => Math.round(x * 10) / 10
  return {
    notes: count,
    rounds,
    bodyBytes: size,
    encryptNoteMs: round(encryptNoteMs),
    decryptNoteMs: round(decryptNoteMs),
    sealAtRestMs: round(sealAtRestMs),
    openAtRestMs: round(openAtRestMs),
  }
}

export { normaliseEditedAt } from '../src/index'

/** Edit times whose parsing must come out the same in every engine. */
export const EDITED_AT_SAMPLES = [
  '2024-02-30T10:00Z',
  '2023-02-29T00:00:00Z',
  '2024-04-31T12:00:00.5+02:00',
  '2024-06-01T24:00Z',
  '2024-13-01T00:00Z',
  '0050-01-01T00:00Z',
  '9999-12-31T23:30-01:00',
  'yesterday',
]
