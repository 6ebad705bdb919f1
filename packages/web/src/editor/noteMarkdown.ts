// A note as a Markdown file: front matter (title, dates, tags, folder and, in
// the full form of backups, the item's flags) and then the body.
import type { NoteRecord } from '@/store/db'

export type MarkdownNote = Pick<NoteRecord, 'title' | 'body' | 'createdAt' | 'updatedAt'> &
  Partial<Pick<NoteRecord, 'id' | 'editedAt' | 'tags' | 'type' | 'starred' | 'trashed' | 'locked' | 'pinProtected' | 'archived' | 'folderId' | 'trackers'>>

/** Backslashes and double quotes escaped, for a value inside double quotes. */
function quoted(text: string): string {
  return `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`
}

/** The title on one line: lines trimmed, empty ones dropped, joined by a space. */
function oneLine(title: string): string {
  return title
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean)
    .join(' ')
}

// A YAML reader would take these for something else than plain text.
const NEEDS_QUOTES = /^(?:["'[{#\-?:!&*|>%@`]|(?:true|false)$|-?\d+(?:\.\d+)?$)|: | #/

/** The folder path from the top: each name with "\" and "/" escaped, joined by "/". */
export function folderPathText(names: readonly string[]): string {
  const path = names.map((n) => n.replace(/[\\/]/g, '\\$&')).join('/')
  return NEEDS_QUOTES.test(path) ? `"${path.replace(/"/g, '\\"')}"` : path
}

const flag = (v: unknown) => (v === 1 || v === true ? 'true' : 'false')

export function noteToMarkdown(note: MarkdownNote, full = false, folderPath: readonly string[] = []): string {
  const lines = ['---', `title: ${quoted(oneLine(note.title))}`, `created: ${note.createdAt}`, `updated: ${note.editedAt || note.updatedAt}`]
  if (note.tags?.length) lines.push(`tags: [${note.tags.join(', ')}]`)
  if (folderPath.length) lines.push(`folder: ${folderPathText(folderPath)}`)
  const type = note.type || 'note'
  const hasTrackers = !!note.trackers && Object.keys(note.trackers).length > 0
  if (full) {
    lines.push(`id: ${note.id}`, `type: ${type}`, `starred: ${flag(note.starred)}`, `trashed: ${flag(note.trashed)}`)
    lines.push(`locked: ${flag(note.locked)}`, `pinProtected: ${flag(note.pinProtected)}`)
    if (note.archived === 1) lines.push('archived: true')
    if (note.folderId) lines.push(`folderId: ${note.folderId}`)
  } else if (type === 'journal' || type === 'task' || type === 'event') lines.push(`type: ${type}`)
  else if (type === 'note' && hasTrackers) lines.push('type: note')
  if (hasTrackers && (full || type !== 'login')) lines.push(`trackers: ${JSON.stringify(note.trackers)}`)
  lines.push('---', '', note.body)
  return lines.join('\n') + '\n'
}

/** Reads a quoted value back: "\\" is a backslash (new form), "\"" a double quote (old and new form). */
export function unescapeQuotes(text: string): string {
  return text.replace(/\\(["\\])/g, '$1')
}

/** Removes leading and trailing line ends (LF or CR LF), not other white space. */
export function trimBlankLines(text: string): string {
  return text.replace(/^(?:\r?\n)+/, '').replace(/(?:\r?\n)+$/, '')
}
