// What the workspace tells an editor about note links: the linkable notes, the
// note being edited, how to read another note's headings, and what activating
// a link does. Resolution of link titles to notes and their headings.
import type { Editor } from '@tiptap/core'
import { type LinkableNote, linkKey, notesByLinkTitle, splitLinkTarget } from '@/items/noteLinks'
import { topLevelHeadings } from './headings'
import type { OutlineHeading } from './outline'

export type HeadingsOf = (note: LinkableNote) => OutlineHeading[] | 'locked' | null
type Navigate = (target: string) => void

interface Providers {
  notes: LinkableNote[]
  current: LinkableNote | null
  headingsOf: HeadingsOf | null
  navigate: Navigate | null
  /** A link activated before the pane said what opening does, and when. */
  early: { target: string; at: number } | null
}

/** How long an early activation waits for the pane: longer would open a note the user gave up on. */
export const EARLY_LINK_MS = 5_000

const providers = new WeakMap<object, Providers>()

export function providersOf(editor: object): Providers {
  let p = providers.get(editor)
  if (!p) providers.set(editor, (p = { notes: [], current: null, headingsOf: null, navigate: null, early: null }))
  return p
}

/** The notes a link may point at. */
export function setWikiLinkNotes(editor: Editor, notes: LinkableNote[]): void {
  providersOf(editor).notes = notes
}

/** The note being edited and how to read another note's headings. */
export function setWikiLinkCurrent(editor: Editor, current: LinkableNote | null, headingsOf: HeadingsOf | null): void {
  const p = providersOf(editor)
  p.current = current
  p.headingsOf = headingsOf
}

/**
 * The action run with a link's target when the link is activated. A link activated in the
 * moment between the body showing and the pane's effects running (long on a busy machine) is
 * opened once the action arrives.
 */
export function setWikiLinkNavigate(editor: Editor, navigate: Navigate | null): void {
  const p = providersOf(editor)
  p.navigate = navigate
  const early = p.early
  if (!navigate || !early) return
  p.early = null
  if (Date.now() - early.at <= EARLY_LINK_MS) navigate(early.target)
}

export function navigateWikiLink(editor: object, target: string): void {
  const p = providersOf(editor)
  if (p.navigate) p.navigate(target)
  else p.early = { target, at: Date.now() }
}

/** The one note a link title names (an empty title: the note being edited), or null. */
export function resolveLinkNote(editor: Editor, title: string): LinkableNote | null {
  const p = providersOf(editor)
  if (!title.trim()) return p.current
  const found = notesByLinkTitle(p.notes, title)
  return found.length === 1 ? found[0] : null
}

/** A note's headings, the live document's for the note being edited; each link key once. */
export function headingsOfNote(editor: Editor, note: LinkableNote): OutlineHeading[] | 'locked' | null {
  const p = providersOf(editor)
  const own = p.current && note.id === p.current.id
  const headings = own ? topLevelHeadings(editor.state.doc).map(({ level, text }) => ({ level, text })) : (p.headingsOf?.(note) ?? null)
  if (!Array.isArray(headings)) return headings
  const seen = new Set<string>()
  return headings.filter((h) => !seen.has(linkKey(h.text)) && !!seen.add(linkKey(h.text)))
}

/** The note a link's target names, with the test "is a note title" the splitting needs. */
export function linkTargetNote(editor: Editor, target: string): { note: LinkableNote | null; notePart: string } {
  const p = providersOf(editor)
  const keys = new Set(p.notes.map((n) => linkKey(n.title)))
  const { note } = splitLinkTarget(target, (t) => keys.has(linkKey(t)))
  return { note: resolveLinkNote(editor, note), notePart: note }
}
