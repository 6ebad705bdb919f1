// The list "[[" opens: notes ranked by their titles (at most 20) and a row that
// links to a note not made yet, or with "#" the headings of a note.
import { Extension, type Editor } from '@tiptap/core'
import { PluginKey } from '@tiptap/pm/state'
import { Suggestion } from '@tiptap/suggestion'
import i18next from 'i18next'
import { cleanLinkText } from '@/store/noteLinks'
import { matchText } from '@/lib/textMatch'
import { suggestionPopup } from './suggestionPopup'
import { headingsOfNote, providersOf, resolveLinkNote } from './wikiLinkProviders'

export const MAX_NOTE_ROWS = 20
export const MAX_HEADING_ROWS = 50

export type SuggestionRow =
  | { kind: 'note'; label: string; target: string }
  | { kind: 'create'; label: string; target: string }
  | { kind: 'heading'; label: string; target: string; level: number }
  | { kind: 'header' | 'info'; label: string }

function ranked<T>(items: readonly T[], query: string, text: (item: T) => string): T[] {
  if (!query.trim()) return [...items]
  return items
    .map((item, i) => ({ item, i, match: matchText(text(item), query.trim()) }))
    .filter((x) => x.match)
    .sort((a, b) => b.match!.level - a.match!.level || a.i - b.i)
    .map((x) => x.item)
}

/** Headings as "#"-lines of an outline or live document: the text of each heading. */
function headingMode(editor: Editor, query: string): SuggestionRow[] | null {
  const p = providersOf(editor)
  if (p.notes.some((n) => n.title.toLowerCase().startsWith(query.toLowerCase()))) return null
  for (let i = query.lastIndexOf('#'); i >= 0; i = i > 0 ? query.lastIndexOf('#', i - 1) : -1) {
    const notePart = query.slice(0, i).trim()
    const headingPart = query.slice(i + 1)
    const note = resolveLinkNote(editor, notePart)
    if (!note) continue
    const own = !notePart
    const found = headingsOfNote(editor, note)
    const headings = Array.isArray(found) ? found.map((h) => h.text) : found
    const rows: SuggestionRow[] = [{ kind: 'header', label: i18next.t('editor:noteLinkSuggestion.headingsIn', { title: note.title }) }]
    if (headings === 'locked') return [...rows, { kind: 'info', label: i18next.t('editor:noteLink.headingsLocked') }]
    if (!headings?.length) return [...rows, { kind: 'info', label: i18next.t('editor:noteLink.noHeadings') }]
    const matches = ranked(headings, headingPart, (h) => h).slice(0, MAX_HEADING_ROWS)
    if (!matches.length) return [...rows, { kind: 'info', label: i18next.t('editor:noteLinkSuggestion.noHeadingMatches') }]
    const title = cleanLinkText(note.title)
    return [
      ...rows,
      ...matches.map((h): SuggestionRow => ({ kind: 'heading', label: h, level: 1, target: own ? `#${cleanLinkText(h)}` : `${title}#${cleanLinkText(h)}` })),
    ]
  }
  return null
}

/** The rows the list shows for a query. */
export function suggestionRows(editor: Editor, query: string): SuggestionRow[] {
  const p = providersOf(editor)
  if (query.includes('#')) {
    const headings = headingMode(editor, query)
    if (headings) return headings
  }
  const notes = ranked(p.notes.filter((n) => n.title.trim()), query, (n) => n.title).slice(0, MAX_NOTE_ROWS)
  const rows: SuggestionRow[] = notes.map((n) => ({ kind: 'note', label: n.title, target: cleanLinkText(n.title) }))
  const q = query.trim()
  if (q && !p.notes.some((n) => n.title.trim().toLowerCase() === q.toLowerCase())) {
    rows.push({ kind: 'create', label: i18next.t('editor:noteLinkSuggestion.create', { query: q }), target: q })
  }
  if (!rows.length) rows.push({ kind: 'info', label: i18next.t('editor:noteLinkSuggestion.noMatches') })
  return rows
}

const pickable = (row: SuggestionRow) => row.kind === 'note' || row.kind === 'create' || row.kind === 'heading'

function suggestionRow(row: SuggestionRow): HTMLElement {
  const el = document.createElement('div')
  el.className = `ml-suggestion-row ml-suggestion-${row.kind}`
  el.textContent = row.label
  return el
}

/** ArrowUp and ArrowDown over the rows that can be picked, wrapping around. */
function moveRow(index: number, rows: readonly SuggestionRow[], key: string): number | null {
  if (key !== 'ArrowDown' && key !== 'ArrowUp') return null
  const options = rows.map((r, i) => (pickable(r) ? i : -1)).filter((i) => i >= 0)
  if (!options.length) return index
  const at = options.indexOf(index)
  if (at < 0) return key === 'ArrowDown' ? options[0] : options[options.length - 1]
  return options[(at + (key === 'ArrowDown' ? 1 : -1) + options.length) % options.length]
}

const pluginKey = new PluginKey('wikiLinkSuggestion')

const listView = suggestionPopup<SuggestionRow>({
  pluginKey,
  className: 'ml-suggestion',
  testId: 'note-link-suggestions',
  render: suggestionRow,
  pickable,
  select: (rows) => rows.findIndex(pickable),
  move: moveRow,
  pickKeys: ['Enter'],
  // Enter with nothing to pick links the query as typed.
  pickNothing: ({ query, command }) => {
    if (query.trim()) command({ kind: 'create', label: '', target: query.trim() })
  },
})

export const WikiLinkSuggestion = Extension.create({
  name: 'wikiLinkSuggestion',
  addProseMirrorPlugins() {
    return [
      Suggestion<SuggestionRow, SuggestionRow>({
        editor: this.editor,
        pluginKey,
        char: '[[',
        allowSpaces: true,
        allowedPrefixes: null,
        allow: ({ state, range }) => {
          const $from = state.doc.resolve(range.from)
          return !$from.parent.type.spec.code && !$from.marks().some((m) => m.type.name === 'code')
        },
        items: ({ editor, query }) => suggestionRows(editor, query),
        command: ({ editor, range, props }) => {
          if (!('target' in props)) return
          editor
            .chain()
            .focus()
            .insertContentAt(range, [{ type: 'wikiLink', attrs: { target: props.target, label: null } }, { type: 'text', text: ' ' }])
            .run()
        },
        render: listView,
      }),
    ]
  },
})
