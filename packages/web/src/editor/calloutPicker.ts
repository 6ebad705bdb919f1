// The callout picker "[!" opens at the start of an empty paragraph: a grid of
// the insertable types, three a row, filtered by what follows "[!".
import { Extension } from '@tiptap/core'
import { PluginKey, TextSelection } from '@tiptap/pm/state'
import { Suggestion } from '@tiptap/suggestion'
import i18next from 'i18next'
import { matchText } from '@/lib/textMatch'
import { type CalloutType, INSERTABLE_CALLOUT_TYPES, calloutColor } from './calloutKeywords'
import { suggestionPopup } from './suggestionPopup'

const pluginKey = new PluginKey('calloutPicker')
export const PICKER_COLUMNS = 3
const ARROWS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'])

export const CALLOUT_ICONS: Record<CalloutType, string> = {
  info: 'ℹ', note: '✎', update: '↻', tip: '💡', idea: '✦', important: '❗', warning: '⚠', caution: '✋', danger: '⛔',
  success: '✔', failure: '✖', bug: '🐞', todo: '☐', goal: '◎', decision: '⚖', time: '⏱', steps: '☰', place: '⌖',
  quote: '❝', example: '☆', abstract: '≡', question: '?', definition: '𝒟', seealso: '↗', fold: '▸', box: '▢',
  panel: '▭', kanban: '▦', column: '▯',
}

export const calloutName = (type: string) => i18next.t(`editor:callout.types.${type}`)

/** The types shown for a query: all, or those whose translated name or type name matches, best first. */
export function pickerTypes(query: string): CalloutType[] {
  const q = query.trim()
  if (!q) return [...INSERTABLE_CALLOUT_TYPES]
  return INSERTABLE_CALLOUT_TYPES.map((type, i) => ({ type, i, level: Math.max(matchText(calloutName(type), q)?.level ?? 0, matchText(type, q)?.level ?? 0) }))
    .filter((x) => x.level > 0)
    .sort((a, b) => b.level - a.level || a.i - b.i)
    .map((x) => x.type)
}

/** The next selected cell after a key: one step sideways (mirrored right to left), a row up or down. */
export function pickerMove(index: number, count: number, key: string, rtl = false): number {
  if (!count) return -1
  const side = key === 'ArrowRight' ? 1 : key === 'ArrowLeft' ? -1 : 0
  const step = key === 'ArrowDown' ? PICKER_COLUMNS : key === 'ArrowUp' ? -PICKER_COLUMNS : (rtl ? -side : side)
  const next = index + step
  if (next < 0) return key === 'ArrowUp' ? index : 0
  if (next >= count) return key === 'ArrowDown' ? index : count - 1
  return next
}

function pickerCell(type: CalloutType): HTMLElement {
  const cell = document.createElement('button')
  cell.type = 'button'
  cell.className = 'ml-callout-picker-cell'
  const color = calloutColor(type)
  const icon = document.createElement('span')
  icon.className = 'ml-callout-picker-icon'
  icon.textContent = CALLOUT_ICONS[type]
  if (color) icon.style.color = color
  const label = document.createElement('span')
  label.textContent = calloutName(type)
  cell.append(icon, label)
  return cell
}

const gridView = () =>
  suggestionPopup<CalloutType>({
    pluginKey,
    className: 'ml-callout-picker',
    label: i18next.t('editor:callout.pickerLabel'),
    render: pickerCell,
    empty: () => i18next.t('editor:callout.noMatches'),
    select: (types, previous) => Math.min(Math.max(0, previous), Math.max(0, types.length - 1)),
    move: (index, types, key, view) =>
      ARROWS.has(key) ? pickerMove(index, types.length, key, getComputedStyle(view.dom).direction === 'rtl') : null,
    pickKeys: ['Enter', 'Tab'],
    flip: true,
  })()

export const CalloutPicker = Extension.create({
  name: 'calloutPicker',
  addProseMirrorPlugins() {
    return [
      Suggestion<CalloutType, CalloutType>({
        editor: this.editor,
        pluginKey,
        char: '[!',
        startOfLine: true,
        allowedPrefixes: null,
        // Only "[!" and a word, alone in a paragraph.
        allow: ({ state, range }) => {
          const $from = state.doc.resolve(range.from)
          return $from.parent.type.name === 'paragraph' && /^\[![\w-]*$/.test($from.parent.textContent)
        },
        items: ({ query }) => (/^[\w-]*$/.test(query) ? pickerTypes(query) : []),
        command: ({ editor, range, props: type }) => {
          const { state } = editor
          const $from = state.doc.resolve(range.from)
          const at = $from.before()
          const callout = state.schema.nodes.callout.create({ type }, [state.schema.nodes.calloutTitle.create(), state.schema.nodes.paragraph.create()])
          const tr = state.tr.replaceWith(at, $from.after(), callout)
          editor.view.dispatch(tr.setSelection(TextSelection.create(tr.doc, at + 2)).scrollIntoView())
        },
        render: gridView,
      }),
    ]
  },
})
