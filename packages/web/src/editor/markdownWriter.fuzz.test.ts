// @vitest-environment jsdom
// Seeded random mark edits over one paragraph: whatever marks overlap, start or
// end where, the Markdown written reads back as the same text with the same
// marks on every letter (whitespace and punctuation at a mark's edge may move
// out of it, as the writer's normal form has it), and the Markdown of what was
// read reads back as itself. WRITER_FUZZ_SEED repeats a run.
import type { Mark, Node as PMNode, Schema } from '@tiptap/pm/model'
import { Transform } from '@tiptap/pm/transform'
import { describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { markdownReader } from './testing/headless'
import { mulberry32 } from '@/test/seededRandom'

const SEED = Number(process.env.WRITER_FUZZ_SEED || 1215)
const CASES = 300
const EDITS = 6

const MARKS: [name: string, attrs?: Record<string, unknown>][] = [
  ['bold'],
  ['italic'],
  ['strike'],
  ['highlight'],
  ['highlight', { color: 'rgba(255, 107, 107, 0.35)' }],
  ['spoiler'],
  ['underline'],
  ['superscript'],
  ['subscript'],
  ['textStyle', { color: '#e03131' }],
  ['link', { href: 'https://example.com/a' }],
]
const LETTERS = 'abcdefghij'
const PUNCTUATION = '(),.!?"'

/** A paragraph of short words, with punctuation now and then, and random marks on random ranges. */
function randomDoc(schema: Schema, rand: () => number): PMNode {
  const pick = <T>(list: ArrayLike<T>) => list[Math.floor(rand() * list.length)]
  const words: string[] = []
  for (let n = 1 + Math.floor(rand() * 6); n > 0; n--) {
    let word = ''
    for (let len = 1 + Math.floor(rand() * 5); len > 0; len--) word += rand() < 0.15 ? pick(PUNCTUATION) : pick(LETTERS)
    words.push(word)
  }
  const text = words.join(' ')
  const tr = new Transform(schema.node('doc', null, [schema.node('paragraph', null, schema.text(text))]))
  for (let i = 0; i < EDITS; i++) {
    const a = 1 + Math.floor(rand() * (text.length + 1))
    const b = 1 + Math.floor(rand() * (text.length + 1))
    if (a === b) continue
    const [name, attrs] = pick(MARKS)
    const mark = schema.marks[name].create(attrs)
    if (rand() < 0.2) tr.removeMark(Math.min(a, b), Math.max(a, b), mark.type)
    else tr.addMark(Math.min(a, b), Math.max(a, b), mark)
  }
  return tr.doc
}

/** The marks as a key; an attribute read back as "" is as unset as a null one. */
const markKey = (marks: readonly Mark[]) =>
  marks
    .map((m) => m.type.name + JSON.stringify(Object.entries(m.attrs).filter(([, v]) => v !== null && v !== '')))
    .sort()
    .join(' ')

/** Each letter of the document's text with its marks. */
function letterMarks(doc: PMNode): string[] {
  const out: string[] = []
  doc.descendants((node) => {
    if (!node.isText) return true
    const key = markKey(node.marks)
    for (const ch of node.text!) if (/\p{L}/u.test(ch)) out.push(`${ch} ${key}`)
    return false
  })
  return out
}

describe('written Markdown of random mark edits', () => {
  it(`keeps the text and every letter's marks (seed ${SEED}, ${CASES} cases)`, () => {
    const { read: readBack, editor: reader } = markdownReader()
    try {
      for (let i = 0; i < CASES; i++) {
        const seed = SEED + i
        const doc = randomDoc(reader.schema, mulberry32(seed))
        const markdown = serializeMarkdown(doc)
        const read = readBack(markdown)
        const context = `seed ${seed} (WRITER_FUZZ_SEED=${seed} repeats it first): ${JSON.stringify(markdown)} from ${JSON.stringify(doc.toJSON())}`
        expect(read.textContent, context).toBe(doc.textContent)
        expect(letterMarks(read), context).toEqual(letterMarks(doc))
        // The Markdown of what was read is the writer's normal form: it reads back as itself.
        const normal = serializeMarkdown(read)
        expect(serializeMarkdown(readBack(normal)), context).toBe(normal)
      }
    } finally {
      reader.destroy()
    }
  }, 120_000)
})
