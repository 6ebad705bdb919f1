// @vitest-environment jsdom
import 'fake-indexeddb/auto'
import { beforeAll, beforeEach, describe, expect, it } from 'vitest'
import i18next from 'i18next'
import { randomBytes } from '@marrowleaf/crypto'
import '@/i18n/i18n'
import { db } from '@/store/db'
import { FIXED_FOLDERS } from '@/store/folders'
import { setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { getSettings, updateSettings } from '@/store/userSettings'
import { resolveSeeds, sampleDoc, splitFrontMatter } from './sampleContent'
import { SAMPLE_MEDICATION_ID, defaultFactors, relativeDay, sampleItemId, seedDemoVault, seedNewAccount } from './seedDemoVault'

const KEY = 'ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789'
// Wednesday 7 October 2026, noon.
const NOW = new Date(2026, 9, 7, 12)

beforeAll(() => {
  setLocalDataKey(randomBytes(32))
  setSealingEnabled(true)
})

beforeEach(async () => {
  localStorage.clear()
  await Promise.all(db.tables.map((t) => t.clear()))
  updateSettings((s) => ({ ...s, folders: [], foldersDeleted: [], itemStyles: {}, medications: [], factors: [] }))
  await i18next.changeLanguage('en')
})

describe('relative days', () => {
  it.each([
    // Today a Sunday: "sunday" is today.
    ['2026-10-11', 'today', '2026-10-11'],
    ['2026-10-11', 'sunday', '2026-10-11'],
    ['2026-10-11', 'saturday', '2026-10-10'],
    ['2026-10-11', 'friday', '2026-10-09'],
    ['2026-10-11', 'thursday', '2026-10-08'],
    // Today a Wednesday: counted back from the Sunday before.
    ['2026-10-07', 'today', '2026-10-07'],
    ['2026-10-07', 'sunday', '2026-10-04'],
    ['2026-10-07', 'saturday', '2026-10-03'],
    ['2026-10-07', 'friday', '2026-10-02'],
    ['2026-10-07', 'thursday', '2026-10-01'],
  ] as const)('on %s "%s" is %s', (today, day, want) => expect(relativeDay(today, day)).toBe(want))
})

describe('sample ids', () => {
  it('derives the id from the account key and the seed id', () => {
    expect(sampleItemId(KEY, '0a01')).toBe('abcdef01-2345-4678-0a01-9abcdef01234')
    // Non-hex characters dropped, short keys padded.
    expect(sampleItemId('ab-cd', '10b1')).toBe('abcd0000-0000-4000-10b1-000000000000')
  })
})

describe('sample documents', () => {
  it('reads quoted front matter and ignores a document without an id', () => {
    expect(splitFrontMatter('---\ntitle: "A: b"\norder: 3\n---\nBody').meta).toEqual({ title: 'A: b', order: '3' })
    expect(sampleDoc('x', '---\ntitle: T\n---\nB')).toBeNull()
    expect(sampleDoc('x', '---\nid: 12ab\ntitle: T\ntype: weird\ntrackers: {}\n---\nB')).toMatchObject({ type: 'note', order: 100, trackers: null })
  })

  it('English has the ten documents in their order, the welcome note first and starred', async () => {
    const docs = await resolveSeeds('en')
    expect(docs).toHaveLength(10)
    expect(docs.map((d) => d.order)).toEqual([0, 1, 2, 3, 8, 9, 10, 11, 12, 30])
    expect(docs[0]).toMatchObject({ stem: 'welcome', starred: true })
    expect(docs.find((d) => d.stem === 'tokyo-trip')).toMatchObject({ type: 'event', journalDay: 'friday', journalDayEnd: 'sunday', folder: 'Travel' })
  })

  it('a language without its own documents falls back to English', async () => {
    expect((await resolveSeeds('ja')).map((d) => d.title)).toEqual((await resolveSeeds('en')).map((d) => d.title))
  })
})

describe('seedDemoVault', () => {
  it('writes the samples with their days, folders and times, and a second seeding writes nothing', async () => {
    expect(await seedDemoVault(KEY, { now: NOW })).toBe(10)
    const rows = await db.notes.toArray()
    expect(rows).toHaveLength(10)
    const trip = rows.find((r) => r.title === 'Tokyo trip')!
    expect(trip).toMatchObject({ id: sampleItemId(KEY, '0a08'), type: 'event', folderId: FIXED_FOLDERS.Travel, dirty: 2, deleted: 0 })
    // (dirty 2: written unsynced and sealed at rest)
    expect(trip.trackers).toEqual({ journalDate: '2026-10-02', dateEnd: '2026-10-04' })
    const welcome = rows.find((r) => r.id === sampleItemId(KEY, '0a01'))!
    expect(welcome.createdAt).toBe(NOW.toISOString())
    expect(welcome.starred).toBe(1)
    const journal = rows.find((r) => r.id === sampleItemId(KEY, '0a10'))!
    expect(journal.createdAt).toBe(new Date(2026, 9, 2, 21).toISOString())
    expect(getSettings().folders.map((f) => f.id).sort()).toEqual([FIXED_FOLDERS.Marrowleaf, FIXED_FOLDERS.Markdown, FIXED_FOLDERS.Security, FIXED_FOLDERS.Travel].sort())
    expect(getSettings().itemStyles[`f:${FIXED_FOLDERS.Travel}`]?.icon?.v).toBe('airplane')

    const settingsBefore = getSettings()
    const before = await db.notes.toArray()
    expect(await seedDemoVault(KEY, { now: new Date(NOW.getTime() + 60_000) })).toBe(0)
    expect(await db.notes.toArray()).toEqual(before)
    expect(getSettings()).toEqual(settingsBefore)
  })

  it('a deleted sample folder is not made again', async () => {
    updateSettings((s) => ({ ...s, foldersDeleted: [{ id: FIXED_FOLDERS.Travel, deletedAt: '2026-10-01T00:00:00.000Z' }] }))
    await seedDemoVault(KEY, { now: NOW })
    expect(getSettings().folders.map((f) => f.id)).not.toContain(FIXED_FOLDERS.Travel)
  })

  it('a French user gets French titles and bodies with the English folders, tags and days', async () => {
    await i18next.changeLanguage('fr')
    await seedDemoVault(KEY, { language: 'fr', now: NOW })
    const trip = await db.notes.get(sampleItemId(KEY, '0a08'))
    expect(trip).toMatchObject({ title: 'Voyage à Tokyo', tags: ['tokyo'], folderId: FIXED_FOLDERS.Travel })
    expect(trip!.body).toContain('Trois jours à Tokyo')
    expect(trip!.trackers).toEqual({ journalDate: '2026-10-02', dateEnd: '2026-10-04' })
    expect((await db.notes.get(sampleItemId(KEY, '0a04')))?.tags).toEqual(['encryption', 'privacy'])
  })

  it('two devices of one account seed the same ids', async () => {
    await seedDemoVault(KEY, { now: NOW })
    const first = (await db.notes.toArray()).map((r) => r.id).sort()
    await Promise.all(db.tables.map((t) => t.clear()))
    await seedDemoVault(KEY, { now: new Date(NOW.getTime() + 3_600_000) })
    expect((await db.notes.toArray()).map((r) => r.id).sort()).toEqual(first)
  })
})

describe('new accounts', () => {
  it('get the sample medication and the starter factors once', async () => {
    await seedNewAccount(KEY, { now: NOW })
    const s = getSettings()
    expect(s.medications).toEqual([expect.objectContaining({ id: SAMPLE_MEDICATION_ID, name: 'Multivitamin', startedAt: '2026-10-07' })])
    expect(s.factors.map((f) => f.id)).toEqual(defaultFactors([]).map((f) => f.id))
    expect(s.factors[7]).toMatchObject({ id: '00000000-0000-4000-b100-000000000008', name: 'Bad weather' })
    await seedNewAccount(KEY, { now: NOW })
    expect(getSettings().medications).toHaveLength(1)
  })

  it('keeps factors the account has', () => {
    expect(defaultFactors([{ id: 'x', name: 'Mine' }])).toEqual([{ id: 'x', name: 'Mine' }])
  })
})
