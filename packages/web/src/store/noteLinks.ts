// Links between notes written "[[title]]", "[[title#heading]]" or with a label
// after "|": syntax, resolution by title, renaming and display.

export interface LinkableNote {
  id: string
  title: string
}

/** A title made fit for a link: "[", "]" and "|" become spaces, white space collapsed. */
export function cleanLinkText(text: string): string {
  // Bidi embedding, override and isolate controls go: in a copied link they would run on past
  // its closing brackets into the text around it.
  return text.replace(/[\u202A-\u202E\u2066-\u2069]/g, '').replace(/[[\]|]/g, ' ').replace(/\s+/g, ' ').trim()
}

export function linkKey(text: string): string {
  return cleanLinkText(text).toLowerCase()
}

/** The notes a link title names: equal titles ignoring case, else equal link keys. */
export function notesByLinkTitle<T extends { title?: string | null }>(
  notes: readonly T[],
  title: string,
  titleOf: (note: T) => string = (n) => n.title ?? '',
): T[] {
  const lower = title.toLowerCase()
  const exact = notes.filter((n) => titleOf(n).toLowerCase() === lower)
  if (exact.length) return exact
  const key = linkKey(title)
  return key ? notes.filter((n) => linkKey(titleOf(n)) === key) : []
}

export interface LinkTarget {
  note: string
  heading: string | null
}

const SCAN_WINDOW = 1000

/** Splits a target into its note part and heading part at the "#" that separates them. */
export function splitLinkTarget(target: string, isNote?: (text: string) => boolean): LinkTarget {
  const t = target.trim()
  if (isNote?.(t)) return { note: t, heading: null }
  if (isNote) {
    for (let i = t.lastIndexOf('#', SCAN_WINDOW - 1); i >= 0; i = i > 0 ? t.lastIndexOf('#', i - 1) : -1) {
      if (i === t.length - 1) continue
      if (i === 0 || isNote(t.slice(0, i).trim())) return { note: t.slice(0, i).trim(), heading: t.slice(i + 1).trim() }
    }
  }
  // "C# notes" stays whole: the "#" must follow a non-blank and be followed by one.
  for (let i = t.indexOf('#'); i >= 0; i = t.indexOf('#', i + 1)) {
    const next = t[i + 1]
    if (!next || /\s/.test(next)) continue
    if (i === 0 || !/\s/.test(t[i - 1])) return { note: t.slice(0, i).trim(), heading: t.slice(i + 1).trim() }
  }
  return { note: t, heading: null }
}

/** What a link shows without a label: "note › heading", the heading alone, or the target. */
export function linkDisplayText(target: string, isNote?: (text: string) => boolean): string {
  const { note, heading } = splitLinkTarget(target, isNote)
  if (heading == null) return target.trim()
  return note ? `${note} \u203a ${heading}` : heading
}

interface LinkMatch {
  start: number
  end: number
  target: string
  label: string | null
}

/** Ranges of fenced code (``` or ~~~ runs, across lines) and inline code, never scanned. */
function codeRanges(body: string): [number, number][] {
  const ranges: [number, number][] = []
  const fence = /(`{3,}|~{3,})/g
  let open: RegExpExecArray | null = null
  for (let m = fence.exec(body); m; m = fence.exec(body)) {
    if (!open) open = m
    else if (m[1][0] === open[1][0]) {
      ranges.push([open.index, m.index + m[1].length])
      open = null
    }
  }
  if (open) ranges.push([open.index, body.length])
  const inside = (i: number) => ranges.some(([a, b]) => i >= a && i < b)
  const inline = /`[^`\n]*`/g
  for (let m = inline.exec(body); m; m = inline.exec(body)) {
    if (inside(m.index)) continue
    ranges.push([m.index, m.index + m[0].length])
  }
  return ranges
}

function scanLinks(body: string): LinkMatch[] {
  if (!body.includes('[[')) return []
  const code = codeRanges(body)
  const inCode = (i: number) => code.some(([a, b]) => i >= a && i < b)
  const out: LinkMatch[] = []
  // Link texts never hold "[" (cleanLinkText), so a target stops at the next one: an opening
  // that never closes is scanned once, not again from every later one.
  const re = /\[\[([^[\]|]*)(?:\|([^[\]]*))?\]\]/g
  for (let m = re.exec(body); m; m = re.exec(body)) {
    if (body[m.index - 1] === '!' || inCode(m.index)) continue
    const target = m[1].trim()
    const label = m[2] === undefined ? null : m[2].trim()
    if (!target || (m[2] !== undefined && !label)) continue
    out.push({ start: m.index, end: m.index + m[0].length, target, label })
  }
  return out
}

/** The trimmed targets of all note links in a body, in order (duplicates kept). */
export function outgoingLinks(body: string): string[] {
  return scanLinks(body).map((l) => l.target)
}

/**
 * Rewrites every link to the old title for the new one, keeping headings and
 * labels; null when nothing changed.
 */
export function renameLinkTargets(
  body: string,
  oldTitle: string,
  newTitle: string,
  isOtherNoteTitle: (text: string) => boolean = () => false,
): { body: string; count: number } | null {
  const oldKey = linkKey(oldTitle)
  const clean = cleanLinkText(newTitle)
  if (!body || !body.includes('[[') || !oldKey || !clean || linkKey(newTitle) === oldKey) return null
  const isNote = (text: string) => linkKey(text) === oldKey || isOtherNoteTitle(text)
  let out = ''
  let at = 0
  let count = 0
  for (const link of scanLinks(body)) {
    const { note, heading } = splitLinkTarget(link.target, isNote)
    if (linkKey(note) !== oldKey) continue
    const target = heading == null ? clean : `${clean}#${heading}`
    out += body.slice(at, link.start) + `[[${target}${link.label ? `|${link.label}` : ''}]]`
    at = link.end
    count++
  }
  if (!count) return null
  return { body: out + body.slice(at), count }
}
