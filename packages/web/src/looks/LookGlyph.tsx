// An item's, folder's or tag's own icon in its look colour; the kind's default
// icon while the drawings load or when none is chosen. Lists read the looks of
// their rows through one context: the settings' looks, the note-colour choice and
// the tag or folder the list is filtered by.
import type { Icon } from '@phosphor-icons/react'
import { createContext, useCallback, useContext, useEffect, useState } from 'react'
import type { FolderRecord } from '@/store/folders'
import {
  type ItemStyles, type Look, type NoteColorStyle, colorSource, folderLookKey, itemLookKey, itemTint, lookInk, lookOf, noteTintVars,
  tagLookKey,
} from '@/store/itemLooks'

type Drawings = Readonly<Record<string, readonly string[]>>
let drawings: Drawings | null = null
let loading: Promise<Drawings> | null = null
const waiting = new Set<() => void>()

/** The icon drawings, loaded on first use. */
export function useLookIcons(): Drawings | null {
  const [, setLoaded] = useState(0)
  useEffect(() => {
    if (drawings) return
    const done = () => setLoaded((n) => n + 1)
    waiting.add(done)
    loading ??= import('./lookIcons').then((m) => {
      drawings = m.LOOK_ICONS
      for (const w of waiting) w()
      return drawings
    })
    return () => void waiting.delete(done)
  }, [])
  return drawings
}

export function LookIcon({ paths, size = 16 }: { paths: readonly string[]; size?: number }) {
  return (
    <svg viewBox="0 0 256 256" width={size} height={size} fill="currentColor" aria-hidden="true">
      {paths.map((d, i) => <path key={i} d={d} />)}
    </svg>
  )
}

export function LookGlyph({ look, fallback: Fallback, size = 16, weight }: { look: Look; fallback: Icon; size?: number; weight?: 'fill' | 'regular' }) {
  const icons = useLookIcons()
  // The stored id is outside input: only the drawings' own entries count, not an object's built-in names.
  const paths = look.icon && icons && Object.hasOwn(icons, look.icon) ? icons[look.icon] : undefined
  return (
    <span className="inline-flex shrink-0" style={{ color: lookInk(look.color) }}>
      {paths ? <LookIcon paths={paths} size={size} /> : <Fallback size={size} weight={weight} />}
    </span>
  )
}

export interface LookContextValue {
  styles: ItemStyles
  tintNotes: boolean
  noteColorStyle: NoteColorStyle
  /** The tag and the folder the list is filtered by. */
  filter: { tag?: string | null; folder?: string | null }
  folders: readonly FolderRecord[]
}

export const LookContext = createContext<LookContextValue | null>(null)

interface LookedItem {
  id: string
  tags: readonly string[]
  folderId?: string | null
}

export interface ItemLookParts {
  /** The item's own icon id. */
  icon: string | null
  tint: ReturnType<typeof itemTint>
  /** `--ml-note-tint` (a background) and `--ml-note-ink` (its icon), as the tint asks. */
  vars: Record<string, string>
}

const NO_LOOK: ItemLookParts = { icon: null, tint: null, vars: {} }

/** How an item shows in a list: its icon, and its own or inherited colour. */
export function lookParts(item: LookedItem, ctx: LookContextValue | null): ItemLookParts {
  if (!ctx) return NO_LOOK
  const source = colorSource(item, {
    styles: ctx.styles, tintNotes: ctx.tintNotes, tagFilter: ctx.filter.tag, folderFilter: ctx.filter.folder, folders: ctx.folders,
  })
  const tint = itemTint(source, ctx.noteColorStyle)
  return { icon: lookOf(ctx.styles, itemLookKey(item.id)).icon, tint, vars: noteTintVars(tint) }
}

export function useLookResolver(): (item: LookedItem) => ItemLookParts {
  const ctx = useContext(LookContext)
  return useCallback((item: LookedItem) => lookParts(item, ctx), [ctx])
}

export function useItemLook(item: LookedItem): ItemLookParts {
  return lookParts(item, useContext(LookContext))
}

export function FolderGlyph({ styles, id, fallback, size }: { styles: ItemStyles; id: string; fallback: Icon; size?: number }) {
  return <LookGlyph look={lookOf(styles, folderLookKey(id))} fallback={fallback} size={size} />
}

export function TagGlyph({ styles, tag, fallback, favorite = false, size }: { styles: ItemStyles; tag: string; fallback: Icon; favorite?: boolean; size?: number }) {
  return <LookGlyph look={lookOf(styles, tagLookKey(tag))} fallback={fallback} size={size} weight={favorite ? 'fill' : undefined} />
}

/** A small dot in a tag's colour, beside its name in rows; nothing for an uncoloured tag. */
export function TagDot({ tag }: { tag: string }) {
  const ctx = useContext(LookContext)
  const ink = ctx ? lookInk(lookOf(ctx.styles, tagLookKey(tag)).color) : undefined
  if (!ink) return null
  return <span data-tag-dot={tag} aria-hidden="true" className="inline-block size-1.5 shrink-0 rounded-full" style={{ background: ink }} />
}
