import { describe, expect, it } from 'vitest'
import { type QuickAddInput, type QuickAddParse, WORD_KEYS, listEntries, quickAddParse } from './quickAddParse'
import { localeWords } from './quickAddLocale'

const locales = import.meta.glob<{ words: Record<string, string> }>('../i18n/locales/*/quickAdd.json', { eager: true, import: 'default' })
const wordsOf = (lang: string) => locales[`../i18n/locales/${lang}/quickAdd.json`].words

// Tuesday 6 October 2026, 10:00.
const TUESDAY: QuickAddInput = { today: '2026-10-06', now: '10:00' }
const folders = [{ id: 'f-travel', name: 'Travel' }, { id: 'f-work', name: 'Work' }]

type Expected = Partial<QuickAddParse>
const cases: [string, Partial<QuickAddInput>, Expected][] = [
  ['Dentist fri 3pm 1h before', {}, { title: 'Dentist', day: '2026-10-09', time: '15:00', alerts: [{ before: 60 }] }],
  ['Dentist fri 3pm 1h before', { today: '2026-10-09', now: '10:00' }, { day: '2026-10-09', time: '15:00' }],
  ['Dentist fri 3pm 1h before', { today: '2026-10-09', now: '16:00' }, { day: '2026-10-16', time: '15:00' }],
  ['Weekly review every friday 4-5pm', {}, { title: 'Weekly review', day: '2026-10-09', time: '16:00', timeEnd: '17:00', repeat: { every: 'week', interval: 1, weekdays: [5] } }],
  ['Call the bank tomorrow 11:30 for 30m', {}, { title: 'Call the bank', day: '2026-10-07', time: '11:30', timeEnd: '12:00' }],
  ['Rent every month on the 1st 1 day before', {}, { title: 'Rent', day: '2026-11-01', alerts: [{ before: 1440 }], repeat: { every: 'month', interval: 1, monthly: 'day' } }],
  ['Exam in 3 days #school', {}, { title: 'Exam', day: '2026-10-09', tags: ['school'] }],
  ['task Packing list thu 6pm', {}, { title: 'Packing list', type: 'task', day: '2026-10-08', time: '18:00' }],
  ['task Packing list thu 6pm #trip /Travel', { folders }, { title: 'Packing list', type: 'task', tags: ['trip'], folderId: 'f-travel' }],
  ['Call at 1930', {}, { title: 'Call', time: '19:30', day: '2026-10-06' }],
  ['Trip 2026', {}, { title: 'Trip 2026', parts: [] }],
  ['Meet 1930', {}, { title: 'Meet 1930' }],
  ['Film tonight', { now: '20:30' }, { title: 'Film', day: '2026-10-06', time: '21:00' }],
  ['Film tonight', {}, { day: '2026-10-06', time: '19:00' }],
  ['Film tonight', { now: '23:30' }, { day: '2026-10-07', time: '00:00' }],
  ['Lunch 12:30-13:30 tomorrow', {}, { title: 'Lunch', day: '2026-10-07', time: '12:30', timeEnd: '13:30' }],
  ['Gym every other tuesday', {}, { title: 'Gym', day: '2026-10-06', repeat: { every: 'week', interval: 2, weekdays: [2] } }],
  ['Standup every weekday 9am', {}, { title: 'Standup', day: '2026-10-06', time: '09:00', repeat: { every: 'week', interval: 1, weekdays: [1, 2, 3, 4, 5] } }],
  ['Book club every month on the last friday', {}, { title: 'Book club', day: '2026-10-30', repeat: { every: 'month', interval: 1, monthly: 'weekday', nth: -1 } }],
  ['Party jan 3', {}, { title: 'Party', day: '2027-01-03', guessedYear: true }],
  ['Party 3 jan 2027', {}, { title: 'Party', day: '2027-01-03', guessedYear: undefined }],
  ['Trip until friday', {}, { title: 'Trip until friday', day: undefined, repeat: undefined }],
  ['Swim every monday until oct 26', {}, { title: 'Swim', day: '2026-10-12', repeat: { every: 'week', interval: 1, weekdays: [1], until: '2026-10-26' } }],
  ['Launch alert 5m, 10m, 15m, 30m, 1h and 2h before', {}, { alerts: [5, 10, 15, 30, 60].map((before) => ({ before })) }],
  ['Weekly review every friday 4-5pm', { type: 'note' }, { title: 'Weekly review every friday', repeat: undefined, time: '16:00' }],
  ['Read "tomorrow" later', {}, { title: 'Read tomorrow later', day: undefined }],
  ['Tokyo trip fri-sun', {}, { title: 'Tokyo trip', day: '2026-10-09', end: '2026-10-11' }],
  ['Trip oct 20-25', {}, { title: 'Trip', day: '2026-10-20', end: '2026-10-25' }],
  ['Conference for 3 days', {}, { title: 'Conference', day: '2026-10-06', end: '2026-10-08' }],
  ['Pills daily 8am for 10 times', {}, { title: 'Pills', time: '08:00', repeat: { every: 'day', interval: 1, count: 10 } }],
  ['Sprint 2nd tuesday every month', {}, { title: 'Sprint', day: '2026-10-13', repeat: { every: 'month', interval: 1, monthly: 'weekday', nth: 2 } }],
  ['Plan next monday', {}, { title: 'Plan', day: '2026-10-12' }],
  ['Retro last friday', {}, { title: 'Retro', day: '2026-10-02' }],
  ['Call mom in 2 weeks', {}, { title: 'Call mom', day: '2026-10-20' }],
  ['Tea in 30 minutes', {}, { title: 'Tea', day: '2026-10-06', time: '10:30' }],
  ['Review 2026-12-24 @work', {}, { title: 'Review', day: '2026-12-24', space: 'work' }],
  ['Walk this evening', {}, { title: 'Walk', day: '2026-10-06', time: '19:00' }],
  ['Dinner fri evening at 8', {}, { title: 'Dinner', day: '2026-10-09', time: '20:00' }],
  ['Breakfast fri morning at 8am', {}, { title: 'Breakfast', day: '2026-10-09', time: '08:00' }],
  ['event', {}, { title: 'event', type: null }],
]

/** The members the expected row names, from the result. */
const pick = (got: QuickAddParse, want: Expected) => Object.fromEntries(Object.keys(want).map((k) => [k, got[k as keyof QuickAddParse]]))

describe('quickAddParse in English, Tuesday 2026-10-06 10:00', () => {
  it.each(cases)('%s %j', (text, input, want) => {
    const got = quickAddParse(text, { ...TUESDAY, ...input })
    expect(pick(got, want)).toEqual(want)
  })

  it('records each recognised piece with the text as typed', () => {
    expect(quickAddParse('Dentist fri 3pm 1h before', TUESDAY).parts).toEqual([
      { kind: 'date', text: 'fri' },
      { kind: 'time', text: '3pm' },
      { kind: 'alert', text: '1h before' },
    ])
  })

  it('on a Friday at 16:00 the same Friday has gone by', () => {
    const got = quickAddParse('Weekly review every friday 4-5pm', { today: '2026-10-09', now: '16:00' })
    expect(got.day).toBe('2026-10-09')
    expect(quickAddParse('Coffee fri 3pm', { today: '2026-10-09', now: '16:00' }).day).toBe('2026-10-16')
  })
})

const localeCases: [string, string, Expected][] = [
  ['de', 'Zahnarzt morgen 9 Uhr', { title: 'Zahnarzt', day: '2026-10-07', time: '09:00' }],
  ['de', 'Sport jeden Montag', { title: 'Sport', day: '2026-10-12', repeat: { every: 'week', interval: 1, weekdays: [1] } }],
  ['fr', 'Dentiste vendredi 15h', { title: 'Dentiste', day: '2026-10-09', time: '15:00' }],
  ['ja', '歯医者3日後', { title: '歯医者', day: '2026-10-09' }],
  ['ja', '会議明日15時', { title: '会議', day: '2026-10-07', time: '15:00' }],
  ['ru', 'Стоматолог в пятницу', { title: 'Стоматолог', day: '2026-10-09' }],
  ['ar', 'اجتماع الجمعة', { title: 'اجتماع', day: '2026-10-09' }],
  ['ar', 'اجتماع يوم جمعة', { day: '2026-10-09' }],
  ['th', 'ประชุมพรุ่งนี้', { title: 'ประชุม', day: '2026-10-07' }],
  ['pl', 'Dentysta w piątek', { title: 'Dentysta', day: '2026-10-09' }],
  ['sv', 'Tandläkare på fredag', { title: 'Tandläkare', day: '2026-10-09' }],
]

describe('quickAddParse in other languages', () => {
  it.each(localeCases)('%s: %s', (lang, text, want) => {
    const got = quickAddParse(text, { ...TUESDAY, locale: lang, words: wordsOf(lang) })
    expect(pick(got, want)).toEqual(want)
  })

  it('reads English words for a list the language lacks', () => {
    const got = quickAddParse('Zahnarzt fri 3pm 1h before', { ...TUESDAY, locale: 'de', words: { ...wordsOf('de'), before: '' } })
    expect(got.alerts).toEqual([{ before: 60 }])
  })
})

describe('word lists', () => {
  it('every language has every list', () => {
    for (const [file, { words }] of Object.entries(locales)) expect(Object.keys(words).sort(), file).toEqual([...WORD_KEYS].sort())
  })

  it('folds apostrophe variants and drops empty entries', () => {
    expect(listEntries(' O’Clock, ,o`clock , oclock´s')).toEqual(["o'clock", "o'clock", "oclock's"])
  })
})

describe('locale engine', () => {
  it.each([
    ['en', 'mdy'],
    ['de', 'dmy'],
    ['ja', 'ymd'],
  ])('%s writes 6 October 2026 as %s', (lang, order) => expect(localeWords(lang).order).toBe(order))

  it('knows genitive months, stems and the article-less Arabic weekday', () => {
    expect(localeWords('ru').months.get('октября')).toBe(9)
    expect(localeWords('ru').weekdays.get('пятницу')).toBe(5)
    expect(localeWords('ar').weekdays.get('جمعه')).toBe(5)
    expect(localeWords('ja').postposed).toBe(true)
    expect(localeWords('en').postposed).toBe(false)
  })
})
