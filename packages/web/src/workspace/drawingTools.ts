// The drawing bar's vocabulary: every tool with its icon, label, help row and the key press the
// bar sends to the drawing editor; the bar's stock layout in the format bar's layout model; and
// the drawing's key groups of the help and the hotkeys window.
import {
  ArrowCounterClockwise,
  ArrowClockwise,
  ArrowUpRight,
  Broom,
  CursorClick,
  Diamond,
  Eraser,
  FolderOpen,
  FrameCorners,
  Hand,
  Image as ImageIcon,
  Keyboard,
  LineSegment,
  LockSimple,
  MagnifyingGlassMinus,
  MagnifyingGlassPlus,
  Circle,
  Pencil,
  Cursor,
  Sliders,
  Square,
  TextT,
  type Icon,
} from '@phosphor-icons/react'
import { type BarItem, type FormatBarModel, formatBarModel } from '@/editor/formatBar'
import { type Binding, type KeySystem, bindingText, bindingsFor, keySystem } from '@/lib/shortcutMatch'

/** A key press as the bar sends it: key, physical code, and the modifiers it needs. */
export interface ToolPress {
  key: string
  code: string
  mod?: boolean
  shift?: boolean
}

export interface DrawingTool {
  key: string
  icon: Icon | null
  /** The label's translation key. */
  label: string
  /** The help row whose keys the tool's hint shows. */
  row?: string
  press?: ToolPress
}

const press = (key: string, code: string, flags: Omit<ToolPress, 'key' | 'code'> = {}): ToolPress => ({ key, code, ...flags })
const tool = (key: string, icon: Icon | null, row?: string, keyPress?: ToolPress): DrawingTool => ({
  key,
  icon,
  label: `notes:drawing.tools.${key}`,
  row,
  press: keyPress,
})

export const DRAWING_TOOLS: readonly DrawingTool[] = [
  tool('keepTool', LockSimple, 'keepTool', press('q', 'KeyQ')),
  tool('hand', Hand, 'hand', press('h', 'KeyH')),
  tool('selection', Cursor, 'selection', press('v', 'KeyV')),
  tool('rectangle', Square, 'rectangle', press('r', 'KeyR')),
  tool('diamond', Diamond, 'diamond', press('d', 'KeyD')),
  tool('ellipse', Circle, 'ellipse', press('o', 'KeyO')),
  tool('arrow', ArrowUpRight, 'arrow', press('a', 'KeyA')),
  tool('line', LineSegment, 'line', press('l', 'KeyL')),
  tool('freedraw', Pencil, 'freedraw', press('p', 'KeyP')),
  tool('text', TextT, 'text', press('t', 'KeyT')),
  tool('image', ImageIcon, 'image', press('9', 'Digit9')),
  tool('eraser', Eraser, 'eraser', press('e', 'KeyE')),
  tool('frame', FrameCorners, 'frame', press('f', 'KeyF')),
  tool('laser', CursorClick, 'laser', press('k', 'KeyK')),
  tool('undo', ArrowCounterClockwise, 'undo', press('z', 'KeyZ', { mod: true })),
  tool('redo', ArrowClockwise, 'redo', press('z', 'KeyZ', { mod: true, shift: true })),
  tool('zoomOut', MagnifyingGlassMinus, 'zoomOut', press('-', 'Minus', { mod: true })),
  tool('zoomReset', null, 'zoomReset', press('0', 'Digit0', { mod: true })),
  tool('zoomIn', MagnifyingGlassPlus, 'zoomIn', press('=', 'Equal', { mod: true })),
  tool('open', FolderOpen, 'open', press('o', 'KeyO', { mod: true })),
  tool('reset', Broom),
  tool('hotkeys', Keyboard, 'help'),
  tool('customize', Sliders),
]

const TOOL_BY_KEY = new Map(DRAWING_TOOLS.map((t) => [t.key, t]))
export const drawingTool = (key: string): DrawingTool | undefined => TOOL_BY_KEY.get(key)

/** What a read-only drawing offers. */
export const READ_ONLY_TOOLS = ['zoomOut', 'zoomReset', 'zoomIn', 'hotkeys'] as const

// The stock layout, in item order: each item's home list is where the stock layout has it.
const BAR = ['keepTool', 'separator1', 'hand', 'selection', 'rectangle', 'diamond', 'ellipse', 'arrow', 'line', 'freedraw', 'text', 'image', 'eraser', 'frame', 'laser', 'separator2', 'undo', 'redo', 'separator3', 'zoomOut', 'zoomReset', 'zoomIn']
const END = ['open', 'reset', 'hotkeys', 'customize']
const HIDDEN = ['separator4']
const FIXED = ['separator1', 'separator2', 'separator3', 'separator4', 'hotkeys', 'customize']

const barItem = (key: string, home: BarItem['home']): BarItem => ({
  key,
  home,
  group: 'drawing',
  menu: false,
  attach: false,
  label: /^separator\d$/.test(key) ? 'editor:formatBar.items.separator' : `notes:drawing.tools.${key}`,
})

export const DRAWING_BAR_ITEMS: readonly BarItem[] = [
  ...BAR.map((k) => barItem(k, 'bar')),
  ...END.map((k) => barItem(k, 'end')),
  ...HIDDEN.map((k) => barItem(k, 'hidden')),
]

/** The drawing bar's layout model (no menus). */
export const DRAWING_BAR: FormatBarModel = formatBarModel(DRAWING_BAR_ITEMS, ['drawing'], FIXED)

/** The drawing bar's stock layout. */
export const DRAWING_BAR_LAYOUT = DRAWING_BAR.stock()

/** Items the user may not take off the bar. */
export const isFixedDrawingItem = (key: string): boolean => FIXED.includes(key)

// ---------------------------------------------------------------------------
// Key groups

export interface DrawingHotkeyRow {
  /** The label's key under `notes:drawing.keys`. */
  id: string
  bindings: Binding[]
}

const k = (key: string, flags: Omit<Binding, 'key'> = {}): Binding => ({ key, ...flags })

export const DRAWING_HOTKEY_GROUPS: readonly { id: 'tools' | 'editing'; rows: DrawingHotkeyRow[] }[] = [
  {
    id: 'tools',
    rows: [
      { id: 'selection', bindings: [k('v'), k('1')] },
      { id: 'hand', bindings: [k('h')] },
      { id: 'rectangle', bindings: [k('r'), k('2')] },
      { id: 'diamond', bindings: [k('d'), k('3')] },
      { id: 'ellipse', bindings: [k('o'), k('4')] },
      { id: 'arrow', bindings: [k('a'), k('5')] },
      { id: 'line', bindings: [k('l'), k('6')] },
      { id: 'freedraw', bindings: [k('p'), k('7')] },
      { id: 'text', bindings: [k('t'), k('8')] },
      { id: 'image', bindings: [k('9')] },
      { id: 'eraser', bindings: [k('e'), k('0')] },
      { id: 'frame', bindings: [k('f')] },
      { id: 'laser', bindings: [k('k')] },
      { id: 'keepTool', bindings: [k('q')] },
    ],
  },
  {
    id: 'editing',
    rows: [
      { id: 'editText', bindings: [k('Enter'), k('Escape')] },
      { id: 'duplicate', bindings: [k('d', { mod: true })] },
      { id: 'group', bindings: [k('g', { mod: true }), k('g', { mod: true, shift: true })] },
      { id: 'zoom', bindings: [k('=', { mod: true }), k('-', { mod: true })] },
      { id: 'zoomFit', bindings: [k('0', { mod: true }), k('1', { shift: true })] },
      { id: 'search', bindings: [k('f', { mod: true })] },
      { id: 'undo', bindings: [...bindingsFor('undo', 'mac').map(({ os: _os, ...b }) => b), ...bindingsFor('redo', 'mac').map(({ os: _os, ...b }) => b)] },
      { id: 'help', bindings: [k('?')] },
    ],
  },
]

// The bar's own entries whose keys are not a row of the groups above.
const OWN_ROWS: Readonly<Record<string, Binding[]>> = {
  undo: [k('z', { mod: true })],
  redo: [k('z', { mod: true, shift: true })],
  zoomOut: [k('-', { mod: true })],
  zoomReset: [k('0', { mod: true })],
  zoomIn: [k('=', { mod: true })],
  open: [k('o', { mod: true })],
  help: [k('?')],
}

const ROWS = new Map(DRAWING_HOTKEY_GROUPS.flatMap((g) => g.rows.map((r) => [r.id, r.bindings] as const)))

/** A tool's key hint in the platform's form, alternatives separated by " / "; empty when it has none. */
export function toolHint(key: string, system: KeySystem = keySystem()): string {
  const row = drawingTool(key)?.row
  if (!row) return ''
  const bindings = OWN_ROWS[row] ?? ROWS.get(row) ?? []
  return bindings.map((b) => bindingText(b, system)).join(' / ')
}

/** A row's keys in the platform's form, joined by " / ". */
export const hotkeyRowText = (row: DrawingHotkeyRow, system: KeySystem = keySystem()): string => row.bindings.map((b) => bindingText(b, system)).join(' / ')

/** The synthetic key-down a tool sends to the editor, with Command on macOS and Control elsewhere for the modifier. */
export function toolKeyEvent(p: ToolPress, system: KeySystem = keySystem()): KeyboardEvent {
  return new KeyboardEvent('keydown', {
    key: p.key,
    code: p.code,
    shiftKey: !!p.shift,
    metaKey: !!p.mod && system === 'mac',
    ctrlKey: !!p.mod && system === 'pc',
    bubbles: true,
    cancelable: true,
  })
}
