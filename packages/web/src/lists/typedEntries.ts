// What the typed panes list besides items: the file entries of items (pictures
// and attachments), the links found in other items, the bookmark quick add and
// the quick tasks list.
import i18next from 'i18next'
import type { NoteRecord } from '@/store/notesRepo'
import { bookmarksByUrl, canonicalUrl, duplicateBookmark, normalizeBookmarkUrl } from '@/store/bodies/linkBody'
import { cleanFileName } from '@/store/bodies/vaultBody'
import { LINK_SCAN, scanLinks } from '@/lib/linkScan'
import { editTime, parseSizeText } from '@/workspace/listOrder'
import { typeOf } from '@/ui/notesViewUtils'

// ---------------------------------------------------------------------------
// File entries

export interface FileEntry {
  uuid: string
  kind: 'image' | 'attachment'
  name: string
  label: string
  mime: string
  size: number
  sizeLabel: string
  noteId: string
  noteTitle: string
  editedAt: string
  createdAt: string
  standalone: boolean
  starred: boolean
  locked: boolean
  pinProtected: boolean
  tags: string[]
  folderId: string | null
}

const PICTURE = /ml:img\/([0-9a-f-]{36})/g
const ATTACHMENT = /\[([^|\]\n]*)\|([^|\]\n]*)\|([^\]\n]*)\]\(ml:file\/([0-9a-f-]{36})\)/g

/**
 * The pictures and attachments of the items, newest item first. An item locked
 * away in this page is one entry named after it, without type or size.
 */
export function fileItemsOf(items: readonly NoteRecord[], isLockedAway: (n: NoteRecord) => boolean = () => false): FileEntry[] {
  const sorted = [...items].sort((a, b) => (editTime(a) < editTime(b) ? 1 : editTime(a) > editTime(b) ? -1 : 0))
  const out: FileEntry[] = []
  for (const n of sorted) {
    if (!n.body) continue
    const title = n.title.trim()
    const noteTitle = title || i18next.t('common:state.untitled')
    const common = {
      noteId: n.id, noteTitle, editedAt: editTime(n), createdAt: n.createdAt, standalone: typeOf(n) === 'file', starred: n.starred === 1,
      locked: n.locked === 1, pinProtected: n.pinProtected === 1, tags: n.tags, folderId: n.folderId,
    }
    if (n.pinProtected === 1 && isLockedAway(n)) {
      out.push({ ...common, uuid: n.id, kind: 'attachment', name: noteTitle, label: noteTitle, mime: '', size: 0, sizeLabel: '' })
      continue
    }
    const pictures = [...n.body.matchAll(PICTURE)].map((m) => m[1])
    // Only a body that holds a reference's end is scanned: the scan is quadratic in a long run of "[".
    const attachments = n.body.includes('](ml:file/') ? [...n.body.matchAll(ATTACHMENT)] : []
    pictures.forEach((uuid, i) => {
      const name = i === 0 ? `${i18next.t('shell:fileTypes.image')}, ${noteTitle}` : `${i18next.t('shell:fileTypes.image')} ${i + 1}, ${noteTitle}`
      out.push({ ...common, uuid, kind: 'image', name, label: name, mime: 'image/*', size: 0, sizeLabel: '' })
    })
    const single = common.standalone && attachments.length === 1 && pictures.length === 0 && !!title
    for (const m of attachments) {
      const name = cleanFileName(m[1]) || i18next.t('shell:fileTypes.attachment')
      out.push({
        ...common, uuid: m[4], kind: 'attachment', name, label: single ? title : name, mime: m[3].trim() || 'application/octet-stream',
        size: parseSizeText(m[2]), sizeLabel: m[2].trim(),
      })
    }
  }
  return out
}

export type FileKind = 'all' | 'image' | 'audio' | 'document'

export function fileKindOf(e: Pick<FileEntry, 'kind' | 'mime'>): Exclude<FileKind, 'all'> {
  if (e.kind === 'image' || e.mime.startsWith('image/')) return 'image'
  if (e.mime.startsWith('audio/')) return 'audio'
  return 'document'
}

export const fileEntryKey = (e: Pick<FileEntry, 'noteId' | 'uuid'>) => `${e.noteId}:${e.uuid}`

/** A picture whose card shows it: not of an item locked away (whose one entry has no type). */
export const showsThumbnail = (e: Pick<FileEntry, 'kind' | 'mime'>): boolean => !!e.mime && fileKindOf(e) === 'image'

/**
 * The short type on a file item's card: its extension of at most 5 letters, else the MIME
 * subtype of at most 10 letters other than "octet-stream"; null when neither (the card says "file").
 */
export function fileTypeTag(e: Pick<FileEntry, 'name' | 'mime'>): string | null {
  const ext = /\.([\p{L}\p{N}]{1,5})$/u.exec(e.name)?.[1]
  if (ext) return ext.toUpperCase()
  const sub = /^[^/]+\/([\w.+-]+)$/.exec(e.mime)?.[1]
  return sub && sub !== 'octet-stream' && sub.length <= 10 ? sub.toUpperCase() : null
}

// ---------------------------------------------------------------------------
// Links in other items

export interface FoundLink {
  url: string
  text: string
  noteId: string
}

const NOT_SCANNED = new Set(['link', 'file', 'login', 'card', 'ssh-key'])
const BARE = /(?:^|(?<=[\s<]))https?:\/\/[^\s)\]}>"']+/g
const TRAILING = /[.,;:!?]+$/

/** The http(s) links of one body: Markdown links with their text, then bare addresses; one per address. */
export function linksInBody(body: string): { url: string; text: string }[] {
  if (!body.includes('http')) return []
  const seen = new Set<string>()
  const out: { url: string; text: string }[] = []
  const add = (url: string, text: string) => {
    if (seen.has(url)) return
    seen.add(url)
    out.push({ url, text })
  }
  const covered: [number, number][] = []
  for (const m of scanLinks(body, LINK_SCAN.httpLinks)) {
    covered.push([m.start, m.end])
    add(m.target, m.text.trim())
  }
  for (const m of body.matchAll(BARE)) {
    if (covered.some(([s, e]) => m.index >= s && m.index < e)) continue
    const url = m[0].replace(TRAILING, '')
    if (/^https?:\/\/./.test(url)) add(url, '')
  }
  return out
}

/** The links of other items (not links, files or vault items, nor PIN-protected ones); one per canonical address, bookmarked ones left out. */
export function linksInItems(items: readonly NoteRecord[], bookmarks: readonly NoteRecord[]): FoundLink[] {
  const saved = bookmarksByUrl(bookmarks)
  const seen = new Set<string>()
  const out: FoundLink[] = []
  for (const n of items) {
    if (NOT_SCANNED.has(typeOf(n)) || n.pinProtected === 1) continue
    for (const l of linksInBody(n.body)) {
      const key = canonicalUrl(l.url)
      if (seen.has(key) || saved.has(key)) continue
      seen.add(key)
      out.push({ ...l, noteId: n.id })
    }
  }
  return out
}

// ---------------------------------------------------------------------------
// Bookmark quick add

export type QuickAdd = { ok: true; url: string } | { ok: false; mark: 'invalid' | 'duplicate' | null }

/** What the quick-add field does with its text: a new address, or a mark and nothing created. */
export function quickAddBookmark(text: string, items: readonly NoteRecord[]): QuickAdd {
  if (!text.trim()) return { ok: false, mark: null }
  const url = normalizeBookmarkUrl(text)
  if (!url) return { ok: false, mark: 'invalid' }
  if (duplicateBookmark(bookmarksByUrl(items), url, '')) return { ok: false, mark: 'duplicate' }
  return { ok: true, url }
}

/** The per-file upload limit in MB: larger for an account whose storage limit is above the standard 500 MB. */
export const perFileLimitMb = (storageLimitBytes: number | undefined): number => ((storageLimitBytes ?? 0) > 500_000_000 ? 100 : 50)
