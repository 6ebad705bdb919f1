// What the quick switcher shows for its input: the mode its prefix picks and the rows of each
// group, in order and within their limits. The dialog only draws them.
import { isDelimiterRow, tableCells } from '@/editor/tableDelimiterRow'
import { segmentsOf } from '@/lib/segments'
import { type TextMatch, foldForMatch, textMatcher } from '@/lib/textMatch'
import { plainText } from '@/lib/plainText'
import type { QuickAddParse } from './quickAddParse'

export type SwitcherMode = 'jump' | 'command' | 'tag' | 'create'

export interface SwitcherOptions {
  /** Tag filters are offered: "#" picks the tag mode. */
  tags: boolean
}

/** The mode an input asks for and the text left after its prefix: "+" or a first word "add" creates. */
export function switcherMode(input: string, options: SwitcherOptions & { addWords?: readonly string[] }): { mode: SwitcherMode; text: string } {
  if (input.startsWith('+')) return { mode: 'create', text: input.slice(1).trim() }
  const word = /^(\S+)\s+([\s\S]*)$/.exec(input)
  const addWords = new Set(['add', ...(options.addWords ?? [])].map((w) => foldForMatch(w)))
  if (word && addWords.has(foldForMatch(word[1]))) return { mode: 'create', text: word[2].trim() }
  if (input.startsWith('>')) return { mode: 'command', text: input.slice(1).trim() }
  if (options.tags && input.startsWith('#')) return { mode: 'tag', text: input.slice(1).trim() }
  return { mode: 'jump', text: input.trim() }
}

const OPEN_QUOTES = new Map([['"', '"'], ['“', '”'], ['„', '“'], ['«', '»'], ['‹', '›']])

/** Where each character sits: inside a quoted part or not (a quote runs to its closing mark). */
function quotedMask(text: string): boolean[] {
  const mask: boolean[] = []
  let close: string | null = null
  for (const ch of text) {
    if (close) {
      mask.push(true)
      if (ch === close) close = null
    } else if (OPEN_QUOTES.has(ch)) {
      close = OPEN_QUOTES.get(ch)!
      mask.push(true)
    } else mask.push(false)
  }
  return mask
}

const COMMAS = new Set([',', '،', '、', '，'])
const QUOTE_MARKS = /["“”„«»‹›]/g

/** What to add, split at commas outside quotes; the quotes go, white space collapses, empty parts drop. */
export function appendItemsOf(text: string): string[] {
  const chars = [...text]
  const mask = quotedMask(text)
  const parts: string[] = []
  let current = ''
  chars.forEach((ch, i) => {
    if (!mask[i] && COMMAS.has(ch)) {
      parts.push(current)
      current = ''
    } else current += ch
  })
  parts.push(current)
  return parts.map((p) => p.replace(QUOTE_MARKS, '').replace(/\s+/g, ' ').trim()).filter(Boolean)
}

/** The append syntax: the last ">>" outside quotes splits what to add (not empty) from the target. */
export function appendSplit(text: string): { items: string[]; target: string } | null {
  const chars = [...text]
  const mask = quotedMask(text)
  for (let i = chars.length - 2; i >= 0; i--) {
    if (chars[i] !== '>' || chars[i + 1] !== '>' || mask[i] || mask[i + 1]) continue
    const items = appendItemsOf(chars.slice(0, i).join(''))
    return items.length ? { items, target: chars.slice(i + 2).join('').trim() } : null
  }
  return null
}

/** A list or note that text can be added to, and why not when it cannot. */
export interface AppendCandidate {
  id: string
  title: string
  kind: 'task' | 'note' | 'journal'
  blocked: 'trash' | 'pin' | 'readOnly' | 'board' | 'archived' | null
  /** Today's journal entry. */
  today?: boolean
}

export const CREATE_TYPES = ['event', 'note', 'task', 'journal'] as const
export type CreateType = (typeof CREATE_TYPES)[number]

export interface SwitcherItem {
  id: string
  title: string
  updatedAt: string
  /** The item's type, for the "In the text" rows. */
  type?: string
  /** Its body for those rows' snippets; null while it is locked away. */
  body?: string | null
}

/** The search index's answer for a text: its result ids, best first. */
export interface InTextAnswer {
  text: string
  ids: readonly string[]
}

export interface SwitcherCommand {
  id: string
  label: string
  shortcut: string
}

export interface SwitcherSources {
  /** The live items with their display titles. */
  items: readonly SwitcherItem[]
  /** Recently opened ids, most recent first. */
  recent: readonly string[]
  /** Tags with the number of items that carry them; absent when tag filters are not offered. */
  tags?: readonly { tag: string; count: number }[]
  /** The commands available now, in list order. */
  commands: readonly SwitcherCommand[]
  /** Lists and notes that the append syntax can add to; absent without quick add. */
  appendTargets?: readonly AppendCandidate[]
  /** Quick add's sentence reading for a type (event when none); absent without quick add. */
  parse?: (text: string, type?: CreateType) => QuickAddParse
  /** The opener gave a day (the calendar's, say): an event leads. */
  defaultDay?: boolean
  /** The example sentences and the syntax rows shown for an empty create input. */
  examples?: readonly string[]
  syntax?: readonly { id: string; insert: string }[]
  /** Tag names as the tag rule cleans them (create rows of the tag mode). */
  cleanTag?: (tag: string) => string
  /** The search index's answer once it is built and has answered; the "In the text" rows read it. */
  inText?: InTextAnswer
  /** Every theme of both modes (light ones first); absent where themes are not offered. */
  themes?: readonly SwitcherTheme[]
  /** The words that ask for themes ("themes", "theme"), in the user's language and in English. */
  themeWords?: readonly string[]
}

export interface SwitcherTheme {
  /** The choice its mode stores: a built-in id or "custom:" + id. */
  choice: string
  mode: 'light' | 'dark'
  label: string
  inUse: boolean
  /** Background, accent and text. */
  swatch: readonly [string, string, string]
}

/** A line of a body around a hit: the context is cut to 40 characters a side, with "..." where cut. */
export interface Snippet {
  before: string
  hit: string
  after: string
}

export type SwitcherRow =
  | { kind: 'item'; id: string; title: string; match: TextMatch | null }
  /** A body hit of the index: a snippet for the text kinds, else the item's type and date. */
  | { kind: 'inText'; id: string; title: string; snippet: Snippet | null; type: string; updatedAt: string }
  | { kind: 'tag'; tag: string; count: number; match: TextMatch | null }
  | { kind: 'command'; id: string; label: string; shortcut: string; match: TextMatch | null }
  | { kind: 'createTag'; tag: string }
  | { kind: 'append'; id: string; title: string; target: AppendCandidate['kind']; items: string[]; blocked: AppendCandidate['blocked'] }
  | { kind: 'appendNew'; title: string; items: string[] }
  | { kind: 'appendNone' }
  | { kind: 'create'; type: CreateType; title: string; lead: boolean; parse: QuickAddParse }
  /** An example sentence: choosing it puts "+" and the sentence into the input. */
  | { kind: 'example'; n: number; text: string; parse: QuickAddParse | null }
  /** A syntax row: choosing it appends its text to the input. */
  | { kind: 'syntax'; id: string; insert: string }
  | { kind: 'theme'; id: string; theme: SwitcherTheme; match: TextMatch | null }

export interface SwitcherGroup {
  /** "recent" heads the items without text; "items" are shown without a heading. */
  id: 'best' | 'recent' | 'items' | 'inText' | 'tags' | 'commands' | 'addTo' | 'create' | 'examples' | 'syntax' | 'themes'
  rows: SwitcherRow[]
}

export const LIMITS = {
  items: 30,
  jumpTags: 3,
  modeTags: 30,
  jumpCommands: 3,
  append: 5,
  /** "In the text": from this many characters, looking at this many index ids, showing this many rows. */
  inTextFrom: 3,
  inTextIds: 60,
  inText: 5,
  bestFrom: 3,
  best: 3,
  snippetContext: 40,
  /** Theme rows: from this many characters; the theme word asks for them from this many. */
  themesFrom: 3,
  themeWordFrom: 4,
  themes: 6,
} as const

/** Entries by their place in the recent list, the others after them in their order. */
function byRecentOf<T extends { id: string }>(entries: readonly T[], recent: readonly string[]): T[] {
  const rank = new Map(recent.map((id, i) => [id, i]))
  return entries.map((e, at) => ({ e, at })).sort((a, b) => (rank.get(a.e.id) ?? Infinity) - (rank.get(b.e.id) ?? Infinity) || a.at - b.at).map((x) => x.e)
}

/** Items by their place in the recent list (absent ones last), then newest edit first. */
function byRecent(items: readonly SwitcherItem[], recent: readonly string[]): SwitcherItem[] {
  const rank = new Map(recent.map((id, i) => [id, i]))
  return [...items].sort((a, b) => (rank.get(a.id) ?? Infinity) - (rank.get(b.id) ?? Infinity) || b.updatedAt.localeCompare(a.updatedAt))
}

/** Every entry that matches, by level (higher first), then exact hits, then the given order. */
function ranked<T>(entries: readonly T[], text: string, label: (entry: T) => string): { entry: T; match: TextMatch }[] {
  const match = textMatcher(text)
  const folded = foldForMatch(text).trim()
  const hits: { entry: T; match: TextMatch; exact: boolean; at: number }[] = []
  entries.forEach((entry, at) => {
    const m = match(label(entry))
    if (m) hits.push({ entry, match: m, exact: foldForMatch(label(entry)).trim() === folded, at })
  })
  hits.sort((a, b) => b.match.level - a.match.level || Number(b.exact) - Number(a.exact) || a.at - b.at)
  return hits
}

export function itemRows(sources: SwitcherSources, text: string): SwitcherRow[] {
  const ordered = byRecent(sources.items, sources.recent)
  if (!text) return ordered.slice(0, LIMITS.items).map((x) => ({ kind: 'item', id: x.id, title: x.title, match: null }))
  return ranked(ordered, text, (x) => x.title)
    .slice(0, LIMITS.items)
    .map(({ entry, match }) => ({ kind: 'item', id: entry.id, title: entry.title, match }))
}

export function tagRows(sources: SwitcherSources, text: string, mode: SwitcherMode): SwitcherRow[] {
  if (!sources.tags || mode === 'command' || (mode === 'jump' && !text)) return []
  const limit = mode === 'tag' ? LIMITS.modeTags : LIMITS.jumpTags
  const rows: SwitcherRow[] = text
    ? ranked(sources.tags, text, (x) => x.tag).map(({ entry, match }) => ({ kind: 'tag', ...entry, match }))
    : sources.tags.map((x) => ({ kind: 'tag', ...x, match: null }))
  const out = rows.slice(0, limit)
  const clean = mode === 'tag' && text && sources.cleanTag ? sources.cleanTag(text) : ''
  if (clean && !sources.tags.some((x) => x.tag.toLowerCase() === clean.toLowerCase())) out.push({ kind: 'createTag', tag: clean })
  return out
}

/**
 * The "Add to" rows. With a target: the matching candidates, exact title first, then level,
 * unblocked first and recent order; without an unblocked exact one a new task list of that name
 * leads. Without a target: today's journal entry, then the unblocked task lists.
 */
export function appendRows(sources: SwitcherSources, split: { items: string[]; target: string }): SwitcherRow[] {
  const candidates = byRecentOf(sources.appendTargets ?? [], sources.recent)
  const row = (c: AppendCandidate): SwitcherRow => ({ kind: 'append', id: c.id, title: c.title, target: c.kind, items: split.items, blocked: c.blocked })
  let rows: SwitcherRow[]
  if (split.target) {
    const folded = foldForMatch(split.target).trim()
    const hits = ranked(candidates, split.target, (c) => c.title).map(({ entry, match }) => ({ entry, match, exact: foldForMatch(entry.title).trim() === folded }))
    hits.sort((a, b) => Number(b.exact) - Number(a.exact) || b.match.level - a.match.level || Number(!!a.entry.blocked) - Number(!!b.entry.blocked))
    rows = hits.map((h) => row(h.entry))
    if (!hits.some((h) => h.exact && !h.entry.blocked)) rows = [{ kind: 'appendNew', title: split.target, items: split.items }, ...rows.slice(0, LIMITS.append - 1)]
  } else {
    const today = candidates.filter((c) => c.today && !c.blocked)
    rows = [...today, ...candidates.filter((c) => c.kind === 'task' && !c.blocked)].map(row)
  }
  rows = rows.slice(0, LIMITS.append)
  return rows.length ? rows : [{ kind: 'appendNone' }]
}

// Types whose "In the text" rows show a line of their body.
const SNIPPET_TYPES: ReadonlySet<string> = new Set(['note', 'task', 'journal', 'event'])
// Marks that may split a word in the stored line.
const INLINE_MARKS = /[*_~`=\\]/g
const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' })

/** A line as plain text: a table row becomes its cells joined by " · ". */
function lineText(line: string): string {
  const trimmed = line.trim()
  if (trimmed.startsWith('|') && trimmed.length > 1) return tableCells(trimmed).map((c) => plainText(c)).filter(Boolean).join(' · ')
  return plainText(line)
}

/**
 * The first line of a body that holds a word of the text (each word longer than one character,
 * in turn), as plain text around the highlighted hit; null when no line holds one.
 */
export function snippetOf(body: string, text: string): Snippet | null {
  const words = text.split(/\s+/).filter((w) => [...w].length > 1)
  const lines = body.split('\n')
  for (const word of words) {
    const match = textMatcher(word)
    for (const line of lines) {
      if (isDelimiterRow(line) || !match(line.replace(INLINE_MARKS, ''))) continue
      const plain = lineText(line)
      const hit = match(plain)
      if (!hit) continue
      // In windows and only up to the context after the hit: a long line (pasted data on one
      // line) segmented whole costs the square of its length on every keystroke.
      const clusters: string[] = []
      for (const s of segmentsOf(graphemes, plain)) {
        clusters.push(s.segment)
        if (clusters.length > hit.end + LIMITS.snippetContext) break
      }
      const from = Math.max(0, hit.start - LIMITS.snippetContext)
      const to = Math.min(clusters.length, hit.end + LIMITS.snippetContext)
      return {
        before: (from > 0 ? '...' : '') + clusters.slice(from, hit.start).join(''),
        hit: clusters.slice(hit.start, hit.end).join(''),
        after: clusters.slice(hit.end, to).join('') + (to < clusters.length ? '...' : ''),
      }
    }
  }
  return null
}

/**
 * The index's hits for a text of 3 characters or more: at most 60 ids looked at, skipping items
 * that are gone, locked away or already listed; the text kinds need a line holding the text.
 */
export function inTextRows(sources: SwitcherSources, text: string, listed: ReadonlySet<string>): SwitcherRow[] {
  const answer = sources.inText
  if ([...text].length < LIMITS.inTextFrom || !answer || answer.text !== text) return []
  const byId = new Map(sources.items.map((x) => [x.id, x]))
  const rows: SwitcherRow[] = []
  for (const id of answer.ids.slice(0, LIMITS.inTextIds)) {
    const item = byId.get(id)
    if (!item || item.body === null || listed.has(id)) continue
    const type = item.type ?? 'note'
    const snippet = SNIPPET_TYPES.has(type) ? snippetOf(item.body ?? '', text) : null
    if (SNIPPET_TYPES.has(type) && !snippet) continue
    rows.push({ kind: 'inText', id, title: item.title, snippet, type, updatedAt: item.updatedAt })
    if (rows.length === LIMITS.inText) break
  }
  return rows
}

/**
 * Commands whose label starts with the text (3 characters or more), exact ones first, at most 3;
 * only while no item title starts with it, unless the label is the text itself.
 */
export function bestMatchRows(sources: SwitcherSources, text: string): SwitcherRow[] {
  if ([...text].length < LIMITS.bestFrom) return []
  const match = textMatcher(text)
  const folded = foldForMatch(text).trim()
  const titleStarts = sources.items.some((x) => match(x.title)?.level === 3)
  return ranked(sources.commands, text, (x) => x.label)
    .filter(({ entry, match: m }) => m.level === 3 && (!titleStarts || foldForMatch(entry.label).trim() === folded))
    .slice(0, LIMITS.best)
    .map(({ entry, match: m }) => ({ kind: 'command', ...entry, match: m }))
}

// Parts that only file an item: a sentence of nothing else still leads with a note.
const FILING_PARTS: ReadonlySet<string> = new Set(['tag', 'folder', 'space'])

/**
 * One create row for the lead type, then one for each other type, each read again as its type.
 * The lead type is the one the sentence names; else an event in create mode when the sentence
 * held more than filing parts or the opener gave a day; else a note.
 */
export function createRows(sources: Pick<SwitcherSources, 'parse' | 'defaultDay'>, text: string, mode: SwitcherMode): SwitcherRow[] {
  const parse = sources.parse
  if (!parse) return []
  const first = parse(text)
  if (!first.title && !first.parts.length) return []
  const recognised = first.parts.some((p) => !FILING_PARTS.has(p.kind))
  const lead: CreateType = first.type ?? (mode === 'create' && (recognised || sources.defaultDay) ? 'event' : 'note')
  return [lead, ...CREATE_TYPES.filter((t) => t !== lead)].map((type) => {
    const parsed = type === 'event' && !first.type ? first : parse(text, type)
    return { kind: 'create', type, title: parsed.title, lead: type === lead, parse: parsed }
  })
}

/** The input with a recognised piece wrapped in double quotes, so that it stays in the title. */
export function keepAsText(input: string, piece: string): string {
  const mask = quotedMask(input)
  const chars = [...input]
  const target = [...piece]
  for (let i = 0; i + target.length <= chars.length; i++) {
    if (mask[i] || target.some((ch, k) => chars[i + k] !== ch || mask[i + k])) continue
    return chars.slice(0, i).join('') + '"' + piece + '"' + chars.slice(i + target.length).join('')
  }
  return input
}

/** The input after choosing a syntax row: its text appended, with a space unless it ends in "#", "/" or "@". */
export function withSyntax(input: string, insert: string): string {
  const base = input.length && !/[\s+]$/.test(input) ? `${input} ` : input
  return base + insert + (/[#/@]$/.test(insert) ? '' : ' ')
}

export function commandRows(sources: SwitcherSources, text: string, mode: SwitcherMode): SwitcherRow[] {
  if (mode === 'tag' || (mode === 'jump' && !text)) return []
  const rows: SwitcherRow[] = text
    ? ranked(sources.commands, text, (x) => x.label).map(({ entry, match }) => ({ kind: 'command', ...entry, match }))
    : sources.commands.map((x) => ({ kind: 'command', ...x, match: null }))
  return mode === 'jump' ? rows.slice(0, LIMITS.jumpCommands) : rows
}

/**
 * The theme rows of a jump text and whether the text asked for them: a text of 4 or more
 * characters that is the start of a theme word, or starts with one, asks (all rows, or those
 * matching what follows the word; 6 when the text holds a space); otherwise up to 6 rows whose
 * names match. Rows in use come first.
 */
export function themeRows(sources: SwitcherSources, text: string, spaced = /\s/.test(text)): { asked: boolean; rows: SwitcherRow[] } {
  const themes = sources.themes ?? []
  if (!themes.length || [...text].length < LIMITS.themesFrom) return { asked: false, rows: [] }
  const folded = foldForMatch(text).trim()
  const words = (sources.themeWords ?? []).map((w) => foldForMatch(w).trim()).filter(Boolean)
  const word = [...text].length >= LIMITS.themeWordFrom
    ? words.sort((a, b) => b.length - a.length).find((w) => w.startsWith(folded) || folded.startsWith(w))
    : undefined
  const inUseFirst = [...themes].sort((a, b) => Number(b.inUse) - Number(a.inUse))
  const toRow = (theme: SwitcherTheme, match: TextMatch | null): SwitcherRow => ({ kind: 'theme', id: `${theme.mode}:${theme.choice}`, theme, match })
  if (word !== undefined) {
    const rest = folded.startsWith(word) ? folded.slice(word.length).trim() : ''
    const rows = rest ? ranked(inUseFirst, rest, (x) => x.label).map(({ entry, match }) => toRow(entry, match)) : inUseFirst.map((x) => toRow(x, null))
    return { asked: true, rows: spaced ? rows.slice(0, LIMITS.themes) : rows }
  }
  const rows = ranked(inUseFirst, text, (x) => x.label).map(({ entry, match }) => toRow(entry, match))
  return { asked: false, rows: rows.slice(0, LIMITS.themes) }
}

/** The groups the input shows, in order, empty ones left out. */
export function switcherGroups(input: string, sources: SwitcherSources): { mode: SwitcherMode; groups: SwitcherGroup[] } {
  const quickAdd = !!sources.parse
  const asked = switcherMode(input, { tags: !!sources.tags })
  const text = asked.text
  const mode: SwitcherMode = asked.mode === 'create' && !quickAdd ? 'jump' : asked.mode
  if (mode === 'command') return { mode, groups: nonEmpty([{ id: 'commands', rows: commandRows(sources, text, mode) }]) }
  if (mode === 'tag') return { mode, groups: nonEmpty([{ id: 'tags', rows: tagRows(sources, text, mode) }]) }
  // The append split, but not when the whole input is an item's title.
  const folded = foldForMatch(text).trim()
  const isTitle = (t: string) => !!t && sources.items.some((x) => foldForMatch(x.title).trim() === t)
  const split = quickAdd && !(mode === 'jump' && isTitle(folded)) ? appendSplit(text) : null
  const creating = quickAdd && !split && !!text && (mode === 'create' || !isTitle(folded))
  const create: SwitcherGroup = { id: 'create', rows: creating ? createRows(sources, text, mode) : [] }
  // In create mode the items match the title that quick add leaves.
  const itemText = mode === 'create' && sources.parse ? (split ? '' : sources.parse(text).title) : text
  const emptyCreate = mode === 'create' && !text
  const examples: SwitcherGroup = {
    id: 'examples',
    rows: emptyCreate ? (sources.examples ?? []).map((x, i): SwitcherRow => ({ kind: 'example', n: i + 1, text: x, parse: sources.parse?.(x) ?? null })) : [],
  }
  const syntax: SwitcherGroup = { id: 'syntax', rows: emptyCreate ? (sources.syntax ?? []).map((x): SwitcherRow => ({ kind: 'syntax', ...x })) : [] }
  const items: SwitcherGroup = { id: itemText ? 'items' : 'recent', rows: mode === 'create' && !itemText ? [] : itemRows(sources, itemText) }
  const jump = mode === 'jump'
  const best = jump ? bestMatchRows(sources, text) : []
  const isBest = new Set(best.map((r) => (r.kind === 'command' ? r.id : '')))
  const listed = new Set(items.rows.map((r) => (r.kind === 'item' ? r.id : '')))
  // The typed space counts even where it ends the text.
  const themes = jump ? themeRows(sources, text, /\s/.test(input.trimStart())) : { asked: false, rows: [] }
  const groups: SwitcherGroup[] = [
    { id: 'best', rows: best },
    ...(themes.asked ? [{ id: 'themes' as const, rows: themes.rows }] : []),
    { id: 'addTo', rows: split ? appendRows(sources, split) : [] },
    ...(mode === 'create' ? [create, examples, syntax] : []),
    items,
    { id: 'inText', rows: jump ? inTextRows(sources, text, listed) : [] },
    { id: 'tags', rows: mode === 'create' ? [] : tagRows(sources, text, mode) },
    // The best matches lead, so the commands group leaves them out (and still shows up to 3 others).
    { id: 'commands', rows: mode === 'create' ? [] : commandRows({ ...sources, commands: sources.commands.filter((c) => !isBest.has(c.id)) }, text, mode) },
    ...(themes.asked ? [] : [{ id: 'themes' as const, rows: themes.rows }]),
    ...(jump ? [create] : []),
  ]
  return { mode, groups: nonEmpty(groups) }
}

const nonEmpty = (groups: SwitcherGroup[]) => groups.filter((g) => g.rows.length > 0)
