// Fills a new account with the sample items in the user's language, with their folders and
// icons, the sample medication and the starter journal factors. Every device of the account
// derives the same ids, so two devices seeding at once write the same rows, and a second
// seeding finds them and writes nothing.
import i18next from 'i18next'
import { localDay } from '@/i18n/intlFormat'
import { addDays, weekdayOf } from '@/journal/schedule'
import { db } from '@/store/db'
import { FIXED_FOLDERS, type FolderRecord } from '@/store/folders'
import { folderLookKey, setItemLook, tagLookKey } from '@/store/itemLooks'
import type { NoteRecord } from '@/store/notesRepo'
import type { Medication } from '@/store/trackers'
import { getSettings, updateSettings } from '@/store/userSettings'
import type { UserSettings } from '@/store/userSettingsShape'
import { type RelativeDay, type SampleDoc, resolveSeeds } from './sampleContent'

/** Demo mode's own work-space folder. */
export const TEAM_FOLDER = 'f01de001-0000-4000-8000-000000000007'

interface SampleFolder {
  id: string
  /** The English name; a translation key where the name is translated. */
  name: string
  key?: string
  parentId: string | null
  icon: string
  demoOnly?: boolean
}

export const SAMPLE_FOLDERS: readonly SampleFolder[] = [
  { id: FIXED_FOLDERS.Marrowleaf, name: 'Marrowleaf', parentId: null, icon: 'lock' },
  { id: FIXED_FOLDERS.Markdown, name: 'Markdown', parentId: FIXED_FOLDERS.Marrowleaf, icon: 'pencil' },
  { id: FIXED_FOLDERS.Security, name: 'Security', key: 'shell:folders.seedSecurity', parentId: FIXED_FOLDERS.Marrowleaf, icon: 'shield' },
  { id: FIXED_FOLDERS.Travel, name: 'Travel', key: 'shell:folders.seedTravel', parentId: null, icon: 'airplane' },
  { id: TEAM_FOLDER, name: 'Team', key: 'shell:folders.seedTeam', parentId: null, icon: 'briefcase', demoOnly: true },
]

export const TAG_ICONS: Readonly<Record<string, string>> = {
  encryption: 'key',
  privacy: 'fingerprint',
  recipes: 'cooking-pot',
  tokyo: 'map-pin',
  rating: 'star',
  work: 'briefcase',
}

export const SAMPLE_MEDICATION_ID = '00000000-0000-4000-b000-000000000001'
export const STARTER_FACTORS = ['work', 'family', 'travel', 'holiday', 'deadline', 'sick', 'period', 'badWeather'] as const

/**
 * The id of a sample item: the account key's hex characters (padded to 32) around the seed id.
 * The fourth group breaks the UUID variant bits on purpose: no random id can ever take it.
 */
export function sampleItemId(accountKey: string, seedId: string): string {
  const h = accountKey.toLowerCase().replace(/[^0-9a-f]/g, '').padEnd(32, '0')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(12, 15)}-${seedId}-${h.slice(15, 27)}`
}

/** A relative day: "today", or a weekday counted back from the most recent Sunday (today on a Sunday). */
export function relativeDay(today: string, day: RelativeDay): string {
  if (day === 'today') return today
  const sunday = addDays(today, -weekdayOf(today))
  return addDays(sunday, -{ sunday: 0, saturday: 1, friday: 2, thursday: 3 }[day])
}

/** The factors, or the starter ones when there are none. */
export function defaultFactors(factors: readonly Record<string, unknown>[]): Record<string, unknown>[] {
  if (factors.length) return [...factors]
  return STARTER_FACTORS.map((key, i) => ({ id: `00000000-0000-4000-b100-${String(i + 1).padStart(12, '0')}`, name: i18next.t(`trackers:factors.starter.${key}`) }))
}

const folderName = (f: SampleFolder) => (f.key ? i18next.t(f.key, { lng: i18next.language }) : f.name)

/** The settings with the sample folders that are neither there nor deleted, and the icons. */
export function withSampleFolders(s: UserSettings, demo: boolean, stamp: string): UserSettings {
  const present = new Set(s.folders.map((f) => f.id))
  const gone = new Set(s.foldersDeleted.map((t) => t.id))
  const add: FolderRecord[] = []
  let itemStyles = s.itemStyles
  for (const f of SAMPLE_FOLDERS) {
    if (f.demoOnly && !demo) continue
    if (gone.has(f.id)) continue
    if (!present.has(f.id)) add.push({ id: f.id, name: folderName(f), parentId: f.parentId, order: SAMPLE_FOLDERS.indexOf(f), updatedAt: stamp })
    if (!itemStyles[folderLookKey(f.id)]?.icon) itemStyles = setItemLook(itemStyles, folderLookKey(f.id), { icon: f.icon, ...(f.demoOnly ? { space: 'work' } : {}) })
  }
  for (const [tag, icon] of Object.entries(TAG_ICONS)) {
    if (!itemStyles[tagLookKey(tag)]?.icon) itemStyles = setItemLook(itemStyles, tagLookKey(tag), { icon })
  }
  if (!add.length && itemStyles === s.itemStyles) return s
  return { ...s, folders: [...s.folders, ...add], itemStyles }
}

/** The settings with the sample medication and the starter factors where they are missing. */
export function withStarterTrackers(s: UserSettings, today: string): UserSettings {
  const meds = s.medications as Medication[]
  const hasMed = meds.some((m) => m && m.id === SAMPLE_MEDICATION_ID)
  const factors = s.factors.length ? s.factors : defaultFactors([])
  if (hasMed && factors === s.factors) return s
  const medication: Medication = {
    id: SAMPLE_MEDICATION_ID,
    name: 'Multivitamin',
    dosage: '1 tablet',
    timing: 'morning',
    startedAt: today,
    dosageHistory: [],
  }
  return { ...s, factors, medications: hasMed ? s.medications : [...s.medications, medication] }
}

export interface SeedOptions {
  /** The user's language; English when none. */
  language?: string | null
  demo?: boolean
  now?: Date
}

/** Journal entries are timed at 21:00 of their day. */
function journalTime(day: string): string {
  return new Date(Number(day.slice(0, 4)), Number(day.slice(5, 7)) - 1, Number(day.slice(8, 10)), 21).toISOString()
}

/** The row of a sample document. */
export function sampleRow(doc: SampleDoc, accountKey: string, index: number, now: Date): NoteRecord {
  const today = localDay(now)
  const day = doc.journalDay ? relativeDay(today, doc.journalDay) : null
  const at = doc.type === 'journal' && day ? journalTime(day) : new Date(now.getTime() - index * 1000).toISOString()
  const trackers: Record<string, unknown> = { ...(doc.trackers ?? {}) }
  if (day) trackers.journalDate = day
  if (day && doc.journalDayEnd && doc.type !== 'journal') {
    const end = relativeDay(today, doc.journalDayEnd)
    if (end > day) trackers.dateEnd = end
  }
  const folder = SAMPLE_FOLDERS.find((f) => f.name === doc.folder)
  return {
    id: sampleItemId(accountKey, doc.id),
    title: doc.title,
    body: doc.body,
    tags: doc.tags,
    createdAt: at,
    updatedAt: at,
    editedAt: at,
    dirty: 1,
    deleted: 0,
    trashed: 0,
    starred: doc.starred ? 1 : 0,
    locked: 0,
    pinProtected: 0,
    type: doc.type,
    folderId: folder?.id ?? null,
    ...(Object.keys(trackers).length ? { trackers } : {}),
  }
}

/**
 * Ensures the sample folders and icons in the settings (saved only when something changed),
 * then writes every sample item that has no live row yet. Answers the number of items written.
 */
export async function seedDemoVault(accountKey: string, options: SeedOptions = {}): Promise<number> {
  const now = options.now ?? new Date()
  const demo = !!options.demo
  const before = getSettings()
  const next = withSampleFolders(before, demo, now.toISOString())
  if (next !== before) updateSettings(() => next)
  const docs = (await resolveSeeds(options.language)).filter((d) => demo || !d.demoOnly)
  const rows = docs.map((doc, i) => sampleRow(doc, accountKey, i, now))
  return db.transaction('rw', db.notes, async () => {
    let written = 0
    for (const row of rows) {
      const existing = await db.notes.get(row.id)
      if (existing && !existing.deleted) continue
      await db.notes.put(row)
      written++
    }
    return written
  })
}

/** The sign-up's and the first sync's seeding: the samples, the medication and the factors. */
export async function seedNewAccount(accountKey: string, options: SeedOptions = {}): Promise<number> {
  const written = await seedDemoVault(accountKey, options)
  const today = localDay(options.now ?? new Date())
  const before = getSettings()
  const next = withStarterTrackers(before, today)
  if (next !== before) updateSettings(() => next)
  return written
}
