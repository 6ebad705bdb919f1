// Shortcut links to an item from outside the application: the web link on the
// application's origin ("/note#<id>") and the app link ("marrowleaf://note/<id>"),
// each optionally pointing at a heading. A web link opened before the workspace
// exists is kept for the tab as the pending start-up link, and the address is
// put back to "/", so the workspace can open the item once its notes are read.
import { APP_ORIGIN, isDemo, isSiteHost } from '@/lib/demo'
import { isUuid } from '@/lib/uuid'
import { isDesktop } from '@/native/bridge'

export const NOTE_PATH = '/note'
export const PENDING_SHORTCUT_KEY = 'marrowleaf.shortcut.pending'
/** A pending start-up link is acted on for this long. */
export const PENDING_SHORTCUT_MAX_AGE_MS = 1_800_000

export interface NoteRef {
  /** The item id, in lower case. */
  id: string
  heading?: string
}

export interface PendingShortcut extends NoteRef {
  /** When the link was opened (epoch ms). */
  at: number
}

// "h-" and 8 hex digits; a repeated heading adds "-2" to "-99" (no "-0", "-1", "-100", no leading zero).
const HEADING_ID = /^h-[0-9a-f]{8}(?:-(?:[2-9]|[1-9][0-9]))?$/

export function isItemId(text: string): boolean {
  return isUuid(text)
}

export function isHeadingId(text: string): boolean {
  return HEADING_ID.test(text)
}

/** An item id, optionally followed by "/" and a heading id; anything else is no reference. */
export function parseNoteRef(text: string): NoteRef | null {
  const parts = text.split('/')
  if (parts.length > 2 || !isItemId(parts[0])) return null
  const id = parts[0].toLowerCase()
  if (parts.length === 1) return { id }
  return isHeadingId(parts[1]) ? { id, heading: parts[1] } : null
}

function originOf(address: string): string | null {
  try {
    return new URL(address).origin
  } catch {
    return null
  }
}

const pageOrigin = () => (typeof location === 'undefined' ? null : location.origin)

/**
 * The reference a shortcut link points at, or null. App links must be exactly
 * "marrowleaf://note/<ref>" (no port, query or fragment); web links must be on
 * the application's origin or this page's own, with the path exactly "/note" and
 * the reference as the fragment.
 */
export function parseNoteLink(text: string, ownOrigin: string | null = pageOrigin()): NoteRef | null {
  let url: URL
  try {
    url = new URL(text)
  } catch {
    return null
  }
  if (url.username || url.password) return null
  if (url.protocol === 'marrowleaf:') {
    // The authority is exactly "note": no user, no port (not even an empty one).
    if (!/^marrowleaf:\/\/note\//i.test(text) || text.includes('?') || text.includes('#')) return null
    return parseNoteRef(url.pathname.replace(/^\//, ''))
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null
  if (url.origin !== originOf(APP_ORIGIN) && url.origin !== ownOrigin) return null
  if (url.pathname !== NOTE_PATH) return null
  return parseNoteRef(url.hash.replace(/^#/, ''))
}

const openedWithDemoQuery = () =>
  typeof location !== 'undefined' && new URLSearchParams(location.search).get('demo') === '1'
const openedInDemo = openedWithDemoQuery()

const refText = (ref: NoteRef) => ref.id + (ref.heading ? `/${ref.heading}` : '')

/** The web link of an item: on the application's origin in the desktop application and on the website. */
export function noteWebLink(ref: NoteRef): string {
  const origin = isDesktop() || isSiteHost() ? originOf(APP_ORIGIN) ?? APP_ORIGIN : location.origin
  const demo = isDemo() && openedInDemo ? '?demo=1' : ''
  return `${origin}${NOTE_PATH}${demo}#${refText(ref)}`
}

export function noteAppLink(ref: NoteRef): string {
  return `marrowleaf://note/${refText(ref)}`
}

function session(): Storage | null {
  try {
    return sessionStorage
  } catch {
    return null
  }
}

/**
 * At page start on "/note": keeps the link of the address as the pending
 * start-up link (when it is one) and replaces the address with "/" (keeping
 * "?demo=1"). Answers whether a link was kept.
 */
export function captureStartupLink(now = Date.now()): boolean {
  if (location.pathname !== NOTE_PATH) return false
  const ref = parseNoteLink(location.href)
  let kept = false
  if (ref) {
    const pending: PendingShortcut = { ...ref, at: now }
    try {
      session()?.setItem(PENDING_SHORTCUT_KEY, JSON.stringify(pending))
      kept = true
    } catch {
      /* storage refused: the link is lost, the page still opens */
    }
  }
  history.replaceState(history.state, '', openedWithDemoQuery() ? '/?demo=1' : '/')
  return kept
}

/** The pending start-up link while it is younger than 30 minutes and names a valid item. */
export function pendingLink(now = Date.now()): PendingShortcut | null {
  let raw: string | null = null
  try {
    raw = session()?.getItem(PENDING_SHORTCUT_KEY) ?? null
  } catch {
    return null
  }
  if (raw === null) return null
  let rec: unknown
  try {
    rec = JSON.parse(raw)
  } catch {
    return null
  }
  if (!rec || typeof rec !== 'object') return null
  const { id, heading, at } = rec as Record<string, unknown>
  if (typeof id !== 'string' || !isItemId(id)) return null
  if (typeof at !== 'number' || !Number.isFinite(at)) return null
  const age = now - at
  if (age < 0 || age >= PENDING_SHORTCUT_MAX_AGE_MS) return null
  const out: PendingShortcut = { id: id.toLowerCase(), at }
  if (typeof heading === 'string' && isHeadingId(heading)) out.heading = heading
  return out
}

/** The pending start-up link (as `pendingLink`), removed from storage. */
export function takePendingLink(now = Date.now()): PendingShortcut | null {
  const link = pendingLink(now)
  try {
    session()?.removeItem(PENDING_SHORTCUT_KEY)
  } catch {
    /* storage refused */
  }
  return link
}

const FNV_OFFSET = 2_166_136_261
const FNV_PRIME = 16_777_619

function fnv1a(text: string): number {
  let hash = FNV_OFFSET
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte
    hash = Math.imul(hash, FNV_PRIME) >>> 0
  }
  return hash >>> 0
}

/**
 * The ids of a note's headings in document order: "h-" and the hash of the
 * title in lower case, a line feed and the heading's text; repeats of an id get
 * "-2", "-3", …
 */
export function headingIds(title: string, headings: readonly string[]): string[] {
  const seen = new Map<string, number>()
  const lower = title.toLowerCase()
  return headings.map((text) => {
    const id = 'h-' + fnv1a(`${lower}\n${text}`).toString(16).padStart(8, '0')
    const n = (seen.get(id) ?? 0) + 1
    seen.set(id, n)
    return n === 1 ? id : `${id}-${n}`
  })
}
