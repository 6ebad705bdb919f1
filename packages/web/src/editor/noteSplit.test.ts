// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { headlessEditor } from '@/editor/testing/headless'
import type { NoteRecord } from '@/store/db'
import { NOTE_SIZE_LIMIT, pushSize } from '@/sync/sync'
import { isOverSizeLimit, splitBody, splitBudget, splitNote, splitPoint, textSize } from './noteSplit'

function note(body: string, extra: Partial<NoteRecord> = {}): NoteRecord {
  return {
    id: '', title: 'Trip', body, tags: ['travel'], createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z',
    dirty: 1, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...extra,
  }
}

const titleOf = (i: number, n: number) => (i === 1 ? undefined : `Trip (${i}/${n})`)
const linkTo = (title: string) => `[[${title}]]`

describe('textSize', () => {
  it.each([
    ['plain text', 'abc', 3],
    ['quotes, backslashes and line feeds are escaped', 'a"b\\c\n', 9],
    ['control characters take six', '\u0001', 6],
    ['two-byte letters', 'é', 2],
    ['three-byte letters', '日', 3],
    ['a character outside the basic plane', '🙂', 4],
    ['a lone surrogate is escaped', '\ud83d', 6],
  ])('%s', (_name, text, size) => {
    expect(textSize(text)).toBe(size)
  })

  it('the size of a join is the sum of the sizes', () => {
    const pieces = ['a"', '\\\n', 'é日', '🙂\t', '\u0001x', '']
    expect(textSize(pieces.join(''))).toBe(pieces.reduce((n, p) => n + textSize(p), 0))
  })
})

describe('splitBody', () => {
  // Sizes count a line feed as two bytes (its escape in the stored JSON).
  it.each<[string, string, number, string[]]>([
    ['a body within the budget is one part', '# A\n\nshort', 100, ['# A\n\nshort']],
    ['sections are packed while they fit', '# A\naaaa\n# B\nbbbb\n# C\ncccc\n', 22, ['# A\naaaa\n# B\nbbbb\n', '# C\ncccc\n']],
    ['a heading inside a fence is no cut', '# A\n```\n# not\n```\n# B\nb\n', 22, ['# A\n```\n# not\n```\n', '# B\nb\n']],
    ['"#word" is no heading', '#tag one\n#tag two\n#tag six\n', 12, ['#tag one\n', '#tag two\n', '#tag six\n']],
    [
      'a section over the budget is cut at paragraphs into parts of its own',
      '# A\none\n\ntwo two\n\nthree\n# B\nb\n',
      18,
      ['# A\none\n\n', 'two two\n\nthree\n', '# B\nb\n'],
    ],
    ['a fence is kept whole at the paragraph level', 'x\n\n```\na\n\nb\n```\nafter\n', 18, ['x\n\n', '```\na\n\nb\n```\n', 'after\n']],
    ['a paragraph over the budget is cut at lines', 'aaaa\nbbbb\ncccc\n', 12, ['aaaa\nbbbb\n', 'cccc\n']],
    ['a line over the budget is cut between code points', 'ab🙂cdefg', 6, ['ab🙂', 'cdefg']],
  ])('%s', (_name, body, budget, parts) => {
    const out = splitBody(body, budget)
    expect(out).toEqual(parts)
    expect(out.join('')).toBe(body)
    for (const part of out) expect(textSize(part)).toBeLessThanOrEqual(budget)
  })
})

describe('splitNote', () => {
  it('a body of exactly the budget stays one part; one byte more splits before the first section that no longer fits', () => {
    const budget = splitBudget(note(''), titleOf)
    expect(budget).toBe(Math.floor((NOTE_SIZE_LIMIT * 3) / 4) - Math.ceil((pushSize(note('', { title: 'Trip (99/99)' })) * 3) / 4) - 2048)
    const section = (name: string, size: number) => `# ${name}\n${'x'.repeat(size - name.length - 6)}\n`
    const third = Math.floor(budget / 3)
    const sections = [section('A', third), section('B', third), section('C', budget - 2 * third)]
    const exact = note(sections.join(''))
    expect(textSize(exact.body)).toBe(budget)
    expect(splitNote(exact, titleOf, linkTo)).toEqual([exact])

    const over = note(`${sections[0]}${sections[1]}${section('C', budget - 2 * third + 1)}`)
    const parts = splitNote(over, titleOf, linkTo)
    expect(parts.map((p) => p.title)).toEqual(['Trip', 'Trip (2/2)'])
    expect(parts[0].body).toBe(`${sections[0]}${sections[1]}`.trimEnd() + '\n\n[[Trip (2/2)]]\n')
    expect(parts[1].body).toBe(section('C', budget - 2 * third + 1))
    for (const p of parts) expect(pushSize(p)).toBeLessThanOrEqual(NOTE_SIZE_LIMIT)
  })

  it('every part fits, links the next, keeps the note’s other fields; only the first keeps the id', () => {
    const body = Array.from({ length: 40 }, (_, i) => `## Day ${i}\n\n${`Walked to the river ${i}. `.repeat(1500)}\n\n`).join('')
    const item = note(body, { id: 'a1b2', tags: ['travel', 'long'], folderId: 'f1' })
    const parts = splitNote(item, titleOf, linkTo)
    expect(parts.length).toBeGreaterThan(1)
    const n = parts.length
    parts.forEach((p, i) => {
      expect(pushSize(p)).toBeLessThanOrEqual(NOTE_SIZE_LIMIT)
      expect(p.id).toBe(i === 0 ? 'a1b2' : '')
      expect(p.title).toBe(i === 0 ? 'Trip' : `Trip (${i + 1}/${n})`)
      expect(p.tags).toEqual(['travel', 'long'])
      expect(p.folderId).toBe('f1')
      if (i < n - 1) expect(p.body).toMatch(new RegExp(`\\S\\n\\n\\[\\[Trip \\(${i + 2}/${n}\\)\\]\\]\\n$`))
    })
    // Nothing of the body is lost or doubled: the parts without their links give it back.
    const text = parts.map((p, i) => (i < n - 1 ? p.body.replace(/\n\n\[\[[^\]]*\]\]\n$/, '') : p.body))
    expect(text.join('').replace(/\s+/g, '')).toBe(body.replace(/\s+/g, ''))
  })
})

describe('splitNote with hostile bodies', () => {
  /** Whether the text ends inside a code block, by the fence rule of the splitter. */
  const endsInFence = (text: string) => {
    let fence: string | null = null
    for (const line of text.split('\n')) {
      const marker = /^ {0,3}(`{3,}|~{3,})/.exec(line)?.[1][0]
      if (marker && (fence === null || marker === fence)) fence = fence === null ? marker : null
    }
    return fence !== null
  }
  const code = 'let a = "é";\n'.repeat(120_000)
  const longInfo = `\`\`\`${'x'.repeat(600)}\n`
  it.each<[string, string, string | null]>([
    ['a code block never closed', `Intro\n\n\`\`\`js\n${code}`, '```js\n'],
    ['a closed code block larger than a part', `Intro\n\n~~~~ sh\n${code}~~~~\n\nAfter`, '~~~~ sh\n'],
    ['one giant line inside a code block', `\`\`\`\n${'é'.repeat(900_000)}\n\`\`\`\n`, '```\n'],
    ['a code block whose opening line is too long to repeat', `${longInfo}${code}`, null],
  ])('%s: every part fits and its link is outside code, the next part opens the block again', (_, body, reopen) => {
    const parts = splitNote(note(body, { title: 'Code' }), titleOf, linkTo)
    expect(parts.length).toBeGreaterThan(1)
    const n = parts.length
    const text: string[] = []
    parts.forEach((p, i) => {
      expect(pushSize(p)).toBeLessThanOrEqual(NOTE_SIZE_LIMIT)
      let t = p.body
      if (i < n - 1) {
        const link = `\n\n${linkTo(`Trip (${i + 2}/${n})`)}\n`
        expect(t.endsWith(link)).toBe(true)
        t = t.slice(0, -link.length)
        // With the opening line repeatable, no link is left inside code.
        if (reopen) expect(endsInFence(t)).toBe(false)
      }
      // Every part holding code starts its block with the note's opening line.
      if (reopen && /é/.test(t)) expect(t.startsWith(reopen)).toBe(true)
      text.push(t)
    })
    // Nothing lost or doubled once fence lines, links and spaces are left out.
    const plain = (t: string) => t.replace(/^ {0,3}(`{3,}|~{3,}).*$/gm, '').replace(/\s+/g, '')
    expect(plain(text.join('\n'))).toBe(plain(body))
  })

  it('never cuts a character: a line of emoji splits between whole code points', () => {
    const body = '😀'.repeat(400_000)
    const parts = splitNote(note(body), titleOf, linkTo)
    expect(parts.length).toBeGreaterThan(1)
    for (const p of parts) {
      expect(pushSize(p)).toBeLessThanOrEqual(NOTE_SIZE_LIMIT)
      expect(p.body).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/)
    }
  })
})

describe('isOverSizeLimit', () => {
  const big = 'x'.repeat(800_000)
  it.each<[string, Partial<NoteRecord>, string, boolean]>([
    ['a new note over the limit', {}, big, true],
    ['a new note within the limit', {}, 'small', false],
    ['a stored note is not asked about', { id: 'n1' }, big, false],
    ['another kind is not asked about', { type: 'task' }, big, false],
    ['a note by its type name', { type: 'note' }, big, true],
  ])('%s', (_name, extra, body, over) => {
    expect(isOverSizeLimit(note(body, extra))).toBe(over)
  })
})

function docOf(markdown: string) {
  const editor = headlessEditor(markdown)
  const doc = editor.state.doc
  editor.destroy()
  return doc
}

/** The position inside top-level block i. */
function inBlock(doc: ReturnType<typeof docOf>, i: number): number {
  let pos = 0
  for (let k = 0; k < i; k++) pos += doc.child(k).nodeSize
  return pos + 1
}

describe('splitPoint', () => {
  it.each<[string, string, number, number | null]>([
    ['one block has no split point', 'Only', 0, null],
    ['the nearest heading before the caret', '# A\n\ntext\n\n## B\n\nmore\n\nand more', 4, 2],
    ['a heading at the caret', '# A\n\ntext\n\n## B', 2, 2],
    ['no heading: before the caret’s block', 'one\n\ntwo\n\nthree', 2, 2],
    ['the first heading is never the split', '# A\n\none\n\ntwo', 2, 2],
    ['caret in the first block: at half the size', `${'a'.repeat(10)}\n\n${'b'.repeat(10)}\n\n${'c'.repeat(10)}\n\n${'d'.repeat(10)}`, 0, 1],
    ['a first block over half still splits after it', `${'a'.repeat(100)}\n\nb\n\nc`, 0, 1],
  ])('%s', (_, md, block, expected) => {
    const doc = docOf(md)
    expect(splitPoint(doc, inBlock(doc, block))).toBe(expected)
  })

  it('at half the size when the first block is small', () => {
    const doc = docOf(`a\n\n${'b'.repeat(10)}\n\n${'c'.repeat(10)}\n\n${'d'.repeat(10)}`)
    // Sizes 3, 12, 12, 12 of 39: half is reached after the third block.
    expect(splitPoint(doc, 1)).toBe(2)
  })

  it('clamps the position to the document', () => {
    const doc = docOf('one\n\ntwo\n\nthree')
    expect(splitPoint(doc, 10_000)).toBe(2)
    expect(splitPoint(doc, -5)).toBe(1)
  })
})
