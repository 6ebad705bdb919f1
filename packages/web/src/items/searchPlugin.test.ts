// @vitest-environment jsdom
// Finding and replacing in a headless rich editor: literal matching across formatting, node
// hits on pictures and attachments, the current match through edits, replace and replace all,
// and the decorations kept to a window around the current match.
import type { Editor } from '@tiptap/core'
import { EditorState } from '@tiptap/pm/state'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { headlessEditor, roundTrip } from '@/editor/testing/headless'
import { UUID_A, UUID_B } from '@/editor/testing/fixtures'
import { serializeMarkdown } from '@/editor/markdownWriter'
import { CURRENT_CLASS, MAX_DECORATED, SHOWN_PER_TASK, endSearch, fold, replaceAll, replaceCurrent, searchKey, searchPlugin, searchState, setQuery, step } from './searchPlugin'

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
  vi.useRealTimers()
})

function open(markdown: string): Editor {
  editor = headlessEditor(markdown)
  return editor
}

const texts = (e: Editor) => searchState(e.state).matches.map((m) => (m.node ? `[node ${e.state.doc.nodeAt(m.from)?.type.name}]` : e.state.doc.textBetween(m.from, m.to)))

describe('matching', () => {
  it.each([
    ['plain text lowers', 'Trip NOTES', 'trip notes'],
    ['a capital whose lower case is longer stays, so positions hold', 'İstanbul Trip', 'İstanbul trip'],
    ['a capital sigma lowers alike wherever it stands', 'ΟΔΟΣ ΣΑ', 'οδοσ σα'],
  ])('fold: %s', (_name, text, folded) => {
    expect(fold(text)).toBe(folded)
    expect(fold(text)).toHaveLength(text.length)
  })

  it.each([
    ['case is ignored', 'Trip and trip and TRIP', 'trip', false, ['Trip', 'trip', 'TRIP']],
    ['case is kept when asked', 'Trip and trip and TRIP', 'trip', true, ['trip']],
    ['a match crosses formatting', 'one **tw**o three', 'two', false, ['two']],
    ['pattern characters are literal', 'a.b axb (a.b)', 'a.b', false, ['a.b', 'a.b']],
    ['an empty query has no matches', 'text', '', false, []],
    ['matches do not overlap', 'aaaa', 'aa', false, ['aa', 'aa']],
    ['a match never crosses blocks', 'tri\n\np', 'trip', false, []],
  ])('%s', (_name, markdown, query, caseSensitive, expected) => {
    const e = open(markdown)
    setQuery(e, query, caseSensitive)
    expect(texts(e)).toEqual(expected)
  })

  it('a node hit on an attachment name is counted and stepped to', () => {
    const e = open(`Report below\n\n[report.pdf|1.2 MB|application/pdf](ml:file/${UUID_B})\n\nThe report again`)
    setQuery(e, 'report')
    expect(texts(e)).toEqual(['Report', '[node attachment]', 'report'])
    expect(searchState(e.state).active).toBe(0)
    step(e, 1)
    expect(searchState(e.state).active).toBe(1)
    step(e, 1)
    step(e, 1)
    expect(searchState(e.state).active).toBe(0)
    step(e, -1)
    expect(searchState(e.state).active).toBe(2)
  })

  it('an edit keeps the current index and finds the new hits', () => {
    const e = open('alpha beta\n\nalpha\n\ngamma')
    setQuery(e, 'alpha')
    step(e, 1)
    expect(searchState(e.state).active).toBe(1)
    // Typing in the last block adds a hit there; the untouched blocks keep theirs.
    e.commands.insertContentAt(e.state.doc.content.size - 1, ' alpha')
    expect(texts(e)).toEqual(['alpha', 'alpha', 'alpha'])
    expect(searchState(e.state).active).toBe(1)
    // Breaking a hit removes it.
    const first = searchState(e.state).matches[0]
    e.commands.insertContentAt(first.from + 2, 'X')
    expect(texts(e)).toEqual(['alpha', 'alpha'])
  })
})

describe('after edits', () => {
  /** The matches a fresh search finds in a copy of the editor's document (new nodes, nothing kept of the old). */
  const fresh = (e: Editor, query: string, caseSensitive = false) => {
    const state = EditorState.create({ doc: e.schema.nodeFromJSON(e.state.doc.toJSON()), plugins: [searchPlugin()] })
    return searchState(state.apply(state.tr.setMeta(searchKey, { query, caseSensitive }))).matches
  }

  it.each([
    ['typing a hit into a block', (e: Editor) => e.commands.insertContentAt(2, 'cat ')],
    ['joining two blocks makes a hit across their old boundary', (e: Editor) => {
      const second = e.state.doc.child(0).nodeSize
      e.view.dispatch(e.state.tr.join(second))
    }],
    ['splitting a block breaks the hit it cut', (e: Editor) => {
      const hit = searchState(e.state).matches[1]
      e.view.dispatch(e.state.tr.split(hit.from + 1))
    }],
    ['deleting across blocks', (e: Editor) => e.commands.deleteRange({ from: 3, to: e.state.doc.child(0).nodeSize + e.state.doc.child(1).nodeSize + 2 })],
    ['a change in two distant blocks in one step each', (e: Editor) => {
      const tr = e.state.tr.insertText('CAT', e.state.doc.content.size - 2)
      tr.insertText('ca', 1)
      e.view.dispatch(tr)
    }],
    ['bold over a hit keeps it whole', (e: Editor) => {
      const hit = searchState(e.state).matches[2]
      e.view.dispatch(e.state.tr.addMark(hit.from + 1, hit.to, e.schema.marks.bold.create()))
    }],
    ['replacing the whole document', (e: Editor) => e.commands.setContent('a cat and\n\nno more cats')],
  ])('the kept and rescanned matches equal a fresh search: %s', (_name, edit) => {
    const e = open('one cat\n\nca\n\nt two cat cat\n\n- a cat\n  - cat cat\n\n> the **ca**t\n\nlast cat')
    setQuery(e, 'cat')
    step(e, 1)
    edit(e)
    const { matches, active } = searchState(e.state)
    expect(matches).toEqual(fresh(e, 'cat'))
    expect(active).toBe(Math.min(1, matches.length - 1))
  })

  it('many edits in a row stay equal to a fresh search, ignoring case or not', () => {
    const e = open(Array.from({ length: 40 }, (_, i) => (i % 3 ? `Cat ${i} cat` : `- cat item ${i}`)).join('\n\n'))
    for (const caseSensitive of [false, true]) {
      setQuery(e, 'cat', caseSensitive)
      for (let i = 0; i < 30; i++) {
        const size = e.state.doc.content.size
        // A deterministic spread of typing, deleting and block breaks.
        const at = 1 + ((i * 7919) % (size - 2))
        const $at = e.state.doc.resolve(at)
        if (!$at.parent.isTextblock) continue
        if (i % 3 === 0) e.view.dispatch(e.state.tr.insertText(i % 2 ? 'cat' : 'C', at))
        else if (i % 3 === 1 && at + 2 < $at.end()) e.view.dispatch(e.state.tr.delete(at, at + 2))
        else e.view.dispatch(e.state.tr.split(at))
        expect(searchState(e.state).matches).toEqual(fresh(e, 'cat', caseSensitive))
      }
    }
  })
})

describe('replacing', () => {
  it('replace all with hits in a picture’s alternative text replaces only the text hits, in one change', () => {
    const e = open(`A beach day\n\n![beach at noon](ml:img/${UUID_A})\n\nThe **beach** was empty`)
    setQuery(e, 'beach')
    expect(texts(e)).toEqual(['beach', '[node image]', 'beach'])
    const before = e.state.doc
    expect(replaceAll(e, 'coast')).toBe(2)
    const md = serializeMarkdown(e.state.doc)
    expect(md).toContain('A coast day')
    expect(md).toContain('The **coast** was empty')
    expect(md).toContain('![beach at noon]')
    // One undo step brings both back.
    e.commands.undo()
    expect(e.state.doc.eq(before)).toBe(true)
  })

  it.each([
    ['a hit across formatting takes the formatting at its start', 'one **tw**o three', 'two', 'one **2** three'],
    ['hits in nested lists, quotes and several blocks', '- a cat\n  - the cat\n\nplain\n\n> cat here', 'cat', '- a 2\n  - the 2\n\nplain\n\n> 2 here'],
    ['several hits in one text run', 'cat cat cat', 'cat', '2 2 2'],
    // Replacing leaves the end alone: no empty line appears after a final quote, list or callout.
    ['a final quote', 'cat\n\n> the cat', 'cat', '2\n\n> the 2'],
    ['a final nested quote', '> cat\n>\n> > deep cat', 'cat', '> 2\n>\n> > deep 2'],
    ['a final list', 'cat\n\n- a cat', 'cat', '2\n\n- a 2'],
    ['a final callout', '> [!tip]+ cat\n> cat', 'cat', '> [!tip]+ 2\n> 2'],
    ['a final quote before footnotes', 'cat[^1]\n\n> cat\n\n[^1]: note', 'cat', '2[^1]\n\n> 2\n\n[^1]: note'],
  ])('replace all: %s', (_name, markdown, query, expected) => {
    const e = open(markdown)
    setQuery(e, query)
    replaceAll(e, '2')
    expect(serializeMarkdown(e.state.doc)).toBe(roundTrip(expected))
  })

  it('replacing one hit in a final quote adds no line; a typed edit afterwards still does', () => {
    const e = open('> cat and cat')
    setQuery(e, 'cat')
    expect(replaceCurrent(e, 'dog')).toBe(true)
    expect(serializeMarkdown(e.state.doc)).toBe('> dog and cat')
    e.commands.insertContentAt(2, 'x')
    expect(serializeMarkdown(e.state.doc)).toMatch(/\n\n&nbsp;$/)
  })

  it('replace takes the formatting at the match and moves on to the next hit after it', () => {
    const e = open('cat and **cat** and cat')
    setQuery(e, 'cat')
    step(e, 1)
    expect(replaceCurrent(e, 'dog')).toBe(true)
    expect(serializeMarkdown(e.state.doc).trim()).toBe('cat and **dog** and cat')
    expect(texts(e)).toEqual(['cat', 'cat'])
    expect(searchState(e.state).active).toBe(1)
  })

  it('a node hit is not replaced; a read-only editor replaces nothing', () => {
    const e = open(`![cat](ml:img/${UUID_A})\n\ncat`)
    setQuery(e, 'cat')
    expect(replaceCurrent(e, 'dog')).toBe(false)
    e.setEditable(false)
    step(e, 1)
    expect(replaceCurrent(e, 'dog')).toBe(false)
    expect(replaceAll(e, 'dog')).toBe(0)
    expect(serializeMarkdown(e.state.doc)).toContain('cat')
  })

  it('ending the search selects the current match and removes the highlights', () => {
    const e = open('one two one')
    setQuery(e, 'one')
    step(e, 1)
    endSearch(e)
    expect(searchState(e.state).matches).toEqual([])
    expect(e.state.doc.textBetween(e.state.selection.from, e.state.selection.to)).toBe('one')
    expect(e.state.selection.from).toBeGreaterThan(5)
  })
})

describe('decorations', () => {
  it('at most the window around the current match is highlighted; the counter counts all; a step swaps two', () => {
    const count = MAX_DECORATED + 500
    const e = open(Array.from({ length: count }, (_, i) => `word ${i}`).join('\n\n'))
    setQuery(e, 'word')
    const state = () => searchState(e.state)
    expect(state().matches).toHaveLength(count)
    const all = () => state().decorations.find()
    expect(all()).toHaveLength(MAX_DECORATED)
    const current = () => all().filter((d) => (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class.includes('current'))
    expect(current().map((d) => d.from)).toEqual([state().matches[0].from])
    step(e, 1)
    expect(all()).toHaveLength(MAX_DECORATED)
    expect(current().map((d) => d.from)).toEqual([state().matches[1].from])
    // Past the window's end the window follows.
    step(e, -1)
    step(e, -1)
    expect(state().active).toBe(count - 1)
    expect(current().map((d) => d.from)).toEqual([state().matches[count - 1].from])
    expect(all()).toHaveLength(MAX_DECORATED)
  })

  it('a large change of highlights is drawn a part per task, nearest the current match first; a newer query takes over', () => {
    vi.useFakeTimers()
    const e = open(Array.from({ length: MAX_DECORATED + 100 }, (_, i) => `cat ${i} dog`).join('\n\n'))
    const drawn = () => [...e.view.dom.querySelectorAll('.ml-search-hit')]
    const texts = () => new Set(drawn().map((el) => el.textContent))
    /** Runs the pending parts, each at most SHOWN_PER_TASK highlights away from the last. */
    const settle = () => {
      let before = drawn()
      for (let n = 0; vi.getTimerCount() > 0 && n < 50; n++) {
        vi.advanceTimersToNextTimer()
        const after = drawn()
        const changed = after.filter((el) => !before.includes(el)).length + before.filter((el) => !after.includes(el)).length
        expect(changed).toBeLessThanOrEqual(SHOWN_PER_TASK)
        before = after
      }
      expect(vi.getTimerCount()).toBe(0)
    }

    setQuery(e, 'cat')
    expect(searchState(e.state).decorations.find()).toHaveLength(MAX_DECORATED)
    // The first part is drawn at once, from the current match on.
    expect(drawn()).toHaveLength(SHOWN_PER_TASK)
    expect(drawn()[0].className).toBe(CURRENT_CLASS)
    expect(searchState(e.state).pending).toBe(true)
    settle()
    expect(drawn()).toHaveLength(MAX_DECORATED)
    expect(searchState(e.state).pending).toBe(false)

    // Typed on while parts are still waiting: the latest query's highlights alone remain.
    setQuery(e, 'dog')
    vi.advanceTimersToNextTimer()
    setQuery(e, 'do')
    settle()
    expect(texts()).toEqual(new Set(['do']))
    expect(drawn()).toHaveLength(MAX_DECORATED)

    // A query that finds nothing, or closing, takes every highlight away at once.
    setQuery(e, 'cat')
    setQuery(e, 'zebra')
    expect(drawn()).toHaveLength(0)
    setQuery(e, 'cat')
    settle()
    endSearch(e, false)
    expect(drawn()).toHaveLength(0)
    expect(vi.getTimerCount()).toBe(0)
  })
})
