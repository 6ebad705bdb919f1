// @vitest-environment jsdom
// Documents made at random from the editor's own schema: every block and mark,
// nested lists and quotes, marks around and across code, links with odd
// addresses, headings ending in "#", leading tabs, adjacent lists, tables,
// callouts and maths. Written and read back through the editor's reader they
// are the same document, and written again the same text. The seed is printed;
// MARKDOWN_ROUND_TRIP_SEED repeats a run, MARKDOWN_ROUND_TRIP_CASES sizes it.
import type { JSONContent } from '@tiptap/core'
import type { Node as PMNode, Schema } from '@tiptap/pm/model'
import { describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { markdownReader } from './testing/headless'
import { mulberry32 } from '@/test/seededRandom'

const SEED = Number(process.env.MARKDOWN_ROUND_TRIP_SEED || Date.now() % 1_000_000)
const CASES = Number(process.env.MARKDOWN_ROUND_TRIP_CASES || 5_000)

type Rand = () => number

const WORDS = ['alpha', 'b', 'cd', 'x1', 'snake_case', '5*3', 'a#b', 'C#', 'x_y', 'tab', 'AT&T', '1.', 'q', 'Ü', 'zz']
// Characters other programs' Markdown gives a meaning to, as plain text.
const ODD = ['*', '_', '#', '`', '\\', '[', ']', '(', ')', '<', '>', '&', '~', '=', '|', '!', '^', '+', '-', '.', ':', '"', '{', '}', '&amp;', '&nbsp;', '$', '$$', '%', '%22']
const HREFS = [
  'https://example.org/docs',
  'https://example.org/a(b)',
  'https://example.org/a*b*c_d_',
  'https://example.org/q?x=1&y=2',
  // Addresses in the reader's normal form (percent-encoded), which it gives back as they are.
  'https://example.org/a%22b%5C',
  'https://example.org/%C3%A4',
  'https://example.org/&copy;',
  '/relative/path',
  'mailto:a@example.org',
  '#part',
  '',
]
// Maths the "$…$" form can say, and some it cannot.
const LATEX = ['x^2', 'x^2', 'a$b', ' x', 'x ', 'x\\$', 'a\\\\', '5']
const BLOCK_LATEX = ['\\int_0^1 x\\,dx', 'a\nb', 'a\n  b', 'x$$\ny', ' ']
const FLANKING = ['bold', 'italic', 'strike']
const OTHER = ['underline', 'superscript', 'subscript', 'highlight', 'spoiler']

function pick<T>(rand: Rand, list: readonly T[]): T {
  return list[Math.floor(rand() * list.length)]
}

/** A word that starts and ends with a letter or digit, maybe with odd characters inside. */
function word(rand: Rand): string {
  const w = pick(rand, WORDS)
  // Not "a.b": typed, or set as content, that is a web address the link mark takes by itself.
  return rand() < 0.3 ? w + pick(rand, ODD.filter((c) => c !== '.')) + pick(rand, WORDS) : w
}

/** Plain text that may hold odd characters and runs of spaces. */
function plain(rand: Rand): string {
  let out = ''
  for (let n = 1 + Math.floor(rand() * 4); n > 0; n--) {
    out += rand() < 0.3 ? pick(rand, ODD) : word(rand)
    // A run of spaces is a space and no-break spaces, as the editor writes and reads it.
    out += rand() < 0.1 ? ' \u00a0' : ' '
  }
  return out
}

const text = (t: string, marks: JSONContent['marks'] = []): JSONContent => ({ type: 'text', text: t, ...(marks.length ? { marks } : {}) })

/** Inline content: words with marks (code among them, inside links and emphasis), breaks, maths, wiki links. */
function inline(rand: Rand, breaks = true): JSONContent[] {
  const out: JSONContent[] = [text(word(rand))]
  for (let n = Math.floor(rand() * 5); n > 0; n--) {
    const r = rand()
    if (r < 0.3) out.push(text(' ' + plain(rand) + word(rand)))
    else if (r < 0.65) {
      const marks: NonNullable<JSONContent['marks']> = []
      const flank = FLANKING.filter(() => rand() < 0.3)
      for (const m of flank) marks.push({ type: m })
      if (rand() < 0.25) marks.push({ type: pick(rand, OTHER) })
      if (rand() < 0.3) marks.push({ type: 'link', attrs: { href: pick(rand, HREFS) } })
      if (rand() < 0.3) marks.push({ type: 'code' })
      out.push(text(' '))
      const content = marks.some((m) => m.type === 'code') ? word(rand) + (rand() < 0.3 ? '`' + word(rand) : '') : word(rand)
      out.push(text(content, marks))
      // A mark across code: the same marks go on past it.
      if (marks.some((m) => m.type === 'code') && rand() < 0.5) out.push(text(' ' + word(rand), marks.filter((m) => m.type !== 'code')))
      out.push(text(' ' + word(rand)))
    } else if (r < 0.72 && breaks) out.push({ type: 'hardBreak' }, text(rand() < 0.3 ? '\t' + word(rand) : word(rand)))
    else if (r < 0.8) out.push(text(' '), { type: 'inlineMath', attrs: { latex: pick(rand, LATEX) } }, text((rand() < 0.3 ? '' : ' ') + word(rand)))
    else if (r < 0.86) out.push(text(' '), { type: 'wikiLink', attrs: { target: 'Trip', label: rand() < 0.5 ? 'plan' : null } }, text(' ' + word(rand)))
    else {
      // An autolink: the text is its address.
      const href = pick(rand, HREFS.filter((h) => /^https:/.test(h) && !h.includes('"')))
      out.push(text(' '), text(href, [{ type: 'link', attrs: { href } }]), text(' ' + word(rand)))
    }
  }
  // A heading ends in "#" now and then; a paragraph starts with a tab.
  return out
}

const paragraph = (content: JSONContent[]): JSONContent => ({ type: 'paragraph', content })

function block(rand: Rand, depth: number): JSONContent {
  const r = rand()
  if (r < 0.3 || depth > 2) {
    const content = inline(rand)
    if (rand() < 0.1) content.unshift(text('\t'))
    return paragraph(content)
  }
  if (r < 0.42) {
    const content = inline(rand, false)
    if (rand() < 0.4) content.push(text(pick(rand, [' #', ' ###', ' \\#', ' C#'])))
    return { type: 'heading', attrs: { level: 1 + Math.floor(rand() * 6) }, content }
  }
  if (r < 0.6) return list(rand, pick(rand, ['bulletList', 'orderedList', 'taskList']), depth)
  if (r < 0.67) return { type: 'blockquote', content: blocks(rand, depth + 1, 1 + Math.floor(rand() * 2)) }
  if (r < 0.74) {
    const lines = [plain(rand), word(rand) + ' ' + pick(rand, ODD) + '```'].slice(0, 1 + Math.floor(rand() * 2))
    return { type: 'codeBlock', attrs: { language: pick(rand, ['plaintext', 'js', 'python']) }, content: [text(lines.join('\n').trimEnd())] }
  }
  if (r < 0.78) return { type: 'horizontalRule' }
  if (r < 0.82) return { type: 'blockMath', attrs: { latex: pick(rand, BLOCK_LATEX) } }
  if (r < 0.9) return table(rand)
  return callout(rand, depth)
}

function list(rand: Rand, type: string, depth: number): JSONContent {
  const itemType = type === 'taskList' ? 'taskItem' : 'listItem'
  const items: JSONContent[] = []
  for (let n = 1 + Math.floor(rand() * 3); n > 0; n--) {
    const content: JSONContent[] = []
    // An item may start with a heading or a code block (after the empty paragraph the schema wants).
    if (itemType === 'listItem' && rand() < 0.1) content.push({ type: 'paragraph' }, { type: 'heading', attrs: { level: 2 }, content: [text(word(rand))] })
    else content.push(paragraph(inline(rand)))
    if (depth < 2 && rand() < 0.25) content.push(list(rand, type === 'taskList' ? 'taskList' : pick(rand, ['bulletList', 'orderedList']), depth + 1))
    items.push({ type: itemType, ...(itemType === 'taskItem' ? { attrs: { checked: rand() < 0.5 } } : {}), content })
  }
  // Now and then a loose list, its items apart by blank lines. The reader sees a list is loose by
  // its items' paragraphs: a list of one item, or whose items all start with another block, reads tight.
  const withText = items.some((item) => item.content![0].content?.length)
  const tight = items.length < 2 || !withText || rand() >= 0.15
  const attrs = type === 'orderedList' ? { tight, start: pick(rand, [1, 1, 3, 9, 0]) } : { tight }
  return { type, attrs, content: items }
}

function table(rand: Rand): JSONContent {
  const cell = (type: string): JSONContent => ({ type, content: [paragraph(inline(rand, false))] })
  const row = (type: string): JSONContent => ({ type: 'tableRow', content: [cell(type), cell(type)] })
  return { type: 'table', content: [row('tableHeader'), row('tableCell')] }
}

function callout(rand: Rand, depth: number): JSONContent {
  return {
    type: 'callout',
    attrs: { type: pick(rand, ['note', 'warning', 'tip']), folded: rand() < 0.5 },
    content: [{ type: 'calloutTitle', content: [text(word(rand))] }, ...blocks(rand, depth + 1, 1)],
  }
}

function blocks(rand: Rand, depth: number, count: number): JSONContent[] {
  const out: JSONContent[] = []
  for (let i = 0; i < count; i++) out.push(block(rand, depth))
  return out
}

/** A document of up to six blocks, ending in a paragraph as the editor keeps it. */
function randomDoc(rand: Rand): JSONContent {
  const content = blocks(rand, 0, 1 + Math.floor(rand() * 6))
  content.push(paragraph(inline(rand)))
  return { type: 'doc', content }
}

/** The marks of every text in the schema's order, as the editor keeps them. */
function inRankOrder(node: JSONContent, schema: Schema): JSONContent {
  const order = Object.keys(schema.marks)
  const marks = node.marks && [...node.marks].sort((a, b) => order.indexOf(a.type) - order.indexOf(b.type))
  return { ...node, ...(marks ? { marks } : {}), ...(node.content ? { content: node.content.map((c) => inRankOrder(c, schema)) } : {}) }
}

/** Where two JSON texts part, with some of each around it. */
function firstDifference(got: string, want: string): string {
  let at = 0
  while (at < got.length && got[at] === want[at]) at++
  const from = Math.max(0, at - 10)
  return `read ${got.slice(from, at + 160)}\nwritten from ${want.slice(from, at + 160)}`
}

describe('Markdown round trip of random documents', () => {
  it(`gives back the same document and text (seed ${SEED}, ${CASES} documents)`, () => {
    console.log(`Markdown round trip: seed ${SEED} (MARKDOWN_ROUND_TRIP_SEED=${SEED} repeats it)`)
    const { read, editor: reader } = markdownReader()
    const schema = reader.schema
    for (let i = 0; i < CASES; i++) {
      const seed = SEED + i
      // The schema fills in every default attribute and checks the content.
      const doc = schema.nodeFromJSON(inRankOrder(randomDoc(mulberry32(seed)), schema))
      doc.check()
      const markdown = serializeMarkdown(doc)
      const back = read(markdown)
      const context = `document seed ${seed} (MARKDOWN_ROUND_TRIP_SEED=${seed} MARKDOWN_ROUND_TRIP_CASES=1 repeats it): ${JSON.stringify(markdown)}`
      const want = JSON.stringify(doc.toJSON())
      const got = JSON.stringify(back.toJSON())
      if (got !== want) expect(firstDifference(got, want), context).toBe('')
      expect(serializeMarkdown(back), context).toBe(markdown)
    }
  }, 600_000)
})
