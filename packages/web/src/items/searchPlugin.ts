// Finding and replacing in the rich editor: a document plugin that keeps the matches of a
// literal query over runs of adjacent text (a match may cross formatting, never another node),
// with pictures and attachments matched whole on their alternative text, title or file name.
// Each top-level block's text is kept flat beside the block, so a query is one pass of indexOf
// over text already gathered; a change of the document rescans only the blocks it touched. At
// most MAX_DECORATED matches around the current one are highlighted, and moving the current
// match swaps two.
import type { Editor as TiptapEditor } from '@tiptap/core'
import { Fragment, type Node as PmNode } from '@tiptap/pm/model'
import { type EditorState, Plugin, PluginKey, TextSelection, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view'
import { changedBlocks } from '@/editor/changedBlocks'
import { keepDocumentEnd } from '@/editor/cleanups'

export interface SearchMatch {
  from: number
  to: number
  /** A hit on a whole node (a picture or an attachment): counted and stepped to, never replaced. */
  node?: boolean
}

export interface SearchState {
  query: string
  caseSensitive: boolean
  matches: SearchMatch[]
  active: number
  decorations: DecorationSet
  /** The range of match indexes that carry decorations. */
  window: [number, number]
  /**
   * What the view draws: `decorations` itself, or on its way there while the difference is too
   * large for one task (`pending`), the changes nearest the current match first.
   */
  shown: DecorationSet
  pending: boolean
}

/**
 * Highlights around the current match. Each one drawn or taken away re-renders and lays out its
 * paragraph, and the window is built again on every edit while a query is set: 300 reach well
 * beyond one screen around the current match and keep a new query's swap to a few tasks.
 */
export const MAX_DECORATED = 300

/** Highlights drawn or taken away in one task; a larger change goes on in later tasks. */
export const SHOWN_PER_TASK = 100
export const HIT_CLASS = 'ml-search-hit'
export const CURRENT_CLASS = 'ml-search-hit ml-search-hit-current'

export const searchKey = new PluginKey<SearchState>('ml-search')

type Meta = { query?: string; caseSensitive?: boolean; active?: number; show?: true }

/** A text folded for matching without changing its length (a character whose lower case is longer stays). */
export function fold(text: string): string {
  // Most text lowers to the same length as a whole; only the rest needs the walk by character
  // (and a capital sigma, which lowers by its context when the whole text is lowered).
  const lower = text.toLowerCase()
  if (lower.length === text.length && !text.includes('Σ')) return lower
  let out = ''
  for (const ch of text) {
    const lower = ch.toLowerCase()
    out += lower.length === ch.length ? lower : ch
  }
  return out
}

/** The text a picture or an attachment is found by. */
function nodeTexts(node: PmNode): string[] {
  if (node.type.name === 'image') return [node.attrs.alt, node.attrs.title].filter((t): t is string => typeof t === 'string' && t !== '')
  if (node.type.name === 'attachment') return typeof node.attrs.filename === 'string' && node.attrs.filename ? [node.attrs.filename] : []
  return []
}

/** What a top-level block is searched by: its runs of adjacent text and its nodes found whole. */
type Entry = { at: number; text: string; folded?: string } | { at: number; size: number; texts: string[]; folded?: string[] }

// Blocks are immutable and a change keeps the untouched ones, so a block's entries (positions
// relative to its start) serve every later query and document until it changes.
const entriesOf = new WeakMap<PmNode, Entry[]>()

function blockEntries(block: PmNode): Entry[] {
  const known = entriesOf.get(block)
  if (known) return known
  const entries: Entry[] = []
  let run: { at: number; text: string } | null = null
  const visit = (node: PmNode, at: number): boolean => {
    if (node.isText) {
      if (run && run.at + run.text.length === at) run.text += node.text!
      else entries.push((run = { at, text: node.text! }))
      return false
    }
    // Any other node ends a run: a match never crosses it.
    run = null
    const texts = nodeTexts(node)
    if (texts.length) entries.push({ at, size: node.nodeSize, texts })
    return true
  }
  if (visit(block, 0)) block.descendants((node, pos) => visit(node, pos + 1))
  entriesOf.set(block, entries)
  return entries
}

/** Appends the matches of one top-level block starting at `start`, in order. */
function scanBlock(block: PmNode, start: number, want: string, caseSensitive: boolean, out: SearchMatch[]): void {
  let skipTo = -1
  for (const entry of blockEntries(block)) {
    if (entry.at < skipTo) continue
    if ('text' in entry) {
      const text = caseSensitive ? entry.text : (entry.folded ??= fold(entry.text))
      const from = start + entry.at
      for (let at = text.indexOf(want); at >= 0; at = text.indexOf(want, at + want.length)) out.push({ from: from + at, to: from + at + want.length })
    } else {
      const texts = caseSensitive ? entry.texts : (entry.folded ??= entry.texts.map(fold))
      if (!texts.some((t) => t.includes(want))) continue
      out.push({ from: start + entry.at, to: start + entry.at + entry.size, node: true })
      skipTo = entry.at + entry.size
    }
  }
}

/** Matches inside the document between `from` and `to` (boundaries of top-level blocks), in order. */
function scan(doc: PmNode, from: number, to: number, needle: string, caseSensitive: boolean): SearchMatch[] {
  const out: SearchMatch[] = []
  if (!needle) return out
  const want = caseSensitive ? needle : fold(needle)
  let { index, offset: pos } = doc.childAfter(from)
  for (; index < doc.childCount && pos < to; index++) {
    const block = doc.child(index)
    scanBlock(block, pos, want, caseSensitive, out)
    pos += block.nodeSize
  }
  return out
}

function decorate(doc: PmNode, matches: SearchMatch[], active: number): { decorations: DecorationSet; window: [number, number] } {
  if (matches.length === 0) return { decorations: DecorationSet.empty, window: [0, 0] }
  const centre = Math.max(active, 0)
  let start = Math.max(0, centre - MAX_DECORATED / 2)
  const end = Math.min(matches.length, start + MAX_DECORATED)
  start = Math.max(0, end - MAX_DECORATED)
  const decorations: Decoration[] = []
  for (let i = start; i < end; i++) decorations.push(decoration(matches[i], i === active))
  return { decorations: DecorationSet.create(doc, decorations), window: [start, end] }
}

function decoration(m: SearchMatch, current: boolean): Decoration {
  const attrs = { class: current ? CURRENT_CLASS : HIT_CLASS }
  const spec = { current, node: !!m.node }
  return m.node ? Decoration.node(m.from, m.to, attrs, spec) : Decoration.inline(m.from, m.to, attrs, spec)
}

const drawnAs = (d: Decoration) => `${d.from}:${d.to}:${d.spec.current ? 'c' : ''}${d.spec.node ? 'n' : ''}`

/** The drawn highlights one step nearer the wanted ones: all at once when few differ. */
function converge(state: SearchState, doc: PmNode): SearchState {
  if (state.shown === state.decorations) return state.pending ? { ...state, pending: false } : state
  // Nothing wanted (the search ended or finds nothing): every highlight goes at once, since one
  // left behind would mark text that no longer matches, and they are one window at most.
  if (state.decorations === DecorationSet.empty) return { ...state, shown: state.decorations, pending: false }
  const missing = new Map(state.decorations.find().map((d) => [drawnAs(d), d]))
  const stale = state.shown.find().filter((d) => !missing.delete(drawnAs(d)))
  if (stale.length + missing.size <= SHOWN_PER_TASK) return { ...state, shown: state.decorations, pending: false }
  const centre = state.matches[state.active]?.from ?? 0
  const distance = (d: Decoration) => Math.abs(d.from - centre)
  const changes = [...stale.map((d) => ({ d, add: false })), ...[...missing.values()].map((d) => ({ d, add: true }))]
    .sort((a, b) => distance(a.d) - distance(b.d))
    .slice(0, SHOWN_PER_TASK)
  const shown = state.shown.remove(changes.filter((c) => !c.add).map((c) => c.d)).add(
    doc,
    changes.filter((c) => c.add).map((c) => c.d),
  )
  return { ...state, shown, pending: true }
}

/** The same matches with another current one: two decorations change when both are in the window. */
function moveActive(state: SearchState, doc: PmNode, active: number): SearchState {
  const [start, end] = state.window
  const inWindow = (i: number) => i >= start && i < end
  if (!inWindow(active)) return { ...state, active, ...decorate(doc, state.matches, active) }
  let decorations = state.decorations
  const swap = (i: number, current: boolean) => {
    if (i < 0 || !inWindow(i)) return
    const m = state.matches[i]
    decorations = decorations.remove(decorations.find(m.from, m.to).filter((d) => d.from === m.from && d.to === m.to))
    decorations = decorations.add(doc, [decoration(m, current)])
  }
  swap(state.active, false)
  swap(active, true)
  return { ...state, active, decorations }
}

function rescan(state: SearchState, tr: Transaction): SearchState {
  const doc = tr.doc
  const blocks = changedBlocks(tr)
  // The untouched matches keep their order, and so do the fresh ones of each changed block:
  // one merge in order, no sort.
  const matches: SearchMatch[] = []
  let b = 0
  const flushBefore = (pos: number) => {
    for (; b < blocks.length && blocks[b][1] <= pos; b++) scanInto(blocks[b])
  }
  const scanInto = ([a, z]: [number, number]) => {
    for (const m of scan(doc, a, z, state.query, state.caseSensitive)) matches.push(m)
  }
  for (const m of state.matches) {
    const from = tr.mapping.mapResult(m.from, 1)
    const to = tr.mapping.mapResult(m.to, -1)
    if (from.deleted || to.deleted || to.pos <= from.pos) continue
    flushBefore(from.pos)
    // A match touching a changed block is found again by that block's scan.
    if (b < blocks.length && from.pos < blocks[b][1] && to.pos > blocks[b][0]) continue
    matches.push(from.pos === m.from && to.pos === m.to ? m : { ...m, from: from.pos, to: to.pos })
  }
  flushBefore(Infinity)
  const active = matches.length === 0 ? -1 : Math.min(Math.max(state.active, 0), matches.length - 1)
  return { ...state, matches, active, ...decorate(doc, matches, active) }
}

function search(doc: PmNode, query: string, caseSensitive: boolean, shown: DecorationSet): SearchState {
  const matches = scan(doc, 0, doc.content.size, query, caseSensitive)
  const active = matches.length ? 0 : -1
  return { query, caseSensitive, matches, active, ...decorate(doc, matches, active), shown, pending: false }
}

const EMPTY: SearchState = {
  query: '',
  caseSensitive: false,
  matches: [],
  active: -1,
  decorations: DecorationSet.empty,
  window: [0, 0],
  shown: DecorationSet.empty,
  pending: false,
}

/** Draws the next part of a highlight change still pending; answers whether there was one. */
export function showPending(view: EditorView): boolean {
  if (view.isDestroyed || !searchKey.getState(view.state)?.pending) return false
  view.dispatch(view.state.tr.setMeta(searchKey, { show: true }).setMeta('addToHistory', false))
  return true
}

export function searchPlugin(): Plugin<SearchState> {
  return new Plugin<SearchState>({
    key: searchKey,
    state: {
      init: () => EMPTY,
      apply(tr, value, _old, next) {
        const meta = tr.getMeta(searchKey) as Meta | undefined
        const shown = tr.docChanged ? value.shown.map(tr.mapping, tr.doc) : value.shown
        let state = shown === value.shown ? value : { ...value, shown }
        if (meta && (meta.query !== undefined || meta.caseSensitive !== undefined)) {
          state = search(next.doc, meta.query ?? value.query, meta.caseSensitive ?? value.caseSensitive, shown)
        } else {
          if (tr.docChanged && state.query) state = rescan(state, tr)
          if (meta?.active !== undefined && state.matches.length) state = moveActive(state, next.doc, meta.active)
        }
        return converge(state, next.doc)
      },
    },
    props: {
      decorations: (state) => searchKey.getState(state)?.shown,
    },
    // The rest of a large highlight change is drawn a part per task.
    view: () => {
      let timer: ReturnType<typeof setTimeout> | undefined
      return {
        update(view) {
          if (timer !== undefined || !searchKey.getState(view.state)?.pending) return
          timer = setTimeout(() => {
            timer = undefined
            showPending(view)
          }, 0)
        },
        destroy: () => clearTimeout(timer),
      }
    },
  })
}

// ——— Operations on an editor ———

export const searchState = (state: EditorState): SearchState => searchKey.getState(state) ?? EMPTY

/** Puts the plugin into an editor that has none yet. */
export function ensureSearch(editor: TiptapEditor): void {
  if (!searchKey.getState(editor.state)) editor.registerPlugin(searchPlugin())
}

export function setQuery(editor: TiptapEditor, query: string, caseSensitive = false): void {
  ensureSearch(editor)
  editor.view.dispatch(editor.state.tr.setMeta(searchKey, { query, caseSensitive }))
}

/** Moves the current match by `by` (modulo the count) and scrolls it into the middle of the view. */
export function step(editor: TiptapEditor, by: 1 | -1): void {
  const { matches, active } = searchState(editor.state)
  if (!matches.length) return
  const next = (((active + by) % matches.length) + matches.length) % matches.length
  editor.view.dispatch(editor.state.tr.setMeta(searchKey, { active: next }))
  scrollToMatch(editor)
}

export function scrollToMatch(editor: TiptapEditor): void {
  const { matches, active } = searchState(editor.state)
  const m = matches[active]
  if (!m) return
  const dom = editor.view.nodeDOM(m.from) ?? editor.view.domAtPos(m.from).node
  const element = dom instanceof Element ? dom : dom?.parentElement
  element?.scrollIntoView?.({ block: 'center' })
}

/** Replaces the current match when it is a text hit; the next match at or after the inserted text becomes current. */
export function replaceCurrent(editor: TiptapEditor, text: string): boolean {
  const { matches, active } = searchState(editor.state)
  const m = matches[active]
  if (!m || m.node || !editor.isEditable) return false
  const marks = editor.state.doc.resolve(m.from + 1).marks()
  const tr = keepDocumentEnd(editor.state.tr)
  if (text) tr.replaceWith(m.from, m.to, editor.schema.text(text, marks))
  else tr.delete(m.from, m.to)
  editor.view.dispatch(tr)
  const end = m.from + text.length
  const after = searchState(editor.state).matches
  const next = after.findIndex((x) => x.from >= end)
  editor.view.dispatch(editor.state.tr.setMeta(searchKey, { active: next >= 0 ? next : after.length ? 0 : -1 }))
  return true
}

/**
 * A node with the text hits inside it replaced; `start` is the position of its content. Hits
 * lie within one textblock each and never cross a non-text node.
 */
function rewritten(node: PmNode, start: number, hits: readonly SearchMatch[], text: string, schema: PmNode['type']['schema']): PmNode {
  const children: PmNode[] = []
  if (node.isTextblock) {
    let h = 0
    node.forEach((child, offset) => {
      const from = start + offset
      const to = from + child.nodeSize
      if (!child.isText) return void children.push(child)
      let at = from
      const keep = (a: number, b: number) => {
        if (b > a) children.push(child.cut(a - from, b - from))
      }
      while (h < hits.length && hits[h].from < to) {
        const hit = hits[h]
        keep(at, Math.max(at, hit.from))
        // The replacement goes in where its hit starts, with the formatting found there.
        if (hit.from >= from && text) children.push(schema.text(text, child.marks))
        at = Math.max(at, Math.min(hit.to, to))
        if (hit.to > to) break
        h++
      }
      keep(at, to)
    })
    return node.copy(Fragment.fromArray(children))
  }
  node.forEach((child, offset) => {
    const childStart = start + offset
    const inside = hits.filter((m) => m.from >= childStart && m.to <= childStart + child.nodeSize)
    children.push(inside.length ? rewritten(child, childStart + 1, inside, text, schema) : child)
  })
  return node.copy(Fragment.fromArray(children))
}

/** Replaces every text hit in one change (a single step over the blocks that hold them); answers how many. */
export function replaceAll(editor: TiptapEditor, text: string): number {
  const { matches } = searchState(editor.state)
  const hits = matches.filter((m) => !m.node)
  if (!hits.length || !editor.isEditable) return 0
  const doc = editor.state.doc
  const blocks: PmNode[] = []
  let from = -1
  let to = -1
  let h = 0
  doc.forEach((child, offset) => {
    const end = offset + child.nodeSize
    const first = h
    while (h < hits.length && hits[h].from < end) h++
    if (h === first) {
      // An untouched block between the first and the last block with hits is kept as it is.
      if (from >= 0 && h < hits.length) blocks.push(child)
      return
    }
    if (from < 0) from = offset
    to = end
    blocks.push(rewritten(child, offset + 1, hits.slice(first, h), text, editor.schema))
  })
  editor.view.dispatch(keepDocumentEnd(editor.state.tr.replaceWith(from, to, blocks)))
  return hits.length
}

/** Ends a search: the selection goes onto the current match (or the editor is just focused), the highlights go. */
export function endSearch(editor: TiptapEditor, focus = true): void {
  const { matches, active } = searchState(editor.state)
  const m = matches[active]
  const tr = editor.state.tr.setMeta(searchKey, { query: '' })
  if (m && !m.node) tr.setSelection(TextSelection.create(tr.doc, m.from, m.to))
  editor.view.dispatch(tr)
  if (focus) editor.view.focus()
}
