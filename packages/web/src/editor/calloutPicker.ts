// The callout picker "[!" opens at the start of an empty paragraph: a grid of
// the insertable types, three a row, filtered by what follows "[!".
import { Extension } from '@tiptap/core'
import { PluginKey, TextSelection } from '@tiptap/pm/state'
import { Suggestion, type SuggestionKeyDownProps, type SuggestionProps } from '@tiptap/suggestion'
import i18next from 'i18next'
import { matchText } from '@/lib/textMatch'
import { type CalloutType, INSERTABLE_CALLOUT_TYPES, calloutColor } from './calloutKeywords'

export const PICKER_COLUMNS = 3
const ROOM_BELOW = 420
const MIN_HEIGHT = 120
const EDGE = 12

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

function gridView() {
  let dom: HTMLDivElement | null = null
  let types: CalloutType[] = []
  let selected = 0
  let pick: (type: CalloutType) => void = () => {}
  const draw = () => {
    if (!dom) return
    if (!types.length) {
      const none = document.createElement('div')
      none.className = 'ml-callout-picker-none'
      none.textContent = i18next.t('editor:callout.noMatches')
      dom.replaceChildren(none)
      return
    }
    dom.replaceChildren(
      ...types.map((type, i) => {
        const cell = document.createElement('button')
        cell.type = 'button'
        cell.setAttribute('role', 'option')
        cell.setAttribute('aria-selected', String(i === selected))
        cell.className = `ml-callout-picker-cell${i === selected ? ' is-selected' : ''}`
        const color = calloutColor(type)
        const icon = document.createElement('span')
        icon.className = 'ml-callout-picker-icon'
        icon.textContent = CALLOUT_ICONS[type]
        if (color) icon.style.color = color
        const label = document.createElement('span')
        label.textContent = calloutName(type)
        cell.append(icon, label)
        cell.addEventListener('mousedown', (e) => {
          e.preventDefault()
          pick(type)
        })
        return cell
      }),
    )
  }
  const place = (props: SuggestionProps<CalloutType>) => {
    const rect = props.clientRect?.()
    if (!dom || !rect) return
    const below = window.innerHeight - rect.bottom - EDGE
    const above = rect.top - EDGE
    const down = below >= ROOM_BELOW || below > above
    dom.style.maxHeight = `${Math.max(MIN_HEIGHT, down ? below : above)}px`
    dom.style.top = down ? `${rect.bottom + 4}px` : ''
    dom.style.bottom = down ? '' : `${window.innerHeight - rect.top + 4}px`
    const width = dom.offsetWidth
    dom.style.left = `${Math.max(EDGE, Math.min(rect.left, window.innerWidth - width - 8))}px`
  }
  const update = (props: SuggestionProps<CalloutType>) => {
    types = props.items
    selected = Math.min(selected, Math.max(0, types.length - 1))
    pick = (type) => props.command(type)
    draw()
    place(props)
  }
  return {
    onStart: (props: SuggestionProps<CalloutType>) => {
      dom = document.createElement('div')
      dom.className = 'ml-callout-picker'
      dom.setAttribute('role', 'listbox')
      dom.setAttribute('aria-label', i18next.t('editor:callout.pickerLabel'))
      document.body.append(dom)
      selected = 0
      update(props)
    },
    onUpdate: update,
    onKeyDown: ({ event, view }: SuggestionKeyDownProps) => {
      if (['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(event.key)) {
        selected = pickerMove(selected, types.length, event.key, getComputedStyle(view.dom).direction === 'rtl')
        draw()
        return true
      }
      if ((event.key === 'Enter' || event.key === 'Tab') && types[selected]) {
        pick(types[selected])
        return true
      }
      if (event.key === 'Escape') {
        dom?.remove()
        dom = null
        return true
      }
      return false
    },
    onExit: () => {
      dom?.remove()
      dom = null
    },
  }
}

export const CalloutPicker = Extension.create({
  name: 'calloutPicker',
  addProseMirrorPlugins() {
    return [
      Suggestion<CalloutType, CalloutType>({
        editor: this.editor,
        pluginKey: new PluginKey('calloutPicker'),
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
