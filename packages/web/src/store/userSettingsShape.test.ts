import { afterEach, describe, expect, it, vi } from 'vitest'
import { defaultWeightUnit, parseTrackerSettings } from './trackers'
import { englishWordlist } from '@marrowleaf/crypto'
import {
  PW_DIGITS,
  PW_LOWER,
  PW_SYMBOLS,
  PW_UPPER,
  type PasswordOptions,
  generatePassphrase,
  generatePassword,
  passphraseEntropy,
  passwordEntropy,
  randomBelow,
  strengthOf,
  SETTINGS_KEYS,
  calendarAlertsOf,
  cleanPwGen,
  defaultSettings,
  listPrefsFor,
  normalizeSettings,
  parseListPrefs,
} from './userSettingsShape'

const LIST_DEFAULT = {
  sortField: 'modified',
  sortDir: 'desc',
  showPreview: true,
  longPreview: false,
  showDate: true,
  showSize: true,
  showTags: true,
  showLocked: true,
  showProtected: true,
  showAttachedNotes: true,
  showNoteLinks: false,
  showNoteTasks: true,
  showGroups: false,
}
const CALENDAR_DEFAULT = {
  alertTimed: 10,
  alertAllDay: { days: 0, at: '09:00' },
  alertBirthday: { days: 1, at: '09:00' },
  weekNumbers: false,
  hourStart: '07:00',
  hourEnd: '22:00',
  reminderTitles: true,
}
const PWGEN_DEFAULT = {
  length: 20,
  lowercase: true,
  uppercase: true,
  numbers: true,
  symbols: true,
  exactNumbers: 1,
  exactSymbols: 1,
  mode: 'password',
  words: 5,
  separator: '-',
  capitalize: true,
  addNumber: true,
  addSymbol: false,
}
const AT = '2026-05-01T00:00:00.000Z'

// key, default, one stored value that is not accepted (it must read as the default)
const TABLE: [string, unknown, unknown][] = [
  ['favoriteTags', [], 'work'],
  ['dismissedAnnouncements', [], { a: 1 }],
  ['welcomeNoteSeeded', false, 'yes'],
  ['importHintDismissed', false, 1],
  ['pinTimeoutMinutes', 5, 'ten'],
  ['appLockTimeoutMinutes', 5, null],
  ['listPrefs', { global: LIST_DEFAULT }, 'compact'],
  ['tasksShowDone', false, 'true'],
  ['sinkCheckedTasks', true, 0],
  ['taskConfetti', true, null],
  ['typedSymbols', false, 'x'],
  ['confirmTrash', true, 'no'],
  ['spaces', true, []],
  ['autoProtectLogins', false, {}],
  ['pinSalt', null, 42],
  ['pinHash', null, {}],
  ['pinIterations', null, '100000'],
  ['medications', [], 'aspirin'],
  ['autoDeleteTrashDays', 30, -1],
  ['biometricEnabled', false, 1],
  ['appLockEnabled', false, 'on'],
  ['pinWrapSalt', null, 1],
  ['pinWrapIV', null, []],
  ['pinWrapCiphertext', null, true],
  ['pinWrapIterations', null, 'many'],
  ['colorTheme', 'default', 'neon'],
  ['viewMode', 'list', 'table'],
  ['hiddenViews', [], 'tasks'],
  ['viewOrder', [], 3],
  ['hiddenInAll', [], null],
  ['archivedInAll', false, 'x'],
  ['includeSubfolders', false, 0],
  ['startView', 'home', 7],
  ['editorMode', 'formatted', 'wysiwyg'],
  ['lineSpacing', 'compact', 'loose'],
  ['journalTitleFormat', 'long', 'fancy'],
  ['journalTitleSuffix', '', 5],
  ['dateOrder', 'auto', 'ydm'],
  ['clock', 'auto', 'h24'],
  ['weekStart', 'auto', 'tue'],
  ['journalTitlePattern', '', ['x']],
  ['folders', [], 'Work'],
  ['foldersDeleted', [], { id: 'x' }],
  ['itemStyles', {}, { 'bad key': { icon: { v: 'x', at: AT } } }],
  ['deviceLabels', {}, { 'bad id!': { v: 'Laptop', at: AT } }],
  ['extensionKeys', {}, { 'p:short': { v: 'k', at: AT } }],
  ['customThemes', {}, { abc: { v: 'ml1:x', at: AT } }],
  ['dashboard', {}, { other: { v: '{}', at: AT } }],
  ['formatBar', {}, { layout: { v: 'x'.repeat(4097), at: AT } }],
  ['tintNotes', true, 'no'],
  ['noteColorStyle', 'accent', 'full'],
  ['folderSort', { field: 'name', direction: 'asc' }, 'entries'],
  ['sidebarBrowse', 'tags', 'both'],
  ['imageSpaceSaver', 'on', 'maybe'],
  ['imageStripMetadata', 'on', true],
  ['imageContactCeiling', 'on', 1],
  ['notesCreated', 0, -4],
  ['milestonesSeen', [], 'first'],
  ['firstSeenAt', null, 'last tuesday'],
  ['ratingDone', false, 'done'],
  ['importPromptDismissed', false, 1],
  ['clipperHintDismissed', false, null],
  ['calendar', CALENDAR_DEFAULT, 'weekly'],
  ['checkIn', { all: true, askTrackers: true, showTextless: false }, 'all'],
  ['factors', [], 'sleep'],
  ['customHabits', [], { id: 'c-1' }],
  ['settingsRev', 0, 'seven'],
  ['pwGen', PWGEN_DEFAULT, { length: 7 }],
  ['trackerSettings', 'checked below', 'tracked'],
]

describe('the settings record shape', () => {
  it('has exactly the 69 keys of the table', () => {
    expect(TABLE).toHaveLength(69)
    expect(new Set(SETTINGS_KEYS)).toEqual(new Set(TABLE.map(([k]) => k)))
  })

  const defaults = defaultSettings() as Record<string, unknown>
  const fromEmpty = normalizeSettings({}) as Record<string, unknown>
  it.each(TABLE.filter(([k]) => k !== 'trackerSettings'))('%s: default and fallback', (key, def, invalid) => {
    expect(defaults[key]).toEqual(def)
    expect(fromEmpty[key]).toEqual(def)
    expect((normalizeSettings({ [key]: invalid }) as Record<string, unknown>)[key]).toEqual(def)
  })

  it('trackerSettings: defaults, and members that fall back one by one', () => {
    const d = defaults.trackerSettings as Record<string, unknown>
    expect(d.activeBuiltins).toHaveLength(18)
    expect(d.habits).toEqual(['meditate', 'gratitude', 'read', 'outside'])
    expect(d.customTrackers).toEqual([])
    expect(normalizeSettings({ trackerSettings: 'tracked' }).trackerSettings).toEqual(d)
    const t = parseTrackerSettings({ activeBuiltins: ['mood'], weightUnit: 'stone', waterUnit: 'l', customTrackers: 'x' })
    expect(t.activeBuiltins).toEqual(['mood', 'habits'])
    expect(t.weightUnit).toBe(d.weightUnit)
    expect(t.waterUnit).toBe('l')
    expect(t.customTrackers).toEqual([])
    expect(parseTrackerSettings({ activeBuiltins: ['mood'], habits: ['read', 'c-x', 'meditate', 5] }).activeBuiltins).toEqual(['mood'])
    expect(parseTrackerSettings({ habits: ['read', 'c-x', 'meditate', 5] }).habits).toEqual(['meditate', 'read', 'c-x'])
  })

  it.each([
    ['colorTheme', 'cool-white', 'slate'],
    ['notesCreated', 3.7, 3],
    ['settingsRev', 12.2, 12],
    ['journalTitleSuffix', 'x'.repeat(70), 'x'.repeat(60)],
    ['firstSeenAt', '2026-01-02T03:04:05+01:00', '2026-01-02T03:04:05+01:00'],
    ['folderSort', { field: 'custom', direction: 'desc' }, { field: 'custom', direction: 'desc' }],
    ['folderSort', { field: 'size', direction: 'up' }, { field: 'name', direction: 'asc' }],
    ['autoDeleteTrashDays', 0, 0],
    ['favoriteTags', ['a', 3, 'b'], ['a', 'b']],
  ])('%s accepts %j as %j', (key, stored, read) => {
    expect((normalizeSettings({ [key]: stored }) as Record<string, unknown>)[key]).toEqual(read)
  })

  it.each([
    // pinTimeoutMinutes, appLockTimeoutMinutes as stored -> as read
    [0, undefined, 5, 5],
    [7, undefined, 7, 7],
    [7, 0, 7, 5],
    [7, 12, 7, 12],
    [-3, undefined, 5, 5],
    [7, -1, 7, -1],
    [-1, undefined, -1, -1],
    [7, -5, 7, 7],
    [-2, -2, 5, 5],
    ['x', 'y', 5, 5],
  ])('lock timeouts %j / %j read as %j / %j', (pin, lock, wantPin, wantLock) => {
    const s = normalizeSettings({ pinTimeoutMinutes: pin, appLockTimeoutMinutes: lock })
    expect([s.pinTimeoutMinutes, s.appLockTimeoutMinutes]).toEqual([wantPin, wantLock])
  })

  it('keeps unknown keys as they are', () => {
    const s = normalizeSettings({ fromTheFuture: { deep: [1, 2] }, colorTheme: 'sage' }) as Record<string, unknown>
    expect(s.fromTheFuture).toEqual({ deep: [1, 2] })
    expect(s.colorTheme).toBe('sage')
  })

  it('drops folders whose ids are tombstoned', () => {
    const recent = new Date().toISOString()
    const s = normalizeSettings({
      folders: [{ id: 'a', name: 'A', parentId: null, order: 0 }, { id: 'b', name: 'B', parentId: null, order: 1 }],
      foldersDeleted: [{ id: 'a', deletedAt: recent }],
    })
    expect(s.folders.map((f) => f.id)).toEqual(['b'])
  })
})

describe('list preferences', () => {
  it('overlays view defaults on the global entry and reads logins as vault', () => {
    const prefs = parseListPrefs({ global: { showPreview: false, sortDir: 'asc', custom: 'kept', bad: {} }, logins: { showSize: false } })
    expect(prefs.global.custom).toBe('kept')
    expect(prefs.global.bad).toBeUndefined()
    expect(listPrefsFor(prefs, 'vault').showSize).toBe(false)
    const journal = listPrefsFor(prefs, 'journal')
    expect([journal.showPreview, journal.sortDir, journal.sortField, journal.showDate]).toEqual([false, 'asc', 'created', false])
    expect(listPrefsFor(prefs, 'all')).toBe(prefs.global)
    expect(listPrefsFor(prefs, 'somethingElse')).toBe(prefs.global)
  })
})

describe('generator and calendar preferences', () => {
  it.each([
    [{ length: 7 }, 'length', 20],
    [{ length: 65 }, 'length', 20],
    [{ length: 32 }, 'length', 32],
    [{ words: 2.5 }, 'words', 5],
    [{ separator: '/' }, 'separator', '-'],
    [{ separator: ' ' }, 'separator', ' '],
    [{ exactSymbols: 10 }, 'exactSymbols', 1],
    // both letter switches off reads as the generator draws: lower-case
    [{ lowercase: false, uppercase: false }, 'lowercase', true],
    [{ lowercase: false, uppercase: false }, 'uppercase', false],
    [{ lowercase: false, uppercase: true }, 'lowercase', false],
    [{ lowercase: 'no', uppercase: false }, 'lowercase', true],
  ])('cleanPwGen(%j).%s = %j', (stored, key, want) => {
    expect((cleanPwGen(stored) as unknown as Record<string, unknown>)[key]).toBe(want)
  })

  it('reads calendar alerts', () => {
    const s = normalizeSettings({ calendar: { alertTimed: null, alertAllDay: { days: 29, at: '09:00' }, hourEnd: '25:00' } })
    expect(s.calendar.alertTimed).toBeNull()
    expect(s.calendar.alertAllDay).toEqual({ days: 0, at: '09:00' })
    expect(s.calendar.hourEnd).toBe('22:00')
    expect(calendarAlertsOf(s.calendar)).toEqual({ timed: [], allDay: [{ days: 0, at: '09:00' }] })
  })
})

describe('default units', () => {
  afterEach(() => vi.unstubAllGlobals())
  it.each([
    ['en-US', 'lb'],
    ['en-GB', 'kg'],
    ['my', 'lb'],
    ['', 'kg'],
  ])('%s weighs in %s', (language, unit) => {
    vi.stubGlobal('navigator', { language })
    expect(defaultWeightUnit()).toBe(unit)
  })
})

const count = (text: string, alphabet: string) => [...text].filter((c) => alphabet.includes(c)).length
const DRAWS = 300

describe('generatePassword', () => {
  it.each<[PasswordOptions, number, { lower: boolean; upper: boolean }]>([
    [{ length: 20, lowercase: true, uppercase: true, digits: 1, symbols: 1 }, 20, { lower: true, upper: true }],
    [{ length: 8, lowercase: true, uppercase: false, digits: 0, symbols: 0 }, 8, { lower: true, upper: false }],
    [{ length: 12, lowercase: false, uppercase: true, digits: 3, symbols: 2 }, 12, { lower: false, upper: true }],
    // both letter switches off: lower-case letters
    [{ length: 16, lowercase: false, uppercase: false, digits: 2, symbols: 0 }, 16, { lower: true, upper: false }],
    // digits and symbols past the length: no letters, longer than asked
    [{ length: 8, lowercase: true, uppercase: true, digits: 9, symbols: 9 }, 18, { lower: false, upper: false }],
    [{ length: 64, lowercase: true, uppercase: true, digits: 9, symbols: 0 }, 64, { lower: true, upper: true }],
  ])('%j gives %i characters of the asked classes', (o, length, letters) => {
    let sawLower = false
    let sawUpper = false
    for (let i = 0; i < DRAWS; i++) {
      const pw = generatePassword(o)
      expect(pw).toHaveLength(length)
      expect(count(pw, PW_DIGITS)).toBe(o.digits)
      expect(count(pw, PW_SYMBOLS)).toBe(o.symbols)
      expect(pw).not.toMatch(/[0Ool1I]/)
      expect(count(pw, PW_LOWER + PW_UPPER + PW_DIGITS + PW_SYMBOLS)).toBe(length)
      if (!letters.lower) expect(count(pw, PW_LOWER)).toBe(0)
      if (!letters.upper) expect(count(pw, PW_UPPER)).toBe(0)
      sawLower ||= count(pw, PW_LOWER) > 0
      sawUpper ||= count(pw, PW_UPPER) > 0
    }
    expect([sawLower, sawUpper]).toEqual([letters.lower, letters.upper])
  })

  it('places digits anywhere (shuffled), not only first', () => {
    const positions = new Set<number>()
    for (let i = 0; i < DRAWS; i++) positions.add(generatePassword({ length: 10, lowercase: true, uppercase: false, digits: 1, symbols: 0 }).search(/\d/))
    expect(positions.size).toBe(10)
  })
})

describe('randomBelow', () => {
  afterEach(() => vi.restoreAllMocks())
  it('rejects draws at or above the last whole multiple', () => {
    // n = 3: the limit is 4294967295 (floor(2^32/3)*3), so 4294967295 must be drawn again
    const draws = [4294967295, 4294967294, 7]
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(a: T): T => {
      ;(a as unknown as Uint32Array)[0] = draws.shift()!
      return a
    })
    expect(randomBelow(3)).toBe(4294967294 % 3)
    expect(draws).toEqual([7])
  })
  it('covers every value', () => {
    const seen = new Set<number>()
    for (let i = 0; i < 500; i++) seen.add(randomBelow(7))
    expect([...seen].sort()).toEqual([0, 1, 2, 3, 4, 5, 6])
  })
})

describe('generatePassphrase', () => {
  it.each([
    // the separator is no symbol here, so the words split back apart
    [{ words: 5, separator: '.', capitalize: true, number: true, symbol: true }],
    [{ words: 3, separator: ' ', capitalize: false, number: false, symbol: false }],
    [{ words: 20, separator: '.', capitalize: true, number: false, symbol: true }],
  ])('%j', (o) => {
    for (let i = 0; i < DRAWS; i++) {
      const text = generatePassphrase(o, englishWordlist)
      const words = text.split(o.separator)
      expect(words).toHaveLength(o.words)
      const bare = words.map((w) => w.replace(/[2-9]$/, '').replace(/[!@#$%^&*\-_+=?~]$/, '').replace(/[2-9]$/, ''))
      for (const w of bare) expect(englishWordlist).toContain(w.toLowerCase())
      expect(words.filter((w) => /^[A-Z]/.test(w))).toHaveLength(o.capitalize ? 1 : 0)
      expect(count(text, PW_DIGITS)).toBe(o.number ? 1 : 0)
      expect(count(text.replaceAll(o.separator, ''), PW_SYMBOLS)).toBe(o.symbol ? 1 : 0)
    }
  })
})

describe('entropy and strength', () => {
  it.each([
    ['five words, every option', passphraseEntropy({ words: 5, separator: '-', capitalize: true, number: true, symbol: true }, 2048), 68.8, 'strong'],
    ['three words, none', passphraseEntropy({ words: 3, separator: '-', capitalize: false, number: false, symbol: false }, 2048), 33, 'weak'],
    // 8 lower-case letters: 8 × log2(23)
    ['8 lower-case', passwordEntropy({ length: 8, lowercase: true, uppercase: false, digits: 0, symbols: 0 }), 36.19, 'weak'],
    // 20 of 47 letters with one digit and one symbol: log2(20·19) = 8.57, 18·log2(47) = 99.98, 3 + log2(14) = 6.81
    ['defaults', passwordEntropy({ length: 20, lowercase: true, uppercase: true, digits: 1, symbols: 1 }), 115.36, 'veryStrong'],
    // 9 digits and 9 symbols past length 8: log2(18!/(9!9!)) = 15.57, 27, 9·log2(14) = 34.27
    ['digits and symbols only', passwordEntropy({ length: 8, lowercase: true, uppercase: true, digits: 9, symbols: 9 }), 76.84, 'strong'],
  ])('%s ≈ %f bits', (_name, bits, want, strength) => {
    expect(bits).toBeCloseTo(want, 1)
    expect(strengthOf(bits)).toBe(strength)
  })
  it.each([
    [39.99, 'weak'],
    [40, 'fair'],
    [59.9, 'fair'],
    [60, 'strong'],
    [89.9, 'strong'],
    [90, 'veryStrong'],
  ])('strengthOf(%f) = %s', (bits, want) => expect(strengthOf(bits)).toBe(want))
})
