// The format bar's layout: every item, where each may live, how a stored layout
// is repaired, and how items move. Pure: the same model serves the editor's bar
// and the drawing toolbar, each with its own item list.
import { mergeRegisters, nextStamp, sanitizeRegisters, type RegisterMap } from '@/store/registers'
import { REGISTER_RULES } from '@/store/userSettingsShape'
import type { ShortcutAction } from '@/lib/shortcutMatch'

export type BarList = 'bar' | 'end' | 'menu' | 'attachMenu' | 'hidden'
export const BAR_LISTS: readonly BarList[] = ['bar', 'end', 'menu', 'attachMenu', 'hidden']

export type BarLayout = Record<BarList, string[]>

/** What the "+" menu shows next to an item: its Markdown shortcut, or a keyboard shortcut. */
export type ItemHint = { text: string } | { shortcut: ShortcutAction }

export interface BarItem {
  key: string
  home: BarList
  group: string
  /** May live in the "+" menu. */
  menu: boolean
  /** May live in the attach menu. */
  attach: boolean
  /** Translation key of the label. */
  label: string
  hint?: ItemHint
}

export type Refusal = 'menuNotAllowed' | 'attachNotAllowed' | 'lastOnBar'

export const INSERT_GROUPS = ['format', 'insert', 'blocks', 'notation'] as const

const item = (
  key: string,
  home: BarList,
  group: string,
  menu: boolean,
  attach: boolean,
  label: string,
  hint?: ItemHint,
): BarItem => ({ key, home, group, menu, attach, label, hint })
const md = (text: string): ItemHint => ({ text })
const sc = (shortcut: ShortcutAction): ItemHint => ({ shortcut })

export const FORMAT_ITEMS: readonly BarItem[] = [
  item('bold', 'bar', 'format', true, false, 'editor:toolbar.bold', md('**x**')),
  item('italic', 'bar', 'format', true, false, 'editor:toolbar.italic', md('*x*')),
  item('underline', 'bar', 'format', true, false, 'editor:toolbar.underline', sc('underline')),
  item('heading', 'bar', 'format', false, false, 'editor:toolbar.heading'),
  item('tasks', 'bar', 'format', true, false, 'editor:toolbar.taskList', md('[]')),
  item('link', 'bar', 'format', false, false, 'editor:formatBar.items.link', sc('insertLink')),
  item('notelink', 'bar', 'format', true, false, 'editor:formatBar.items.notelink', md('[[')),
  item('color', 'bar', 'format', false, false, 'editor:toolbar.textColor'),
  item('align', 'bar', 'format', false, false, 'editor:toolbar.align'),
  item('font', 'bar', 'format', false, false, 'editor:toolbar.font'),
  item('highlight', 'bar', 'format', false, false, 'editor:toolbar.highlight'),
  item('callout', 'bar', 'format', false, false, 'editor:toolbar.callout'),
  item('strike', 'bar', 'format', true, false, 'editor:toolbar.strikethrough', md('~~x~~')),
  item('table', 'menu', 'insert', true, false, 'editor:toolbar.table'),
  item('hr', 'menu', 'insert', true, false, 'editor:toolbar.divider', md('---')),
  item('bullets', 'menu', 'insert', true, false, 'editor:toolbar.bulletList', md('-')),
  item('numbered', 'menu', 'insert', true, false, 'editor:toolbar.numberedList', md('1.')),
  item('indent', 'menu', 'insert', true, false, 'editor:toolbar.indent', sc('indentList')),
  item('outdent', 'menu', 'insert', true, false, 'editor:toolbar.outdent', sc('outdentList')),
  item('fromFiles', 'menu', 'insert', true, true, 'editor:toolbar.pictureFromFiles'),
  item('date', 'menu', 'insert', true, false, 'editor:toolbar.date', sc('insertDate')),
  item('dateTime', 'menu', 'insert', true, false, 'editor:toolbar.dateTime', sc('insertDateTime')),
  item('quote', 'menu', 'blocks', true, false, 'editor:toolbar.quote', md('>')),
  item('codeblock', 'menu', 'blocks', true, false, 'editor:toolbar.codeBlock', md('```')),
  item('copybox', 'menu', 'blocks', true, false, 'editor:toolbar.copyBox', md('```copy')),
  item('kanban', 'menu', 'blocks', true, false, 'editor:callout.types.kanban'),
  item('inlinecode', 'menu', 'notation', true, false, 'editor:toolbar.inlineCode', md('`x`')),
  item('math', 'menu', 'notation', true, false, 'editor:toolbar.math', md('$x$')),
  item('blockmath', 'menu', 'notation', true, false, 'editor:toolbar.blockMath', md('$$x$$')),
  item('superscript', 'menu', 'notation', true, false, 'editor:toolbar.superscript'),
  item('subscript', 'menu', 'notation', true, false, 'editor:toolbar.subscript'),
  item('spoiler', 'menu', 'notation', true, false, 'editor:toolbar.spoiler', md('||x||')),
  item('footnote', 'menu', 'notation', true, false, 'editor:toolbar.footnote', md('[^1]')),
  item('image', 'attachMenu', 'insert', true, true, 'editor:toolbar.image'),
  item('attach', 'attachMenu', 'insert', true, true, 'editor:toolbar.attachFile'),
  item('audio', 'attachMenu', 'insert', false, true, 'editor:formatBar.items.audio'),
  item('attachMenu', 'end', 'insert', false, false, 'editor:formatBar.items.attachMenu'),
  item('customize', 'end', 'insert', true, false, 'editor:toolbar.customize'),
  item('markdownView', 'end', 'insert', true, false, 'editor:formatBar.items.markdownView', sc('markdownView')),
  item('copyAsPlain', 'hidden', 'notation', true, false, 'editor:bodyMenu.copyAsPlain'),
  item('copyAsMarkdown', 'hidden', 'notation', true, false, 'editor:bodyMenu.copyAsMarkdown'),
  ...[1, 2, 3, 4].map((n) => item(`separator${n}`, 'hidden', 'format', false, false, 'editor:formatBar.items.separator')),
]

export const isSeparator = (key: string): boolean => /^separator\d+$/.test(key)

const NOT_REAL = ['fromFiles', 'image', 'attach', 'audio', 'customize', 'markdownView', 'attachMenu', 'separator1', 'separator2', 'separator3', 'separator4']

export interface FormatBarModel {
  items: readonly BarItem[]
  groups: readonly string[]
  item(key: string): BarItem | undefined
  isReal(key: string): boolean
  stock(): BarLayout
  isStock(layout: BarLayout): boolean
  resolve(stored: unknown): BarLayout
  refusalFor(layout: BarLayout, key: string, target: BarList): Refusal | null
  placeItem(layout: BarLayout, key: string, target: BarList, before: string | null): BarLayout
  stepItem(layout: BarLayout, key: string, direction: -1 | 1): BarLayout
  canStep(layout: BarLayout, key: string, direction: -1 | 1): boolean
  homeOf(layout: BarLayout, key: string): BarList | null
}

const copyLayout = (l: BarLayout): BarLayout => ({ bar: [...l.bar], end: [...l.end], menu: [...l.menu], attachMenu: [...l.attachMenu], hidden: [...l.hidden] })

const sameLayout = (a: BarLayout, b: BarLayout): boolean =>
  BAR_LISTS.every((list) => a[list].length === b[list].length && a[list].every((k, i) => k === b[list][i]))

export function formatBarModel(items: readonly BarItem[], groups: readonly string[], notReal: readonly string[]): FormatBarModel {
  const byKey = new Map(items.map((it) => [it.key, it]))
  const stockIndex = new Map(items.map((it, i) => [it.key, i]))
  const groupIndex = (key: string) => {
    const g = groups.indexOf(byKey.get(key)?.group ?? '')
    return g < 0 ? groups.length : g
  }
  const nonReal = new Set(notReal)
  const isReal = (key: string) => byKey.has(key) && !nonReal.has(key)
  const sortMenu = (menu: string[]): string[] =>
    menu
      .map((k, i) => ({ k, i }))
      .sort((a, b) => groupIndex(a.k) - groupIndex(b.k) || a.i - b.i)
      .map((e) => e.k)
  const mayLive = (key: string, list: BarList) => {
    const it = byKey.get(key)
    if (!it) return false
    if (list === 'menu') return it.menu
    if (list === 'attachMenu') return it.attach
    return true
  }
  const hasReal = (l: BarLayout) => l.bar.some(isReal) || l.end.some(isReal)

  const stock = (): BarLayout => {
    const l: BarLayout = { bar: [], end: [], menu: [], attachMenu: [], hidden: [] }
    for (const it of items) l[it.home].push(it.key)
    l.menu = sortMenu(l.menu)
    return l
  }
  const stockLayout = stock()

  const homeOf = (layout: BarLayout, key: string): BarList | null => BAR_LISTS.find((list) => layout[list].includes(key)) ?? null

  const resolve = (stored: unknown): BarLayout => {
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return stock()
    const raw = stored as Record<string, unknown>
    const seen = new Set<string>()
    const l: BarLayout = { bar: [], end: [], menu: [], attachMenu: [], hidden: [] }
    for (const list of BAR_LISTS) {
      const values = Array.isArray(raw[list]) ? (raw[list] as unknown[]) : []
      for (const v of values) {
        if (typeof v !== 'string' || !byKey.has(v) || seen.has(v)) continue
        seen.add(v)
        l[list].push(v)
      }
    }
    for (const list of ['menu', 'attachMenu'] as const) {
      const misplaced = l[list].filter((k) => !mayLive(k, list))
      l[list] = l[list].filter((k) => mayLive(k, list))
      l.end.push(...misplaced)
    }
    for (const it of items) {
      if (seen.has(it.key)) continue
      const target = l[it.home]
      const own = stockIndex.get(it.key)!
      let at = -1
      for (let i = 0; i < target.length; i++) {
        const other = target[i]
        if (it.home === 'menu' && byKey.get(other)!.group !== it.group) continue
        if (stockIndex.get(other)! < own) at = i
      }
      // Nothing of the group before it: the start of the group, which the re-sort below gives.
      target.splice(at + 1, 0, it.key)
    }
    if (!hasReal(l)) return stock()
    l.menu = sortMenu(l.menu)
    return l
  }

  const refusalFor = (layout: BarLayout, key: string, target: BarList): Refusal | null => {
    if (target === 'menu' && !mayLive(key, 'menu')) return 'menuNotAllowed'
    if (target === 'attachMenu' && !mayLive(key, 'attachMenu')) return 'attachNotAllowed'
    if (target !== 'bar' && target !== 'end' && isReal(key)) {
      const real = [...layout.bar, ...layout.end].filter(isReal)
      if (real.length === 1 && real[0] === key) return 'lastOnBar'
    }
    return null
  }

  const placeItem = (layout: BarLayout, key: string, target: BarList, before: string | null): BarLayout => {
    if (!byKey.has(key) || refusalFor(layout, key, target)) return layout
    const l = copyLayout(layout)
    for (const list of BAR_LISTS) l[list] = l[list].filter((k) => k !== key)
    const list = l[target]
    let at = before !== null && before !== key ? list.indexOf(before) : -1
    if (target === 'menu' && at >= 0 && byKey.get(before!)!.group !== byKey.get(key)!.group) at = -1
    if (at >= 0) list.splice(at, 0, key)
    else list.push(key)
    if (target === 'menu') l.menu = sortMenu(l.menu)
    return sameLayout(l, layout) ? layout : l
  }

  const stepItem = (layout: BarLayout, key: string, direction: -1 | 1): BarLayout => {
    const home = homeOf(layout, key)
    if (!home || home === 'hidden') return layout
    const l = copyLayout(layout)
    const list = l[home]
    const i = list.indexOf(key)
    const j = i + direction
    if (home === 'bar' && j >= list.length) {
      list.splice(i, 1)
      l.end.unshift(key)
      return l
    }
    if (home === 'end' && j < 0) {
      list.splice(i, 1)
      l.bar.push(key)
      return l
    }
    if (j < 0 || j >= list.length) return layout
    if (home === 'menu' && byKey.get(list[j])!.group !== byKey.get(key)!.group) return layout
    ;[list[i], list[j]] = [list[j], list[i]]
    return l
  }

  return {
    items,
    groups,
    item: (key) => byKey.get(key),
    isReal,
    stock,
    isStock: (layout) => sameLayout(layout, stockLayout),
    resolve,
    refusalFor,
    placeItem,
    stepItem,
    canStep: (layout, key, direction) => stepItem(layout, key, direction) !== layout,
    homeOf,
  }
}

/** The editor's bar. */
export const FORMAT_BAR: FormatBarModel = formatBarModel(FORMAT_ITEMS, INSERT_GROUPS, NOT_REAL)

export type BarRegisterKey = 'layout' | 'drawing'

/** The stored lists of a register (strings only), or null when unset, stock or unreadable. */
export function barLayoutOf(map: RegisterMap | undefined, key: BarRegisterKey = 'layout'): Partial<BarLayout> | null {
  const value = map?.[key]?.v
  if (typeof value !== 'string') return null
  let parsed: unknown
  try {
    parsed = JSON.parse(value)
  } catch {
    return null
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null
  const raw = parsed as Record<string, unknown>
  const out: Partial<BarLayout> = {}
  for (const list of BAR_LISTS) if (Array.isArray(raw[list])) out[list] = (raw[list] as unknown[]).filter((v): v is string => typeof v === 'string')
  return out
}

/** The map with the register set to the layout (null for the stock layout); the same map when nothing changes. */
export function setBarLayout(
  map: RegisterMap,
  layout: BarLayout,
  key: BarRegisterKey = 'layout',
  model: FormatBarModel = FORMAT_BAR,
  now?: number | Date,
): RegisterMap {
  const value = model.isStock(layout) ? null : JSON.stringify(layout)
  const current = map[key]
  if ((current?.v ?? null) === value) return map
  if (value !== null && value.length > REGISTER_RULES.formatBar.longest) return map
  return { ...map, [key]: { v: value, at: nextStamp(current?.at, now) } }
}

export function sanitizeBarRegisters(map: unknown, now?: number | Date): RegisterMap {
  return sanitizeRegisters(map, REGISTER_RULES.formatBar.key, REGISTER_RULES.formatBar.longest, now)
}

export function mergeBarRegisters(a: unknown, b: unknown, now?: number | Date): RegisterMap {
  return sanitizeBarRegisters(mergeRegisters(sanitizeBarRegisters(a, now), sanitizeBarRegisters(b, now), now), now)
}
