// Finding and replacing in the source editor's text: literal matches over the whole text,
// replacements as undoable insertions, and the overlay's marks.
import { insertOver } from './areaText'
import type { FindEngine, FindStatus } from './FindBar'
import { fold } from './searchPlugin'

export interface TextHit {
  from: number
  to: number
}

/** Every non-overlapping literal hit of the query in the text. */
export function findInText(text: string, query: string, caseSensitive: boolean): TextHit[] {
  if (!query) return []
  const hay = caseSensitive ? text : fold(text)
  const needle = caseSensitive ? query : fold(query)
  const hits: TextHit[] = []
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) hits.push({ from: at, to: at + needle.length })
  return hits
}

/** The text with every hit replaced, from the first hit to the last (the span one edit covers). */
export function replacedSpan(text: string, hits: readonly TextHit[], replacement: string): { from: number; to: number; text: string } | null {
  if (!hits.length) return null
  const from = hits[0].from
  const to = hits[hits.length - 1].to
  let out = ''
  let at = from
  for (const h of hits) {
    out += text.slice(at, h.from) + replacement
    at = h.to
  }
  return { from, to, text: out }
}

export interface SourceSearch extends FindEngine {
  /** The hits and the current one, for the overlay. */
  marks(): { hits: readonly TextHit[]; active: number }
  /** The text changed: hits are found again, the current index kept. */
  refresh(): void
}

/** The find engine of a text area; `onMarks` is told whenever the overlay must redraw. */
export function sourceSearch(area: () => HTMLTextAreaElement | null, readOnly: () => boolean, onMarks: () => void): SourceSearch {
  let query = ''
  let caseSensitive = false
  let hits: TextHit[] = []
  /** The text the hits were found in: typing changes it before the marks follow. */
  let scanned = ''
  let active = -1
  let status: FindStatus = { total: 0, active: -1, replaceable: false }
  const listeners = new Set<() => void>()
  const changed = () => {
    status = { total: hits.length, active, replaceable: active >= 0 && !readOnly() }
    for (const l of listeners) l()
    onMarks()
  }
  const find = (keep: boolean) => {
    scanned = area()?.value ?? ''
    hits = findInText(scanned, query, caseSensitive)
    active = hits.length === 0 ? -1 : keep ? Math.min(Math.max(active, 0), hits.length - 1) : 0
  }
  const rescan = (keep: boolean) => {
    find(keep)
    changed()
  }
  /** Replacing acts on the text as it is now, never on hits of an older one. */
  const upToDate = (el: HTMLTextAreaElement) => {
    if (el.value !== scanned) rescan(true)
  }
  const scrollToCurrent = () => {
    const el = area()
    if (!el || document.activeElement === el) return
    requestAnimationFrame(() => el.parentElement?.querySelector('.ml-search-hit-current')?.scrollIntoView?.({ block: 'center' }))
  }
  return {
    setQuery(q, cs) {
      query = q
      caseSensitive = cs
      rescan(false)
      scrollToCurrent()
    },
    step(by) {
      if (!hits.length) return
      active = (((active + by) % hits.length) + hits.length) % hits.length
      changed()
      scrollToCurrent()
    },
    replace(text) {
      const el = area()
      if (!el || readOnly()) return false
      upToDate(el)
      const hit = hits[active]
      if (!hit) return false
      insertOver(el, hit.from, hit.to, text)
      const end = hit.from + text.length
      find(false)
      const next = hits.findIndex((h) => h.from >= end)
      active = next >= 0 ? next : hits.length ? 0 : -1
      changed()
      return true
    },
    replaceAll(text) {
      const el = area()
      if (!el || readOnly()) return 0
      upToDate(el)
      const span = replacedSpan(el.value, hits, text)
      if (!span) return 0
      const count = hits.length
      insertOver(el, span.from, span.to, span.text)
      rescan(false)
      return count
    },
    end(focus = true) {
      const el = area()
      if (el) upToDate(el)
      const hit = hits[active]
      query = ''
      hits = []
      active = -1
      changed()
      if (!el || !focus) return
      el.focus({ preventScroll: true })
      if (hit) el.setSelectionRange(hit.from, hit.to)
    },
    selectedText() {
      const el = area()
      return el ? el.value.slice(el.selectionStart, el.selectionEnd) : ''
    },
    status: () => status,
    subscribe(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    marks: () => ({ hits, active }),
    refresh() {
      if (query) rescan(true)
    },
  }
}
