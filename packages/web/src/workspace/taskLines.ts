// Task lines: Markdown list lines with a check box, inside the body of any
// Markdown item. Found outside fenced code, counted, ticked, reordered,
// removed and appended here; the store variants write through the repository.
import i18next from 'i18next'
import { matchText } from '@/lib/textMatch'
import { isMarkdownItem, itemTitle, type ItemLike } from '@/ui/notesViewUtils'
import { patchNote, type NoteRecord } from '@/store/notesRepo'

const QUOTE_PREFIX = /^(?:>[ \t]?)*/
const TASK = /^([ \t]*)([-*+])([ \t]+)\[([ xX])\][ \t]?(.*)$/
const FENCE_OPEN = /^[ \t]*(`{3,}|~{3,})(.*)$/
const EMPTY_TASK = /^- \[ \](?: |&nbsp;|[ \t]*)*$/

export interface ParsedTask {
  /** Quote prefix as written (">", "> > "…). */
  quote: string
  indent: string
  bullet: string
  gap: string
  done: boolean
  /** The text as written. */
  raw: string
}

export interface TaskEntry {
  itemId: string
  title: string
  line: number
  text: string
  done: boolean
  editedAt: string
}

export const splitLines = (body: string): string[] => body.split(/\r?\n/)

/** A task line's parts, ignoring the code mask. */
export function parseTaskLine(line: string): ParsedTask | null {
  const quote = QUOTE_PREFIX.exec(line)![0]
  const m = TASK.exec(line.slice(quote.length))
  if (!m) return null
  return { quote, indent: m[1], bullet: m[2], gap: m[3], done: m[4] !== ' ', raw: m[5] }
}

export const taskText = (raw: string): string => raw.replaceAll('&nbsp;', ' ').trim()

/** Per line: true when it may be a task line (not a fence line nor inside fenced code). */
export function codeMask(lines: readonly string[]): boolean[] {
  const mask: boolean[] = []
  let open: { ch: string; len: number } | null = null
  for (const line of lines) {
    const rest = line.slice(QUOTE_PREFIX.exec(line)![0].length)
    if (open) {
      const close = /^[ \t]*(`{3,}|~{3,})[ \t]*$/.exec(rest)
      if (close && close[1][0] === open.ch && close[1].length >= open.len) open = null
      mask.push(false)
      continue
    }
    const m = FENCE_OPEN.exec(rest)
    if (m && !(m[1][0] === '`' && m[2].includes('`'))) {
      open = { ch: m[1][0], len: m[1].length }
      mask.push(false)
      continue
    }
    mask.push(true)
  }
  return mask
}

function taskAt(lines: readonly string[], mask: readonly boolean[], i: number): ParsedTask | null {
  return mask[i] ? parseTaskLine(lines[i]) : null
}

// ---------------------------------------------------------------------------
// Reading

const entryCache = new WeakMap<object, { key: string; entries: TaskEntry[] }>()

type TaskItem = ItemLike & { id: string; editedAt?: string }

function entriesOf(item: TaskItem): TaskEntry[] {
  const editedAt = item.editedAt ?? item.updatedAt
  const key = JSON.stringify([item.body, item.title, editedAt, i18next.language])
  const cached = entryCache.get(item)
  if (cached?.key === key) return cached.entries
  const entries: TaskEntry[] = []
  if (item.body) {
    const lines = splitLines(item.body)
    const mask = codeMask(lines)
    const title = itemTitle(item)
    lines.forEach((_, i) => {
      const t = taskAt(lines, mask, i)
      if (t) entries.push({ itemId: item.id, title, line: i, text: taskText(t.raw), done: t.done, editedAt })
    })
  }
  entryCache.set(item, { key, entries })
  return entries
}

/** Every task entry of the items, in item order then line order. */
export function tasksOfItems(items: readonly TaskItem[]): TaskEntry[] {
  return items.flatMap(entriesOf)
}

export function taskProgress(body: string): { done: number; total: number } {
  const lines = splitLines(body)
  const mask = codeMask(lines)
  let done = 0
  let total = 0
  lines.forEach((_, i) => {
    const t = taskAt(lines, mask, i)
    if (!t) return
    total++
    if (t.done) done++
  })
  return { done, total }
}

/** The entry of the fresh body with the same text and state, nearest to the old line. */
export function findTaskAgain(entry: TaskEntry, fresh: TaskItem): TaskEntry | undefined {
  let best: TaskEntry | undefined
  for (const e of entriesOf(fresh)) {
    if (e.text !== entry.text || e.done !== entry.done) continue
    if (!best || Math.abs(e.line - entry.line) < Math.abs(best.line - entry.line)) best = e
  }
  return best
}

// ---------------------------------------------------------------------------
// Sibling groups

interface Member {
  /** Index of the head line in the whole body. */
  head: number
  done: boolean
  lines: string[]
}

/** Reorders or filters one group's members; the separators before each position are given too. */
type GroupVisit = (members: Member[], separators: string[][]) => { members: Member[]; separators: string[][] }

const isBlank = (line: string) => line.trim() === ''
const indentOf = (line: string) => /^[ \t]*/.exec(line)![0].length

function mapGroups(lines: readonly string[], mask: readonly boolean[], base: number, visit: GroupVisit): string[] {
  const out: string[] = []
  let i = 0
  while (i < lines.length) {
    if (lines[i].startsWith('>')) {
      let end = i
      while (end < lines.length && lines[end].startsWith('>')) end++
      const block = lines.slice(i, end)
      const inner = block.map((l) => l.replace(/^>[ \t]?/, ''))
      const mapped = mapGroups(inner, mask.slice(i, end), base + i, visit)
      const same = mapped.length === inner.length && mapped.every((l, k) => l === inner[k])
      out.push(...(same ? block : mapped.map((l) => (l === '' ? '>' : `> ${l}`))))
      i = end
      continue
    }
    const head = taskAt(lines, mask, i)
    if (!head || head.quote) {
      out.push(lines[i])
      i++
      continue
    }
    // A group of siblings at this indentation.
    const indent = head.indent.length
    const isSibling = (k: number) => {
      const t = taskAt(lines, mask, k)
      return !!t && !t.quote && t.indent.length === indent
    }
    const members: Member[] = []
    const separators: string[][] = []
    let k = i
    for (;;) {
      const start = k
      k++
      let separator: string[] = []
      let next = false
      while (k < lines.length) {
        if (isBlank(lines[k])) {
          let after = k
          while (after < lines.length && isBlank(lines[after])) after++
          if (after < lines.length && indentOf(lines[after]) > indent && !isSibling(after)) {
            k = after
            continue
          }
          if (after < lines.length && isSibling(after)) {
            separator = lines.slice(k, after)
            k = after
            next = true
          }
          break
        }
        if (indentOf(lines[k]) > indent) {
          k++
          continue
        }
        next = isSibling(k)
        break
      }
      const end = next ? k - separator.length : k
      const body = mapGroups(lines.slice(start + 1, end), mask.slice(start + 1, end), base + start + 1, visit)
      members.push({ head: base + start, done: taskAt(lines, mask, start)!.done, lines: [lines[start], ...body] })
      separators.push(separator)
      if (!next) break
    }
    const result = visit(members, separators)
    result.members.forEach((m, n) => {
      out.push(...m.lines)
      if (n < result.members.length - 1) out.push(...result.separators[n])
    })
    i = k
  }
  return out
}

/** The body with every sibling group passed through the visit; the same text when nothing changed. */
function transformGroups(body: string, visit: GroupVisit): string {
  const lines = splitLines(body)
  return mapGroups(lines, codeMask(lines), 0, visit).join('\n')
}

const keepSeparators = (members: Member[], separators: string[][]) => ({ members, separators })

function stableOpenFirst(members: Member[], separators: string[][]) {
  return keepSeparators([...members.filter((m) => !m.done), ...members.filter((m) => m.done)], separators)
}

// ---------------------------------------------------------------------------
// Editing a body

/**
 * The body with one task line ticked or cleared; null when that line is not a
 * task line, lies in code, or no longer holds the expected text.
 */
export function toggleTask(body: string, line: number, done: boolean, expectedText: string, sink = false): string | null {
  const lines = splitLines(body)
  const mask = codeMask(lines)
  const t = line >= 0 && line < lines.length ? taskAt(lines, mask, line) : null
  if (!t || taskText(t.raw) !== expectedText) return null
  lines[line] = `${t.quote}${t.indent}${t.bullet}${t.gap}[${done ? 'x' : ' '}] ${t.raw}`.trimEnd()
  const toggled = lines.join('\n')
  if (!sink) return toggled
  return transformGroups(toggled, (members, separators) => {
    const at = members.findIndex((m) => m.head === line)
    if (at < 0) return keepSeparators(members, separators)
    const others = members.filter((_, n) => n !== at)
    let lastOpen = -1
    others.forEach((m, n) => {
      if (!m.done) lastOpen = n
    })
    others.splice(lastOpen + 1, 0, members[at])
    return keepSeparators(others, separators)
  })
}

export function uncheckAllTasks(body: string): string {
  const lines = splitLines(body)
  const mask = codeMask(lines)
  return lines
    .map((l, i) => {
      const t = taskAt(lines, mask, i)
      return t?.done ? `${t.quote}${t.indent}${t.bullet}${t.gap}[ ]${l.slice(l.indexOf(']', t.quote.length) + 1)}` : l
    })
    .join('\n')
}

/** The body without done members; a removed member's separator stays for the member after it. */
export function deleteDoneTasks(body: string): string {
  return transformGroups(body, (members, separators) => {
    const kept: Member[] = []
    const seps: string[][] = []
    members.forEach((m, n) => {
      if (!m.done) {
        kept.push(m)
        seps.push(separators[n])
      } else if (kept.length > 0) {
        // The gap after the removed member now follows the kept one before it.
        seps[seps.length - 1] = separators[n].length ? separators[n] : seps[seps.length - 1]
      }
    })
    return { members: kept, separators: seps }
  })
}

/** How many task lines deleting the done members removes, nested ones included. */
export function doneTaskLinesToDelete(body: string): number {
  return taskProgress(body).total - taskProgress(deleteDoneTasks(body)).total
}

export const sortTasksByStatus = (body: string): string => transformGroups(body, stableOpenFirst)

export function canUncheckAll(body: string): boolean {
  const { done, total } = taskProgress(body)
  return total > 1 && done > 0
}

export const canDeleteDone = (body: string): boolean => taskProgress(body).done > 0

export function canSortByStatus(body: string): boolean {
  let found = false
  transformGroups(body, (members, separators) => {
    if (members.some((m, n) => m.done && members.slice(n + 1).some((o) => !o.done))) found = true
    return keepSeparators(members, separators)
  })
  return found
}

/** The body with a new open task appended; an empty text changes nothing. */
export function appendTask(body: string, text: string): string {
  const task = text.trim()
  if (!task) return body
  const line = `- [ ] ${task}`
  if (!body) return line
  // The editor's empty last paragraph ("&nbsp;", room to type after a list) stays last: the task
  // joins the list above it instead of starting a list of its own below it.
  const lines = splitLines(body)
  let cut = lines.length
  while (cut > 0 && (lines[cut - 1] === '&nbsp;' || isBlank(lines[cut - 1]))) cut--
  if (cut > 0 && lines.slice(cut).includes('&nbsp;')) return `${appendTask(lines.slice(0, cut).join('\n'), task).trimEnd()}\n${lines.slice(cut).join('\n')}`.trimEnd()
  const trimmed = body.trimEnd()
  const last = splitLines(trimmed).at(-1) ?? ''
  return parseTaskLine(last) ? `${trimmed}\n${line}\n` : `${trimmed}\n\n${line}\n`
}

/** Escapes a text so that Markdown shows it as written. */
export function escapeMarkdownText(text: string): string {
  let out = text
    .replace(/[\\`*[\]<~$|]/g, '\\$&')
    .replace(/==/g, '=\\=')
    .replace(/&(?=#?\w+;)/g, '&amp;')
    .replace(/_/g, (u, at: number, s: string) => (/[\p{L}\p{N}]/u.test(s[at - 1] ?? '') && /[\p{L}\p{N}]/u.test(s[at + 1] ?? '') ? u : '\\_'))
  const listNumber = /^(\d+)([.)])(?=\s|$)/.exec(out)
  if (listNumber) out = `${listNumber[1]}\\${out.slice(listNumber[1].length)}`
  else if (/^(?:#{1,6}(?:\s|$)|>|[-+](?:\s|$)|-{2,}\s*$)/.test(out)) out = `\\${out}`
  return out
}

/** Texts appended as open tasks, or as one paragraph (the quick switcher's append mode). */
export function appendItems(body: string, texts: readonly string[], asTasks: boolean): string {
  const items = texts.map((t) => escapeMarkdownText(t.trim())).filter(Boolean)
  if (items.length === 0) return body
  const lines = splitLines(body)
  let cut = lines.length
  while (cut > 0 && (lines[cut - 1] === '&nbsp;' || isBlank(lines[cut - 1]))) cut--
  const hasTail = lines.slice(cut).includes('&nbsp;')
  const tail = hasTail ? lines.slice(cut) : []
  let rest = hasTail ? lines.slice(0, cut).join('\n') : body
  if (asTasks) {
    let from = 0
    if (EMPTY_TASK.test(rest.trim()) && !rest.trim().includes('\n')) {
      rest = `- [ ] ${items[0]}\n`
      from = 1
    }
    for (const item of items.slice(from)) rest = appendTask(rest, item)
  } else {
    const paragraph = items.join(' ')
    rest = rest.trim() ? `${rest.trimEnd()}\n\n${paragraph}` : paragraph
  }
  if (hasTail) return `${rest.trimEnd()}\n${tail.join('\n')}`.trimEnd()
  return rest.endsWith('\n') ? rest : `${rest}\n`
}

// ---------------------------------------------------------------------------
// Store variants

export interface TaskWriteOptions {
  /** PIN-protected and not unlocked in this page. */
  lockedAway?: (row: NoteRecord) => boolean
}

const editable = (row: NoteRecord, options: TaskWriteOptions) =>
  row.deleted === 0 && row.locked !== 1 && !(row.pinProtected === 1 && options.lockedAway?.(row))

/** Ticks or clears a line of the stored body; the new body, or null when refused. */
export async function toggleTaskInStore(
  id: string,
  line: number,
  done: boolean,
  expectedText: string,
  options: TaskWriteOptions & { sink?: boolean } = {},
): Promise<string | null> {
  let next: string | null = null
  await patchNote(id, (row) => {
    if (!editable(row, options)) return null
    next = toggleTask(row.body, line, done, expectedText, options.sink)
    return next === null || next === row.body ? null : { body: next }
  })
  return next
}

/**
 * Applies a body transformation to the stored item only while its body is still
 * the one the caller holds; a transformation that changes nothing writes nothing.
 */
async function transformInStore(id: string, heldBody: string, change: (body: string) => string, options: TaskWriteOptions): Promise<string | null> {
  const written = await patchNote(id, (row) => {
    if (!editable(row, options) || row.body !== heldBody) return null
    const body = change(row.body)
    return body === row.body ? null : { body }
  })
  return typeof written?.body === 'string' ? written.body : null
}

export const uncheckAllInStore = (id: string, heldBody: string, options: TaskWriteOptions = {}) =>
  transformInStore(id, heldBody, uncheckAllTasks, options)
export const deleteDoneInStore = (id: string, heldBody: string, options: TaskWriteOptions = {}) =>
  transformInStore(id, heldBody, deleteDoneTasks, options)
export const sortByStatusInStore = (id: string, heldBody: string, options: TaskWriteOptions = {}) =>
  transformInStore(id, heldBody, sortTasksByStatus, options)

// ---------------------------------------------------------------------------
// The tasks view's list

export interface TaskListPrefs {
  showNoteTasks: boolean
  showLocked: boolean
  showProtected: boolean
}

type ListItem = TaskItem & { pinProtected?: 0 | 1 }

/** The task lists the tasks view shows, sorted by the list order. */
export function tasksViewItems<T extends ListItem>(
  items: readonly T[],
  tasks: readonly TaskEntry[],
  search: string,
  prefs: TaskListPrefs,
  options: { isLockedAway: (item: T) => boolean; compare: (a: T, b: T) => number },
): T[] {
  const withTasks = new Set(tasks.map((t) => t.itemId))
  const query = search.trim()
  return items
    .filter((item) => !item.deleted && !item.trashed && !item.archived && isMarkdownItem(item))
    .filter((item) => withTasks.has(item.id) || item.type === 'task')
    .filter((item) => prefs.showNoteTasks || item.type === 'task')
    .filter((item) => prefs.showLocked || item.locked !== 1)
    .filter((item) => prefs.showProtected || item.pinProtected !== 1)
    .filter((item) => !query || !!matchText(item.title, query) || (!options.isLockedAway(item) && !!matchText(item.body, query)))
    .sort(options.compare)
}
