// What the workspace tells an editor about note links: the linkable notes, the
// note being edited, how to read another note's headings, and what activating
// a link does. Resolution of link titles to notes and their headings.
import type { Editor } from '@tiptap/core'
import { type LinkableNote, linkKey, notesByLinkTitle, splitLinkTarget } from '@/store/noteLinks'
import { topLevelHeadings } from './headings'
import type { OutlineHeading } from './outline'

export type HeadingsOf = (note: LinkableNote) => OutlineHeading[] | 'locked' | null

export interface WikiLinkProviders {
  notes: LinkableNote[]
  current: LinkableNote | null
  headingsOf: HeadingsOf | null
  navigate: ((target: string) => void) | null
}

const NONE: WikiLinkProviders = { notes: [], current: null, headingsOf: null, navigate: null }

const sources = new WeakMap<object, () => Partial<WikiLinkProviders> | undefined>()

/**
 * Where an editor reads its link providers, bound as the editor is created: a link activated at
 * any moment of the editor's life finds them, with no window before an owner's effect runs.
 */
export function bindWikiLinkProviders(editor: object, read: () => Partial<WikiLinkProviders> | undefined): void {
  sources.set(editor, read)
}

export function providersOf(editor: object): WikiLinkProviders {
  const read = sources.get(editor)?.()
  return read ? { ...NONE, ...read } : NONE
}

export function navigateWikiLink(editor: object, target: string): void {
  providersOf(editor).navigate?.(target)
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
