// The offered look icons in their groups, the retired ones that still draw, and
// the search over labels and keywords in the reader's language and English.
import { textMatcher } from '@/lib/textMatch'
import data from './lookIconData.json'

export interface LookIconGroup {
  key: string
  ids: readonly string[]
}

export const LOOK_ICON_GROUPS: readonly LookIconGroup[] = data.groups.map((g) => ({ key: g.key, ids: g.icons.map(([id]) => id) }))
export const RETIRED_LOOK_ICON_IDS: readonly string[] = data.retired.map(([id]) => id)
export const OFFERED_LOOK_ICON_IDS: readonly string[] = LOOK_ICON_GROUPS.flatMap((g) => g.ids)

const NUMBERS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine']

/** 0 to 9 for "number-circle-zero" … "number-circle-nine", else null. */
export function lookIconNumber(id: string): number | null {
  const m = /^number-circle-(\w+)$/.exec(id)
  const n = m ? NUMBERS.indexOf(m[1]) : -1
  return n >= 0 ? n : null
}

/** The label of an icon; `t` is a translator bound to the looks texts. */
export function lookIconLabel(t: (key: string, options?: Record<string, unknown>) => string, id: string): string {
  const n = lookIconNumber(id)
  return n === null ? t(`looks:icons.${id}`) : t('looks:number', { n })
}

export type Keywords = Readonly<Record<string, string>>

/** The keyword module of a language, loaded on demand. */
const keywordModules = import.meta.glob<{ default: Keywords }>('./keywords/*.ts')
export async function loadKeywords(lang: string): Promise<Keywords> {
  const load = keywordModules[`./keywords/${lang}.ts`]
  return load ? (await load()).default : {}
}

export interface IconTexts {
  label: (id: string) => string
  englishLabel: (id: string) => string
  keywords: Keywords
  englishKeywords: Keywords
  groupLabel: (key: string) => string
}

/**
 * Icons whose label, English label, keywords, English keywords or group label
 * match: by the first matching text's place in that list, then the match's
 * quality, then the set's order.
 */
export function searchLookIcons(query: string, texts: IconTexts): string[] {
  const match = textMatcher(query)
  const hits: { id: string; text: number; level: number; at: number }[] = []
  let at = 0
  for (const group of LOOK_ICON_GROUPS) {
    for (const id of group.ids) {
      const candidates = [texts.label(id), texts.englishLabel(id), texts.keywords[id] ?? '', texts.englishKeywords[id] ?? '', texts.groupLabel(group.key)]
      for (let i = 0; i < candidates.length; i++) {
        const m = candidates[i] ? match(candidates[i]) : null
        if (m) {
          hits.push({ id, text: i, level: m.level, at })
          break
        }
      }
      at++
    }
  }
  return hits.sort((a, b) => a.text - b.text || b.level - a.level || a.at - b.at).map((h) => h.id)
}
