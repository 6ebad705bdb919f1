// The sample documents: Markdown files per language with a front-matter block. A translation
// supplies only the title and the body; the English file's front matter (id, type, tags,
// folder, order, days, trackers) always applies, and a stem missing in a language is English.
const files = import.meta.glob<string>('./content/*/*.md', { query: '?raw', import: 'default' })

export const SAMPLE_TYPES = ['note', 'task', 'journal', 'link', 'event'] as const
export type SampleType = (typeof SAMPLE_TYPES)[number]
export const RELATIVE_DAYS = ['today', 'thursday', 'friday', 'saturday', 'sunday'] as const
export type RelativeDay = (typeof RELATIVE_DAYS)[number]

export interface SampleDoc {
  stem: string
  /** Four hex characters; the item's id derives from it. */
  id: string
  title: string
  body: string
  type: SampleType
  tags: string[]
  folder: string | null
  starred: boolean
  demoOnly: boolean
  order: number
  trackers: Record<string, unknown> | null
  journalDay: RelativeDay | null
  journalDayEnd: RelativeDay | null
}

/** The front matter's keys and values (quotes removed) and the body after it. */
export function splitFrontMatter(text: string): { meta: Record<string, string>; body: string } {
  const m = /^---\r?\n([\s\S]*?)\r?\n---\r?\n?([\s\S]*)$/.exec(text)
  if (!m) return { meta: {}, body: text }
  const meta: Record<string, string> = {}
  for (const line of m[1].split(/\r?\n/)) {
    const at = line.indexOf(':')
    if (at <= 0) continue
    let value = line.slice(at + 1).trim()
    if (value.length >= 2 && ((value[0] === '"' && value.endsWith('"')) || (value[0] === "'" && value.endsWith("'")))) value = value.slice(1, -1)
    meta[line.slice(0, at).trim()] = value
  }
  return { meta, body: m[2] }
}

const oneOf = <T extends string>(list: readonly T[], v: string | undefined): T | null => ((list as readonly string[]).includes(v ?? '') ? (v as T) : null)

function trackersOf(v: string | undefined): Record<string, unknown> | null {
  if (!v) return null
  try {
    const parsed: unknown = JSON.parse(v)
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) && Object.keys(parsed).length ? (parsed as Record<string, unknown>) : null
  } catch {
    return null
  }
}

/** A document from its English front matter and, when given, a translation's title and body. */
export function sampleDoc(stem: string, english: string, translated?: string): SampleDoc | null {
  const { meta, body } = splitFrontMatter(english)
  const own = translated ? splitFrontMatter(translated) : null
  if (!/^[0-9a-f]{4}$/i.test(meta.id ?? '') || !meta.title) return null
  const order = Number(meta.order)
  return {
    stem,
    id: meta.id.toLowerCase(),
    title: own?.meta.title || meta.title,
    body: own?.meta.title ? own.body : body,
    type: oneOf(SAMPLE_TYPES, meta.type) ?? 'note',
    tags: (meta.tags ?? '').split(',').map((t) => t.trim().replace(/^#/, '')).filter(Boolean),
    folder: meta.folder || null,
    starred: meta.starred === 'true',
    demoOnly: meta.demoOnly === 'true',
    order: meta.order !== undefined && Number.isFinite(order) ? order : 100,
    trackers: trackersOf(meta.trackers),
    journalDay: oneOf(RELATIVE_DAYS, meta.journalDay),
    journalDayEnd: oneOf(RELATIVE_DAYS, meta.journalDayEnd),
  }
}

const stemOf = (path: string) => path.slice(path.lastIndexOf('/') + 1, -'.md'.length)

/** The sample documents of a language (English when none or missing), by order, then stem. */
export async function resolveSeeds(language?: string | null): Promise<SampleDoc[]> {
  const paths = Object.keys(files).filter((p) => p.startsWith('./content/en/'))
  const docs = await Promise.all(
    paths.map(async (path) => {
      const stem = stemOf(path)
      const english = await files[path]()
      const own = language && language !== 'en' ? files[`./content/${language}/${stem}.md`] : undefined
      const translated = own ? await own().catch(() => undefined) : undefined
      return sampleDoc(stem, english, translated)
    }),
  )
  return docs.filter((d): d is SampleDoc => !!d).sort((a, b) => a.order - b.order || (a.stem < b.stem ? -1 : a.stem > b.stem ? 1 : 0))
}
