// Every keyboard action of the application with its bindings for macOS and for
// other systems, how a binding is shown, and how a key event matches it.
import { isDesktop } from '@/native/bridge'

export type KeySystem = 'mac' | 'pc'

export interface Binding {
  /** A KeyboardEvent.key: a lower-case letter, a digit, one punctuation character or a named key; "Click" is only shown. */
  key: string
  mod?: boolean
  ctrl?: boolean
  alt?: boolean
  shift?: boolean
  os?: KeySystem
  desktop?: boolean
  repeat?: boolean
  alias?: boolean
  optionWhileTyping?: boolean
}

const b = (key: string, flags: Omit<Binding, 'key'> = {}): Binding => ({ key, ...flags })
const mac = (key: string, flags: Omit<Binding, 'key' | 'os'> = {}) => b(key, { ...flags, os: 'mac' })
const pc = (key: string, flags: Omit<Binding, 'key' | 'os'> = {}) => b(key, { ...flags, os: 'pc' })
const range = (from: number, to: number, f: (n: string) => Binding[]) => Array.from({ length: to - from + 1 }, (_, i) => f(String(from + i))).flat()

export const SHORTCUTS = {
  focusSearch: [b('/')],
  listDown: [b('j', { repeat: true })],
  listUp: [b('k', { repeat: true })],
  previousInList: [mac('ArrowUp', { ctrl: true, mod: true, repeat: true }), pc('ArrowUp', { alt: true, repeat: true })],
  nextInList: [mac('ArrowDown', { ctrl: true, mod: true, repeat: true }), pc('ArrowDown', { alt: true, repeat: true })],
  historyBack: [b('[', { mod: true, repeat: true }), pc('ArrowLeft', { alt: true, repeat: true })],
  historyForward: [b(']', { mod: true, repeat: true }), pc('ArrowRight', { alt: true, repeat: true })],
  goToSection: range(1, 9, (n) => [b(n, { mod: true, desktop: true })]),
  nextPane: [b('F6')],
  previousPane: [b('F6', { shift: true })],
  escape: [b('Escape')],
  quickSwitcher: [b('k', { mod: true }), b('p', { mod: true, alias: true }), b('o', { mod: true, alias: true, desktop: true })],
  commandMode: [b('>'), b('p', { mod: true, shift: true, desktop: true })],
  newNote: [b('n', { mod: true, desktop: true }), b('n', { alt: true, shift: true, alias: true, optionWhileTyping: true })],
  newMenu: [b('n', { mod: true, shift: true, desktop: true })],
  quickAdd: [b('q')],
  calendarToday: [b('t')],
  calendarDay: [b('d')],
  calendarWeek: [b('w')],
  calendarMonth: [b('m')],
  calendarNew: [b('n')],
  moveToTrash: [b('Backspace', { mod: true }), b('Delete', { mod: true, alias: true })],
  deleteAsk: [b('Backspace', { mod: true, shift: true }), b('Delete', { mod: true, shift: true, alias: true })],
  selectAll: [b('a', { mod: true })],
  selectSeveral: [b('Click', { mod: true })],
  selectRange: [b('Click', { shift: true })],
  openInTab: [b('Click', { alt: true })],
  closeTab: [b('w', { mod: true, desktop: true }), b('w', { alt: true, shift: true, alias: true })],
  nextTab: [b('Tab', { ctrl: true, desktop: true, repeat: true }), mac('ArrowRight', { alt: true, mod: true, alias: true, desktop: true, repeat: true })],
  previousTab: [
    b('Tab', { ctrl: true, shift: true, desktop: true, repeat: true }),
    mac('ArrowLeft', { alt: true, mod: true, alias: true, desktop: true, repeat: true }),
  ],
  find: [b('f', { mod: true })],
  findReplace: [mac('f', { alt: true, mod: true }), pc('h', { mod: true }), pc('f', { mod: true, alt: true, alias: true })],
  outline: [b('o', { mod: true, shift: true })],
  connections: [b('x', { mod: true, shift: true })],
  insertLink: [b('k', { mod: true, shift: true })],
  markdownView: [b('m', { mod: true, shift: true })],
  invisibles: [b('i', { mod: true, shift: true, desktop: true })],
  taskList: [b('9', { mod: true, shift: true })],
  insertCallout: [b('c', { mod: true, shift: true, desktop: true })],
  insertDate: [b(';', { mod: true })],
  insertDateTime: [b(':', { mod: true })],
  openSettings: [b(',', { mod: true })],
  toggleSidebar: [b('\\', { mod: true }), b('d', { mod: true, shift: true })],
  toggleTheme: [b('l', { mod: true, shift: true })],
  zoomIn: [b('+', { mod: true, desktop: true, repeat: true }), b('=', { mod: true, alias: true, desktop: true, repeat: true })],
  zoomOut: [b('-', { mod: true, desktop: true, repeat: true })],
  zoomReset: [b('0', { mod: true, desktop: true })],
  zen: [b('f', { mod: true, shift: true })],
  help: [b('?')],
  undo: [b('z', { mod: true })],
  redo: [b('z', { mod: true, shift: true }), b('y', { mod: true, alias: true })],
  bold: [b('b', { mod: true })],
  italic: [b('i', { mod: true })],
  underline: [b('u', { mod: true })],
  strikethrough: [b('s', { mod: true, shift: true })],
  highlight: [b('h', { mod: true, shift: true })],
  inlineCode: [b('e', { mod: true })],
  superscript: [b('.', { mod: true })],
  headings: [
    ...range(1, 6, (n) => [mac(n, { alt: true, mod: true })]),
    ...range(1, 6, (n) => [pc(n, { mod: true, shift: true })]),
    ...range(1, 6, (n) => [pc(n, { mod: true, alt: true, alias: true })]),
  ],
  normalText: [b('0', { alt: true, mod: true })],
  numberedList: [b('7', { mod: true, shift: true })],
  bulletedList: [b('8', { mod: true, shift: true })],
  indentList: [b('Tab')],
  outdentList: [b('Tab', { shift: true })],
  blockquote: [b('b', { mod: true, shift: true })],
  codeBlock: [b('c', { alt: true, mod: true })],
  alignCenter: [b('e', { mod: true, shift: true })],
  alignRight: [b('r', { mod: true, shift: true })],
  alignJustify: [b('j', { mod: true, shift: true })],
} satisfies Record<string, Binding[]>

export type ShortcutAction = keyof typeof SHORTCUTS

export function keySystem(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform): KeySystem {
  return /Mac|iPhone|iPod|iPad/.test(platform) ? 'mac' : 'pc'
}

const inBuild = (binding: Binding) => !binding.desktop || isDesktop()

/** The bindings of an action for a system and this build: the non-alias ones, or the aliases when there is no other. */
export function bindingsFor(action: ShortcutAction, system: KeySystem = keySystem()): Binding[] {
  const all = (SHORTCUTS[action] as Binding[]).filter((x) => (!x.os || x.os === system) && inBuild(x))
  const shown = all.filter((x) => !x.alias)
  return shown.length ? shown : all
}

const MAC_NAMES: Record<string, string> = { Backspace: '⌫', Delete: '⌦', Escape: 'Esc', Enter: '↩', Tab: 'Tab', ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓' }
const PC_NAMES: Record<string, string> = { Backspace: 'Backspace', Delete: 'Delete', Escape: 'Esc', Enter: 'Enter', Tab: 'Tab', ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓' }

function keyName(key: string, system: KeySystem): string {
  const names = system === 'mac' ? MAC_NAMES : PC_NAMES
  return names[key] ?? ([...key].length === 1 ? key.toUpperCase() : key)
}

export function keyParts(binding: Binding, system: KeySystem = keySystem()): string[] {
  const parts: string[] = []
  if (system === 'mac') {
    if (binding.ctrl) parts.push('⌃')
    if (binding.alt) parts.push('⌥')
    if (binding.shift) parts.push('⇧')
    if (binding.mod) parts.push('⌘')
  } else {
    if (binding.mod || binding.ctrl) parts.push('Ctrl')
    if (binding.alt) parts.push('Alt')
    if (binding.shift) parts.push('Shift')
  }
  parts.push(keyName(binding.key, system))
  return parts
}

export function bindingText(binding: Binding, system: KeySystem = keySystem()): string {
  return keyParts(binding, system).join(system === 'mac' ? '' : '+')
}

export function shortcutLabel(action: ShortcutAction, system: KeySystem = keySystem()): string {
  const first = bindingsFor(action, system)[0]
  return first ? bindingText(first, system) : ''
}

export function sectionLabel(n: number, system: KeySystem = keySystem()): string {
  const binding = bindingsFor('goToSection', system)[n - 1]
  return binding ? bindingText(binding, system) : ''
}

const allowed = new WeakSet<Event>()

/** Lets an event another handler already prevented still match. */
export function allowHandled(event: Event): void {
  allowed.add(event)
}

// Punctuation keys: physical key, its character, its shifted symbol on macOS.
const PUNCTUATION: [string, string, string][] = [
  ['BracketLeft', '[', '{'],
  ['BracketRight', ']', '}'],
  ['Backslash', '\\', '|'],
  ['Comma', ',', '<'],
  ['Period', '.', '>'],
  ['Slash', '/', '?'],
  ['Semicolon', ';', ':'],
  ['Quote', "'", '"'],
  ['Equal', '=', '+'],
  ['Minus', '-', '_'],
  ['Backquote', '`', '~'],
]

export type KeyEventLike = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'repeat' | 'isComposing' | 'defaultPrevented'> & {
  keyCode?: number
  getModifierState?: (key: string) => boolean
}

function matchOne(e: KeyEventLike, x: Binding, typing: boolean, system: KeySystem): boolean {
  if ((x.os && x.os !== system) || !inBuild(x) || x.key === 'Click') return false
  if (e.isComposing || e.keyCode === 229 || e.key === 'Process' || e.key === 'Dead') return false
  if (e.defaultPrevented && !allowed.has(e as unknown as Event)) return false
  if (e.repeat && !x.repeat) return false
  const mac = system === 'mac'
  const other = mac ? e.ctrlKey : e.metaKey
  const command = mac ? e.metaKey : e.ctrlKey
  if (other !== (mac ? !!x.ctrl : false)) return false
  if (command !== (!!x.mod || (!mac && !!x.ctrl))) return false
  const key = x.key
  if (!mac && ((e.ctrlKey && e.altKey) || e.getModifierState?.('AltGraph'))) {
    return !!x.mod && !!x.alt && e.shiftKey === !!x.shift && e.key.toLowerCase() === key.toLowerCase()
  }
  const isPunct = [...key].length === 1 && !/[\p{L}\p{N}]/u.test(key)
  if (isPunct) {
    const physical = PUNCTUATION.find(([code]) => code === e.code)
    if (mac && e.metaKey && e.shiftKey && !e.altKey) return physical?.[2] === key
    if (e.key === key) return e.altKey === !!x.alt || (mac && !x.alt)
    if (!/^[\x00-\x7f]$/.test(e.key) && !e.shiftKey && e.altKey === !!x.alt) return physical?.[1] === key
    return false
  }
  if (e.shiftKey !== !!x.shift || e.altKey !== !!x.alt) return false
  if (mac && x.alt && !x.mod && typing && !x.optionWhileTyping) return false
  if (/^[a-z]$/.test(key)) {
    const produced = e.key.toLowerCase()
    return produced === key || (!/^[\x00-\x7f]$/.test(e.key) && e.code === `Key${key.toUpperCase()}`)
  }
  if (/^[0-9]$/.test(key)) return e.code === `Digit${key}` || (e.code === `Numpad${key}` && e.key === key)
  return e.key === key
}

/** Whether a key event matches any of the bindings. */
export function matchesShortcut(event: KeyEventLike, bindings: readonly Binding[], typing = false, system: KeySystem = keySystem()): boolean {
  return bindings.some((x) => matchOne(event, x, typing, system))
}

/** Whether a key event is the action's shortcut. */
export function isShortcut(event: KeyEventLike, action: ShortcutAction, typing = false, system: KeySystem = keySystem()): boolean {
  return matchesShortcut(event, SHORTCUTS[action] as Binding[], typing, system)
}
