// The groups and rows of the shortcut help: each row names its actions and a label; its text
// comes from the shortcut table for this system, so the help never tells a key that is not bound.
import { type Binding, type KeySystem, type ShortcutAction, bindingText, bindingsFor, keySystem } from '@/lib/shortcutMatch'

export interface HotkeyRow {
  /** The label's key under `common:hotkeys.rows`. */
  id: string
  actions: ShortcutAction[]
  /** Shows only the first and the last binding, as "first–last". */
  range?: boolean
  /** Texts shown after the bindings (a typed trigger rather than a key). */
  extra?: string[]
}

export interface HotkeyGroup {
  /** The heading's key under `common:hotkeys.groups`. */
  id: string
  rows: HotkeyRow[]
}

const row = (id: string, actions: ShortcutAction[] = [id as ShortcutAction], more: Partial<HotkeyRow> = {}): HotkeyRow => ({ id, actions, ...more })

export const HOTKEY_GROUPS: HotkeyGroup[] = [
  {
    id: 'navigation',
    rows: [
      row('quickSwitcher'),
      row('focusSearch'),
      row('commandMode'),
      row('listMove', ['listDown', 'listUp']),
      row('listNeighbour', ['previousInList', 'nextInList']),
      row('history', ['historyBack', 'historyForward']),
      row('sections', ['goToSection'], { range: true }),
      row('panes', ['nextPane', 'previousPane']),
      row('escape'),
    ],
  },
  {
    id: 'notes',
    rows: [
      row('newNote'),
      row('newMenu'),
      row('quickAdd'),
      row('calendar', ['calendarToday', 'calendarDay', 'calendarWeek', 'calendarMonth', 'calendarNew']),
      row('delete', ['moveToTrash', 'deleteAsk']),
    ],
  },
  {
    id: 'lists',
    rows: [row('selectSeveral'), row('selectRange'), row('openInTab'), row('closeTab'), row('tabs', ['nextTab', 'previousTab'])],
  },
  {
    id: 'editor',
    rows: [
      row('find'),
      row('findReplace'),
      row('outline'),
      row('connections'),
      row('insertLink'),
      row('markdownView'),
      row('invisibles'),
      row('insertDate', ['insertDate', 'insertDateTime']),
      row('undo', ['undo', 'redo']),
    ],
  },
  {
    id: 'formatting',
    rows: [
      row('bold'),
      row('italic'),
      row('underline'),
      row('strikethrough'),
      row('highlight'),
      row('inlineCode'),
      row('superscript'),
      row('headings', ['headings'], { range: true }),
      row('normalText'),
      row('numberedList'),
      row('bulletedList'),
      row('taskList'),
      row('indent', ['indentList', 'outdentList']),
      row('blockquote'),
      row('codeBlock'),
      row('callout', ['insertCallout'], { extra: ['[!'] }),
    ],
  },
  { id: 'alignment', rows: [row('alignCenter'), row('alignRight'), row('alignJustify')] },
  {
    id: 'view',
    rows: [row('openSettings'), row('toggleSidebar'), row('toggleTheme'), row('zoom', ['zoomIn', 'zoomOut']), row('zoomReset'), row('zen'), row('help')],
  },
]

/** A row's binding texts for the system: each action's shown bindings joined by "/", a range as "first–last"; null when nothing is bound here. */
export function hotkeyText(r: HotkeyRow, system: KeySystem = keySystem()): string | null {
  const bindings: Binding[] = r.actions.flatMap((a) => bindingsFor(a, system))
  if (bindings.length === 0) return null
  const texts = r.range && bindings.length > 1 ? [`${bindingText(bindings[0], system)}–${bindingText(bindings[bindings.length - 1], system)}`] : bindings.map((b) => bindingText(b, system))
  return [...texts, ...(r.extra ?? [])].join(' / ')
}

/** The groups with the rows bound on this system and their texts; empty groups go. */
export function hotkeyGroups(system: KeySystem = keySystem()): { id: string; rows: { id: string; text: string }[] }[] {
  return HOTKEY_GROUPS.map((g) => ({
    id: g.id,
    rows: g.rows.flatMap((r) => {
      const text = hotkeyText(r, system)
      return text === null ? [] : [{ id: r.id, text }]
    }),
  })).filter((g) => g.rows.length > 0)
}
