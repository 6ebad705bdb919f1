// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SETTING_ENTRIES, type SectionId, type ShownEnv } from './registry'
import { FLASH_MS, FLASH_REDUCED_MS, type JumpClock, type SearchOptions, jumpToSetting, runSettingsSearch } from './settingsSearch'

const LINUX_DESKTOP: ShownEnv = { keyboard: true, paneLayout: true, realAccount: true, desktopApp: true, captureBlock: false, extension: false, extensionAccount: false }
const WEB: ShownEnv = { ...LINUX_DESKTOP, desktopApp: false }
const MAC: ShownEnv = { ...LINUX_DESKTOP, captureBlock: true }

const EN: Record<string, string> = {
  'settings:appearance.trayTitle': 'Keep running in the tray',
  'settings:appearance.appZoomTitle': 'App zoom',
  'settings:appearance.defaultAppsTitle': 'Default app for Markdown files',
  'settings:appearance.textSizeTitle': 'Text size',
  'settingsSearch:keywords.appearance_textSize': 'font size, bigger letters',
  'security:biometricTab.blockCapture': 'Hide from screen capture',
  'settingsSearch:keywords.security_blockCapture': 'screenshot, screen sharing',
  'notes:settings.languageLabel': 'Language',
  'settingsSearch:keywords.language_language': 'translation, interface language',
  'settingsSearch:keywords.section_language': 'language, locale',
  'settingsSearch:keywords.section_date': 'date, time, clock',
  'settings:language.dateFormatTitle': 'Date format',
  'settings:language.clockTitle': 'Clock',
  'landing:about.versionHeading': 'Version',
}
const DE: Record<string, string> = {
  'settings:appearance.trayTitle': 'Im Infobereich weiterlaufen',
  'settings:appearance.textSizeTitle': 'Textgröße',
  'notes:settings.languageLabel': 'Sprache',
  'settingsSearch:keywords.language_language': 'Übersetzung, Oberflächensprache',
}
const SECTIONS_EN: Partial<Record<SectionId, string>> = { editor: 'Editor', language: 'Language', date: 'Date & Time', security: 'Security', about: 'About' }
const SECTIONS_DE: Partial<Record<SectionId, string>> = { editor: 'Editor', language: 'Sprache', date: 'Datum & Uhrzeit', security: 'Sicherheit', about: 'Über' }

function options(over: Partial<SearchOptions> & { lang?: 'en' | 'de'; only?: SectionId[] } = {}): SearchOptions {
  const lang = over.lang ?? 'en'
  const texts = lang === 'en' ? EN : DE
  return {
    env: LINUX_DESKTOP,
    listed: (section) => !over.only || over.only.includes(section),
    text: (key) => texts[key],
    english: (key) => EN[key],
    inEnglish: lang === 'en',
    englishSectionLabels: SECTIONS_EN,
    ...over,
  }
}

const ids = (hits: ReturnType<typeof runSettingsSearch>) => hits.map((h) => h.entry.id)

describe('runSettingsSearch', () => {
  it('"tray" finds the tray switch under Editor by its label, with the match marked', () => {
    const hits = runSettingsSearch('tray', SECTIONS_EN, options())
    expect(ids(hits)).toEqual(['appearance.tray'])
    const [hit] = hits
    expect(hit.entry.section).toBe('editor')
    expect(hit.tier).toBe(3)
    expect(hit.english).toBe(false)
    // "Keep running in the tray": "tray" spans clusters 20 to 24.
    expect(hit.mark).toEqual({ start: 20, end: 24 })
    expect(hit.why).toBeUndefined()
  })

  it('in German the English word still finds it, marked as English with its English label as why', () => {
    const hits = runSettingsSearch('tray', SECTIONS_DE, options({ lang: 'de' }))
    expect(ids(hits)).toEqual(['appearance.tray'])
    expect(hits[0]).toMatchObject({ english: true, tier: 3, why: 'Keep running in the tray' })
    expect(hits[0].mark).toBeUndefined()
  })

  it('German hits come before English ones', () => {
    // "sprache" is the German label; "language" only in English.
    const de = runSettingsSearch('sprache', SECTIONS_DE, options({ lang: 'de' }))
    expect(de.every((h) => !h.english)).toBe(true)
    expect(ids(de)).toContain('language.language')
    const en = runSettingsSearch('language', SECTIONS_DE, options({ lang: 'de' }))
    expect(en.length).toBeGreaterThan(0)
    expect(en.every((h) => h.english)).toBe(true)
  })

  it('a keyword hit is tier 2 and tells what matched', () => {
    const hits = runSettingsSearch('bigger', SECTIONS_EN, options())
    expect(ids(hits)).toEqual(['appearance.textSize'])
    expect(hits[0]).toMatchObject({ tier: 2, why: 'bigger letters', english: false })
  })

  it.each([
    ['the capture block on Linux', 'screen capture', LINUX_DESKTOP, []],
    ['the capture block where it exists', 'screen capture', MAC, ['security.blockCapture']],
    ['the tray switch on the web', 'tray', WEB, []],
    ['the zoom on the web', 'app zoom', WEB, []],
    ['the zoom on the desktop', 'app zoom', LINUX_DESKTOP, ['appearance.appZoom']],
    ['the default-app entry on the web', 'default app', WEB, []],
  ])('conditions: %s', (_, query, env, expected) => {
    expect(ids(runSettingsSearch(query, SECTIONS_EN, options({ env })))).toEqual(expected)
  })

  it('never finds an entry of a section that is not listed', () => {
    expect(ids(runSettingsSearch('tray', SECTIONS_EN, options({ only: ['language', 'date'] })))).toEqual([])
    expect(ids(runSettingsSearch('language', SECTIONS_EN, options({ only: ['date'] })))).toEqual([])
  })

  it('ranks the label before keywords and the section entry by its exact label, grouped by section', () => {
    const hits = runSettingsSearch('language', SECTIONS_EN, options())
    // Both language entries match their labels at the start and exactly; the section by label too.
    expect(ids(hits).slice(0, 2).sort()).toEqual(['language.language', 'section.language'])
    expect(hits.every((h, i) => i === 0 || hits[i - 1].entry.section === h.entry.section || !hits.slice(0, i - 1).some((e) => e.entry.section === h.entry.section))).toBe(true)
  })

  it('a blank query finds nothing', () => {
    expect(runSettingsSearch('   ', SECTIONS_EN, options())).toEqual([])
  })

  it('every entry id is unique and every section has its section entry', () => {
    const all = SETTING_ENTRIES.map((e) => e.id)
    expect(new Set(all).size).toBe(all.length)
    expect(SETTING_ENTRIES.filter((e) => e.isSection)).toHaveLength(17)
  })
})

/** Frames every 16 ms on a clock the test moves. */
function fakeFrames(reduced = false) {
  let now = 0
  let queue: { id: number; run: () => void }[] = []
  let next = 1
  const clock: JumpClock = {
    frame: (run) => {
      queue.push({ id: next, run })
      return next++
    },
    cancelFrame: (id) => {
      queue = queue.filter((f) => f.id !== id)
    },
    now: () => now,
    reducedMotion: () => reduced,
  }
  const until = (ms: number) => {
    while (now < ms) {
      now += 16
      const due = queue
      queue = []
      for (const f of due) f.run()
    }
  }
  return { clock, until, pending: () => queue.length }
}

describe('jumpToSetting', () => {
  let container: HTMLDivElement
  beforeEach(() => {
    container = document.createElement('div')
    document.body.append(container)
    Element.prototype.scrollIntoView = vi.fn()
  })
  afterEach(() => container.remove())

  const addRow = () => {
    const row = document.createElement('div')
    row.dataset.setting = 'language.clock'
    container.append(row)
    return row
  }

  it.each([
    [1_400, true],
    [1_600, false],
  ])('a row that appears at %i ms is found: %s', (at, found) => {
    const f = fakeFrames()
    jumpToSetting(container, 'language.clock', f.clock)
    f.until(at)
    const row = addRow()
    f.until(at + 200)
    expect(row.querySelector('[data-setting-flash]') !== null).toBe(found)
    expect(vi.mocked(Element.prototype.scrollIntoView).mock.calls.length > 0).toBe(found)
  })

  it.each([
    [false, FLASH_MS, 'fade'],
    [true, FLASH_REDUCED_MS, 'steady'],
  ])('reduced motion %s: the flash lasts %i ms and is removed', (reduced, lasts, kind) => {
    const f = fakeFrames(reduced)
    const row = addRow()
    jumpToSetting(container, 'language.clock', f.clock)
    f.until(16 * 8)
    const flash = row.querySelector<HTMLElement>('[data-setting-flash]')
    expect(flash?.dataset.settingFlash).toBe(kind)
    const shownAt = 16 * 7
    f.until(shownAt + lasts - 50)
    expect(row.querySelector('[data-setting-flash]')).not.toBeNull()
    f.until(shownAt + lasts + 50)
    expect(row.querySelector('[data-setting-flash]')).toBeNull()
    expect(f.pending()).toBe(0)
  })

  it('a row that keeps moving is flashed 1,200 ms after it was found', () => {
    const f = fakeFrames()
    const row = addRow()
    let top = 0
    row.getBoundingClientRect = () => ({ top: (top += 10), height: 20 }) as DOMRect
    jumpToSetting(container, 'language.clock', f.clock)
    f.until(1_150)
    expect(row.querySelector('[data-setting-flash]')).toBeNull()
    f.until(1_260)
    expect(row.querySelector('[data-setting-flash]')).not.toBeNull()
  })

  it('the cancel stops the search and removes a flash', () => {
    const f = fakeFrames()
    const row = addRow()
    const cancel = jumpToSetting(container, 'language.clock', f.clock)
    f.until(200)
    expect(row.querySelector('[data-setting-flash]')).not.toBeNull()
    cancel()
    expect(row.querySelector('[data-setting-flash]')).toBeNull()
    expect(f.pending()).toBe(0)
  })
})
