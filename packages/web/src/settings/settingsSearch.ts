// The settings search: every entry of the registry matched by its label, its choices and its
// keywords, in the current language and, failing that, in English; and the jump to a row that
// scrolls it into view and flashes it. Loaded at the search field's first focus or keystroke.
import i18next from 'i18next'
import { loadSettingsSearchTexts } from '@/i18n/i18n'
import { type TextMatch, textMatcher } from '@/lib/textMatch'
import { SETTING_ENTRIES, type SectionId, type SettingEntry, type ShownEnv, entryShown, keywordKey } from './registry'

export interface SettingsHit {
  entry: SettingEntry
  /** 3: its label; 2: one of its choices or keywords. */
  tier: 2 | 3
  level: 1 | 2 | 3
  exact: boolean
  /** Found in English while the interface is in another language. */
  english: boolean
  /** The matched span of the label, when the label matched in the shown language. */
  mark?: { start: number; end: number }
  /** The text that matched when it is not the shown label. */
  why?: string
}

export interface SearchOptions {
  entries?: readonly SettingEntry[]
  env: ShownEnv
  /** Whether a pane draws this section and tab; others are never found. */
  listed(section: SectionId, tab: string | undefined, id: string): boolean
  /** A text in the current language, or undefined when it has none. */
  text(key: string): string | undefined
  /** The same in English. */
  english(key: string): string | undefined
  /** The interface is in English: no second pass. */
  inEnglish: boolean
  /** The section labels in English. */
  englishSectionLabels?: Partial<Record<SectionId, string>>
}

const stripTags = (text: string) => text.replace(/<[^>]*>/g, '')

interface Candidate {
  tier: 2 | 3
  match: TextMatch
  exact: boolean
  text: string
}

function better(a: Candidate | null, b: Candidate): boolean {
  if (!a) return true
  if (b.tier !== a.tier) return b.tier > a.tier
  if (b.match.level !== a.match.level) return b.match.level > a.match.level
  return b.exact && !a.exact
}

function candidatesOf(entry: SettingEntry, label: string | undefined, text: (key: string) => string | undefined): { tier: 2 | 3; text: string }[] {
  const out: { tier: 2 | 3; text: string }[] = []
  if (label) out.push({ tier: 3, text: stripTags(label) })
  for (const option of entry.options ?? []) {
    const o = text(option)
    if (o) out.push({ tier: 2, text: stripTags(o) })
  }
  if (entry.keywords) {
    for (const word of (text(keywordKey(entry)) ?? '').split(',')) {
      const w = word.trim()
      if (w) out.push({ tier: 2, text: w })
    }
  }
  return out
}

function bestOf(entry: SettingEntry, label: string | undefined, text: (key: string) => string | undefined, match: (t: string) => TextMatch | null): Candidate | null {
  let best: Candidate | null = null
  for (const c of candidatesOf(entry, label, text)) {
    const m = match(c.text)
    if (!m) continue
    const exact = m.level === 3 && m.end - m.start === [...new Intl.Segmenter().segment(c.text)].length
    const candidate = { tier: c.tier, match: m, exact, text: c.text }
    if (better(best, candidate)) best = candidate
  }
  return best
}

function labelOf(entry: SettingEntry, text: (key: string) => string | undefined, sectionLabels: Partial<Record<SectionId, string>>): string | undefined {
  if (entry.brand) return entry.label
  if (entry.isSection) return sectionLabels[entry.section]
  return text(entry.label)
}

/** The hits of a query, best first, grouped by section in the order each section first appears. */
export function runSettingsSearch(query: string, sectionLabels: Partial<Record<SectionId, string>>, options: SearchOptions = defaultOptions()): SettingsHit[] {
  if (!query.trim()) return []
  const match = textMatcher(query)
  const hits: SettingsHit[] = []
  for (const entry of options.entries ?? SETTING_ENTRIES) {
    if (!entryShown(entry, options.env) || !options.listed(entry.section, entry.isSection ? undefined : entry.tab, entry.id)) continue
    const own = bestOf(entry, labelOf(entry, options.text, sectionLabels), options.text, match)
    if (own) {
      hits.push({
        entry, tier: own.tier, level: own.match.level, exact: own.exact, english: false,
        ...(own.tier === 3 ? { mark: { start: own.match.start, end: own.match.end } } : { why: own.text }),
      })
      continue
    }
    if (options.inEnglish) continue
    const en = bestOf(entry, labelOf(entry, options.english, options.englishSectionLabels ?? {}), options.english, match)
    if (en) hits.push({ entry, tier: en.tier, level: en.match.level, exact: en.exact, english: true, why: en.text })
  }
  hits.sort((a, b) => Number(a.english) - Number(b.english) || b.tier - a.tier || b.level - a.level || Number(b.exact) - Number(a.exact))
  const order: SectionId[] = []
  for (const h of hits) if (!order.includes(h.entry.section)) order.push(h.entry.section)
  return order.flatMap((section) => hits.filter((h) => h.entry.section === section))
}

/** The search as the window runs it: texts from i18next, listed panes given by the caller. */
export function searchOptions(env: ShownEnv, listed: SearchOptions['listed'], englishSectionLabels: Partial<Record<SectionId, string>>): SearchOptions {
  const lng = i18next.language || 'en'
  const inLanguage = (language: string) => (key: string) => (i18next.exists(key, { lng: language }) ? stripTags(String(i18next.t(key, { lng: language }))) : undefined)
  return { env, listed, text: inLanguage(lng), english: inLanguage('en'), inEnglish: lng === 'en' || lng.startsWith('en-'), englishSectionLabels }
}

function defaultOptions(): SearchOptions {
  const none = { keyboard: true, paneLayout: true, realAccount: true, desktopApp: false, captureBlock: false, extension: false, extensionAccount: false }
  return searchOptions(none, () => true, {})
}

export { loadSettingsSearchTexts }

/** The hit's shown label: in the current language, else in English, else its id. */
export function shownLabel(hit: SettingsHit, text: (key: string) => string | undefined, english: (key: string) => string | undefined, sectionLabels: Partial<Record<SectionId, string>>): string {
  return labelOf(hit.entry, text, sectionLabels) ?? labelOf(hit.entry, english, {}) ?? hit.entry.id
}

export const FIND_FOR_MS = 1_500
export const SETTLE_FOR_MS = 1_200
export const STILL_FRAMES = 5
export const FLASH_MS = 2_200
export const FLASH_REDUCED_MS = 1_200

export interface JumpClock {
  frame(run: () => void): number
  cancelFrame(id: number): void
  now(): number
  reducedMotion(): boolean
}

const pageClock: JumpClock = {
  frame: (run) => requestAnimationFrame(run),
  cancelFrame: (id) => cancelAnimationFrame(id),
  now: () => performance.now(),
  reducedMotion: () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches,
}

function scrollerOf(el: Element, container: Element): Element {
  for (let p = el.parentElement; p && p !== container.parentElement; p = p.parentElement) {
    const style = getComputedStyle(p)
    if (/(auto|scroll)/.test(style.overflowY)) return p
  }
  return container
}

/**
 * Finds the row marked `data-setting` = id in the container (for at most 1.5 s), keeps it
 * scrolled into view until it stands still, then flashes it. Returns the cancel.
 */
export function jumpToSetting(container: Element, id: string, clock: JumpClock = pageClock): () => void {
  const start = clock.now()
  let frame = 0
  let cancelled = false
  let found: HTMLElement | null = null
  let foundAt = 0
  let lastTop: number | null = null
  let still = 0
  let flash: HTMLElement | null = null
  let flashUntil = 0
  let restorePosition: string | null = null
  let restoreIsolation: string | null = null

  const removeFlash = () => {
    flash?.remove()
    flash = null
    if (found && restorePosition !== null) found.style.position = restorePosition
    if (found && restoreIsolation !== null) found.style.isolation = restoreIsolation
    restorePosition = null
    restoreIsolation = null
  }
  const startFlash = (el: HTMLElement) => {
    if (getComputedStyle(el).position === 'static') {
      restorePosition = el.style.position
      el.style.position = 'relative'
    }
    // Its own stacking context, so the highlight sits behind the row's content, not behind the dialog.
    restoreIsolation = el.style.isolation
    el.style.isolation = 'isolate'
    const reduced = clock.reducedMotion()
    flash = document.createElement('span')
    flash.setAttribute('aria-hidden', 'true')
    flash.dataset.settingFlash = reduced ? 'steady' : 'fade'
    flash.className = reduced ? 'ml-setting-flash' : 'ml-setting-flash ml-setting-flash-fade'
    el.prepend(flash)
    flashUntil = clock.now() + (reduced ? FLASH_REDUCED_MS : FLASH_MS)
  }
  const step = () => {
    if (cancelled) return
    const now = clock.now()
    if (flash) {
      if (now >= flashUntil) return removeFlash()
    } else if (!found) {
      const el = [...container.querySelectorAll<HTMLElement>('[data-setting]')].find((e) => e.dataset.setting === id)
      if (!el) {
        if (now - start >= FIND_FOR_MS) return
      } else {
        found = el
        foundAt = now
      }
    }
    if (found && !flash) {
      const scroller = scrollerOf(found, container)
      const tall = found.getBoundingClientRect().height > (scroller.clientHeight || Infinity)
      found.scrollIntoView({ block: tall ? 'start' : 'center' })
      const top = found.getBoundingClientRect().top
      still = lastTop !== null && Math.abs(top - lastTop) <= 1 ? still + 1 : 0
      lastTop = top
      if (still >= STILL_FRAMES || now - foundAt >= SETTLE_FOR_MS) startFlash(found)
    }
    frame = clock.frame(step)
  }
  frame = clock.frame(step)
  return () => {
    cancelled = true
    clock.cancelFrame(frame)
    removeFlash()
  }
}

export function railCounts(hits: readonly SettingsHit[]): Map<SectionId, number> {
  const counts = new Map<SectionId, number>()
  for (const h of hits) counts.set(h.entry.section, (counts.get(h.entry.section) ?? 0) + 1)
  return counts
}
