// The find-and-replace benchmark's page: opening the bar, the longest task while typing a query,
// stepping through the matches and typing with a query set; Replace all of 10,000 hits; one
// word-count recount, whole and its longest idle slice;
// `splitNote` of a 10 MB body; the connections index over 10,000 notes, built and after one
// note changes.
import type { Editor as TiptapEditor } from '@tiptap/core'
import { TextSelection } from '@tiptap/pm/state'
import { createRef } from 'react'
import { createRoot } from 'react-dom/client'
import { Editor, type EditorHandle } from '@/editor/Editor'
import { SLICE_MS } from '@/lib/idleSlices'
import { estimatedSize, figuresCounter, wordFigures } from '@/items/wordCount'
import { splitNote } from '@/editor/noteSplit'
import { type ConnectionItem, createConnectionsIndexer } from '@/items/connections'
import type { NoteRecord } from '@/store/db'
import { replaceAll, searchState, setQuery, showPending, step } from '@/items/searchPlugin'
import { mixedBody } from '../editorDocs'
import { frame, keystrokes } from '../editorKeystrokes'

async function open(body: string): Promise<{ editor: TiptapEditor; close: () => void }> {
  const holder = document.createElement('div')
  document.getElementById('root')!.append(holder)
  const root = createRoot(holder)
  const handle = createRef<EditorHandle>()
  const editor = await new Promise<TiptapEditor>((resolve) => root.render(<Editor ref={handle} value={body} onReady={resolve} />))
  await frame()
  await frame()
  return { editor, close: () => (root.unmount(), holder.remove()) }
}

/** The duration of a task followed by a forced layout. */
function timed(task: () => void): number {
  const t0 = performance.now()
  task()
  void document.body.offsetHeight
  return performance.now() - t0
}

/** The longest of the timed tasks, each followed by the tasks that draw its highlights in parts. */
function longest(editor: TiptapEditor, tasks: (() => void)[]): number {
  let worst = 0
  for (const task of tasks) {
    worst = Math.max(worst, timed(task))
    for (let more = true; more; ) worst = Math.max(worst, timed(() => (more = showPending(editor.view))))
  }
  return worst
}

function caretInMiddle(editor: TiptapEditor): void {
  const mid = Math.floor(editor.state.doc.childCount / 2)
  let pos = 0
  for (let i = 0; i < mid; i++) pos += editor.state.doc.child(i).nodeSize
  const sel = TextSelection.near(editor.state.doc.resolve(pos + 1))
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, sel.$from.end())))
}

const HITS = 10_000
const NOTES = 10_000

/** 10,000 notes of about 120 words, each linking to three others and to one missing note. */
function connectionsFigures() {
  const filler = mixedBody(120).body.split('\n\n').filter((b) => !/^[#>|`[-]/.test(b)).join(' ')
  const items: ConnectionItem[] = Array.from({ length: NOTES }, (_, i) => ({
    id: `n${i}`,
    title: `Note ${i}`,
    body: `${filler} see [[Note ${(i * 7 + 1) % NOTES}]], [[Note ${(i * 13 + 2) % NOTES}#Part]] and [[note ${(i + 3) % NOTES}|this]]; later [[Draft ${i}]].`,
    source: true,
    protected: i % 100 === 0,
  }))
  const build = createConnectionsIndexer()
  const b0 = performance.now()
  const index = build(items)
  const builtMs = performance.now() - b0
  const changed = items.map((item, i) => (i === NOTES / 2 ? { ...item, body: `${item.body} and [[Note 0]]` } : item))
  const c0 = performance.now()
  build(changed)
  const changedMs = performance.now() - c0
  // A title changing resolves every target again: alone, and beside a 1 MB note of a thousand
  // links each full of "#".
  const t0 = performance.now()
  build(changed.map((item, i) => (i === 0 ? { ...item, title: 'Renamed' } : item)))
  const titleMs = performance.now() - t0
  const hashes = '#'.repeat(999)
  const hostile = [...changed, { id: 'h', title: 'Hashes', body: Array.from({ length: 1000 }, (_, i) => `[[x${i}${hashes}]]`).join(' '), source: true, protected: false }]
  build(hostile)
  const h0 = performance.now()
  build(hostile.map((item, i) => (i === 0 ? { ...item, title: 'Renamed' } : item)))
  const hashesMs = performance.now() - h0
  return { notes: NOTES, links: [...index.outgoing.values()].reduce((n, o) => n + o.ids.length, 0), builtMs, changedMs, titleMs, hashesMs }
}

async function run(total: number) {
  const { body, words } = mixedBody(total)
  const doc = await open(body)
  const query = 'garden'
  // Opening the bar sets its empty query, which puts the search into the editor.
  const opening = longest(doc.editor, [() => setQuery(doc.editor, '')])
  const typing = longest(doc.editor, [...query].map((_, i) => () => setQuery(doc.editor, query.slice(0, i + 1))))
  const matches = searchState(doc.editor.state).matches.length
  const stepping = longest(doc.editor, Array.from({ length: 200 }, (_, i) => () => step(doc.editor, i % 3 === 2 ? -1 : 1)))
  caretInMiddle(doc.editor)
  const typingWithQuery = await keystrokes(doc.editor, 200)
  doc.close()

  // Replace all over exactly 10,000 hits: a marker word spread through the plain paragraphs (put
  // after a fence or a table row it would change what the block is).
  const marked = body.split('\n\n')
  const prose = marked.flatMap((block, i) => (/^[#>|`[-]/.test(block) ? [] : [i]))
  let placed = 0
  prose.forEach((at, k) => {
    const per = Math.ceil((HITS - placed) / (prose.length - k))
    marked[at] = `${marked[at]}${' zqx'.repeat(per)}`
    placed += per
  })
  const withHits = await open(marked.join('\n\n'))
  setQuery(withHits.editor, 'zqx')
  const hits = searchState(withHits.editor.state).matches.length
  const r0 = performance.now()
  replaceAll(withHits.editor, 'abc')
  void document.body.offsetHeight
  // With the highlights it leaves to later tasks.
  while (showPending(withHits.editor.view)) void document.body.offsetHeight
  const replaceAllMs = performance.now() - r0
  withHits.close()

  const w0 = performance.now()
  wordFigures(body, estimatedSize(body))
  const recountMs = performance.now() - w0
  // The footer counts in slices: the longest of them, each given the usual budget.
  const count = figuresCounter(body, estimatedSize)
  let recountSlices = 0
  let longestSliceMs = 0
  for (let done = false; !done; recountSlices++) {
    const s0 = performance.now()
    done = count(() => SLICE_MS - (performance.now() - s0)) !== null
    longestSliceMs = Math.max(longestSliceMs, performance.now() - s0)
  }

  // A 10 MB body made of this document's sections, split into notes that each synchronise.
  const big = body.repeat(Math.ceil(10_000_000 / body.length)).slice(0, 10_000_000)
  const item: NoteRecord = { id: '', title: 'Long', body: big, tags: [], createdAt: '', updatedAt: '', dirty: 1, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null }
  const s0 = performance.now()
  const parts = splitNote(item, (i, n) => `Long (${i}/${n})`, (t) => `[[${t}]]`).length
  const splitMs = performance.now() - s0
  return { words, matches, opening, typing, stepping, typingWithQuery, hits, replaceAllMs, recountMs, recountSlices, longestSliceMs, splitMs, parts, connections: connectionsFigures() }
}

Object.assign(window, { __bench: { run } })
document.body.setAttribute('data-ready', '1')
