// Item looks: the icon and colour of folders, tags, items and trackers, kept in
// the settings record as last-writer-wins registers per look key, so that every
// device converges on the latest choice.
import { folderSubtree, type FolderRecord } from '@/store/folders'
import { mergeRegisters, nextStamp, sanitizeRegisters, type Register, type RegisterMap } from '@/store/registers'
import { sortTags } from '@/store/tagOrder'

export type ItemStyles = Record<string, RegisterMap>

export const LOOK_COLORS = ['gray', 'red', 'orange', 'yellow', 'green', 'teal', 'blue', 'purple', 'pink'] as const
export type LookColor = (typeof LOOK_COLORS)[number]
/** An item's own "no colour": nothing inherited either. */
export const NO_COLOR = 'none'

/** Seeded looks carry this time, so that any real choice on any device wins. */
export const SEED_STAMP = '1970-01-01T00:00:00.000Z'

const LOOK_KEY = /^[a-z]:[\s\S]{1,200}$/
const LOOK_FIELD = /^[A-Za-z]{1,32}$/

/** Every folder below `id`, not `id` itself. */
const descendantsOf = (folders: readonly FolderRecord[], id: string): string[] => [...folderSubtree([...folders], id)].filter((d) => d !== id)

export const folderLookKey = (id: string): string => `f:${id}`
export const tagLookKey = (tag: string): string => `t:${tag}`
export const itemLookKey = (id: string): string => `n:${id}`

export interface Look {
  icon: string | null
  color: string | null
}

/** Keeps only valid look keys and fields. */
export function sanitizeItemStyles(stored: unknown, now?: number): ItemStyles {
  const out: ItemStyles = {}
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out
  for (const [key, map] of Object.entries(stored)) {
    if (!LOOK_KEY.test(key)) continue
    const clean = sanitizeRegisters(map, LOOK_FIELD, 64, now)
    if (Object.keys(clean).length) out[key] = clean
  }
  return out
}

/** Register merge per look key, leaving out the looks of deleted folders. */
export function mergeItemStyles(a: ItemStyles, b: ItemStyles, deletedFolders: Iterable<string>, now?: number): ItemStyles {
  const gone = new Set([...deletedFolders].map(folderLookKey))
  const out: ItemStyles = {}
  for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
    if (gone.has(key)) continue
    const merged = mergeRegisters(a[key], b[key], now)
    if (Object.keys(merged).length) out[key] = merged
  }
  return out
}

export function sameItemStyles(a: ItemStyles, b: ItemStyles): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)])
  for (const key of keys) {
    const x = a[key] ?? {}
    const y = b[key] ?? {}
    const fields = new Set([...Object.keys(x), ...Object.keys(y)])
    for (const f of fields) if (x[f]?.v !== y[f]?.v || x[f]?.at !== y[f]?.at) return false
  }
  return true
}

const valueOf = (styles: ItemStyles, key: string, field: string): string | null => styles[key]?.[field]?.v ?? null

export function lookOf(styles: ItemStyles, key: string): Look {
  return { icon: valueOf(styles, key, 'icon'), color: valueOf(styles, key, 'color') }
}

export function looksOf(styles: ItemStyles, keys: readonly string[]): Map<string, Look> {
  return new Map(keys.map((k) => [k, lookOf(styles, k)]))
}

/**
 * Writes the given fields of one look. A field whose value is unchanged writes
 * nothing; when nothing changes the same map is answered.
 */
export function setItemLook(
  styles: ItemStyles,
  key: string,
  fields: Partial<Record<string, string | null>>,
  time?: string,
  now?: number,
): ItemStyles {
  const current = styles[key] ?? {}
  let next: RegisterMap | null = null
  for (const [field, value] of Object.entries(fields)) {
    if (value === undefined) continue
    const old = current[field]
    if ((old?.v ?? null) === value) continue
    const register: Register = { v: value, at: time ?? nextStamp(old?.at, now) }
    next = { ...(next ?? current), [field]: register }
  }
  return next ? { ...styles, [key]: next } : styles
}

/** Several looks at once: key → fields. */
export function setLooks(styles: ItemStyles, changes: ReadonlyMap<string, Partial<Look>>, now?: number): ItemStyles {
  let out = styles
  for (const [key, fields] of changes) out = setItemLook(out, key, fields, undefined, now)
  return out
}

/**
 * What Cancel in the picker writes: the values seen at opening, as new
 * registers. The picks were written at once and may have synchronised
 * already; putting back the old registers would lose to them on the next merge.
 */
export function restoreLook(styles: ItemStyles, key: string, seen: Look, now?: number): ItemStyles {
  return setItemLook(styles, key, { icon: seen.icon, color: seen.color }, undefined, now)
}

function seed(styles: ItemStyles, entries: Iterable<[string, string, string]>): ItemStyles {
  let out = styles
  for (const [key, field, value] of entries) {
    if (out[key]?.[field]) continue
    out = { ...out, [key]: { ...(out[key] ?? {}), [field]: { v: value, at: SEED_STAMP } } }
  }
  return out
}

/** Icons for looks that have none; stamped at the epoch so a user's choice always wins. */
export const seedLookIcons = (styles: ItemStyles, icons: ReadonlyMap<string, string>): ItemStyles =>
  seed(styles, [...icons].map(([key, icon]) => [key, 'icon', icon] as [string, string, string]))

export const seedTagColors = (styles: ItemStyles, colors: readonly (readonly [string, string])[]): ItemStyles =>
  seed(styles, colors.map(([tag, color]) => [tagLookKey(tag), 'color', color] as [string, string, string]))

/** A renamed or merged tag: the new tag keeps its own look and takes the old one's where it has none. */
export function moveTagLook(styles: ItemStyles, oldTag: string, newTag: string, keepOld = false, now?: number): ItemStyles {
  const from = lookOf(styles, tagLookKey(oldTag))
  const to = lookOf(styles, tagLookKey(newTag))
  let out = setItemLook(styles, tagLookKey(newTag), { icon: to.icon ?? from.icon, color: to.color ?? from.color }, undefined, now)
  if (!keepOld && tagLookKey(oldTag) !== tagLookKey(newTag)) out = setItemLook(out, tagLookKey(oldTag), { icon: null, color: null }, undefined, now)
  return out
}

export function dropFolderLooks(styles: ItemStyles, ids: Iterable<string>): ItemStyles {
  const gone = new Set([...ids].map(folderLookKey))
  if (![...gone].some((k) => k in styles)) return styles
  return Object.fromEntries(Object.entries(styles).filter(([k]) => !gone.has(k)))
}

/** The theme's ink of a palette colour, for icons and text; nothing for other values. */
export const lookInk = (color: string | null | undefined): string | undefined =>
  color && (LOOK_COLORS as readonly string[]).includes(color) ? `var(--ml-label-${color}-ink)` : undefined

export const folderColor = (styles: ItemStyles, id: string): string | null => valueOf(styles, folderLookKey(id), 'color')

/** Recolours a folder; subfolders that all wore its old colour follow it. */
export function setFolderColor(styles: ItemStyles, id: string, folders: readonly FolderRecord[], color: string | null, now?: number): ItemStyles {
  const old = folderColor(styles, id)
  const below = descendantsOf(folders, id)
  const follow = old !== null && below.length > 0 && below.every((d) => folderColor(styles, d) === old)
  let out = setItemLook(styles, folderLookKey(id), { color }, undefined, now)
  if (follow) for (const d of below) out = setItemLook(out, folderLookKey(d), { color }, undefined, now)
  return out
}

/** Gives every descendant the colour, or only those that wear `onlyWith`. */
export function colorSubfolders(
  styles: ItemStyles,
  id: string,
  folders: readonly FolderRecord[],
  color: string | null,
  onlyWith?: string | null,
  now?: number,
): ItemStyles {
  let out = styles
  for (const d of descendantsOf(folders, id)) {
    if (onlyWith !== undefined && folderColor(styles, d) !== onlyWith) continue
    out = setItemLook(out, folderLookKey(d), { color }, undefined, now)
  }
  return out
}

export interface ColorContext {
  styles: ItemStyles
  tintNotes: boolean
  /** The tag the list is filtered by. */
  tagFilter?: string | null
  /** The folder the list shows, with its subtree. */
  folderFilter?: string | null
  folders: readonly FolderRecord[]
}

export interface ColorSource {
  color: string
  from: 'own' | 'tag' | 'folder'
  /** The tag or folder the colour came from. */
  key?: string
}

/** Where an item's colour comes from, or null for none. */
export function colorSource(item: { id: string; tags: readonly string[]; folderId?: string | null }, ctx: ColorContext): ColorSource | null {
  const own = valueOf(ctx.styles, itemLookKey(item.id), 'color')
  if (own === NO_COLOR) return null
  if (own) return { color: own, from: 'own' }
  if (!ctx.tintNotes) return null
  const tagColor = (tag: string) => valueOf(ctx.styles, tagLookKey(tag), 'color')
  if (ctx.tagFilter && item.tags.includes(ctx.tagFilter)) {
    const c = tagColor(ctx.tagFilter)
    if (c) return { color: c, from: 'tag', key: ctx.tagFilter }
  }
  if (ctx.folderFilter && item.folderId) {
    const c = folderColor(ctx.styles, ctx.folderFilter)
    if (c && (item.folderId === ctx.folderFilter || descendantsOf(ctx.folders, ctx.folderFilter).includes(item.folderId)))
      return { color: c, from: 'folder', key: ctx.folderFilter }
  }
  for (const tag of sortTags(item.tags)) {
    const c = tagColor(tag)
    if (c) return { color: c, from: 'tag', key: tag }
  }
  const c = item.folderId ? folderColor(ctx.styles, item.folderId) : null
  return c ? { color: c, from: 'folder', key: item.folderId! } : null
}

export type NoteColorStyle = 'background' | 'accent'

/** How a row shows its colour: an own colour always tints; an inherited one follows the style. */
export function itemTint(source: ColorSource | null, style: NoteColorStyle): { color: string; mode: NoteColorStyle } | null {
  if (!source) return null
  return { color: source.color, mode: source.from === 'own' ? 'background' : style }
}

/** CSS variables of a row's tint: the background, or only the icon for an inherited colour in the accent style. */
export function noteTintVars(tint: { color: string; mode: NoteColorStyle } | null): Record<string, string> {
  if (!tint || !(LOOK_COLORS as readonly string[]).includes(tint.color)) return {}
  const ink = `var(--ml-label-${tint.color}-ink)`
  return tint.mode === 'background' ? { '--ml-note-tint': `var(--ml-label-${tint.color}-tint)`, '--ml-note-ink': ink } : { '--ml-note-ink': ink }
}

export const NOTE_COLOR_MODES = ['background', 'accent', 'off'] as const
export type NoteColorMode = (typeof NOTE_COLOR_MODES)[number]

export const noteColorMode = (s: { tintNotes: boolean; noteColorStyle: NoteColorStyle }): NoteColorMode => (s.tintNotes ? s.noteColorStyle : 'off')

export function applyNoteColorMode<S extends { tintNotes: boolean; noteColorStyle: NoteColorStyle }>(s: S, mode: NoteColorMode): S {
  return mode === 'off' ? { ...s, tintNotes: false } : { ...s, tintNotes: true, noteColorStyle: mode }
}
