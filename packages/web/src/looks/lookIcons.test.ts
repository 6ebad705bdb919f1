// The icon set as built: 312 offered icons in the 15 groups of their sizes plus
// the retired one, each with a drawing and a label in every language, keyword
// modules generated for all 21 languages, and the search over them.
import { spawnSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { LANGUAGES } from '@/i18n/languages'
import { LOOK_ICONS } from './lookIcons'
import { LOOK_ICON_GROUPS, OFFERED_LOOK_ICON_IDS, RETIRED_LOOK_ICON_IDS, loadKeywords, lookIconNumber, searchLookIcons, type IconTexts } from './lookIconGroups'

const WEB = join(import.meta.dirname, '../..')
const looksOf = (lang: string) => JSON.parse(readFileSync(join(WEB, 'src/i18n/locales', lang, 'looks.json'), 'utf8'))
const CODES = LANGUAGES.map((l) => l.code)

describe('the icon set', () => {
  it('the generated files are those the generator writes from the pinned packages', () => {
    const run = spawnSync(process.execPath, [join(WEB, 'scripts/genLooks.mjs'), '--check'], { encoding: 'utf8' })
    expect(run.stderr).toBe('')
    expect(run.status).toBe(0)
  })

  it('offers 312 icons in 15 groups of the set sizes, plus one retired', () => {
    expect(LOOK_ICON_GROUPS.map((g) => [g.key, g.ids.length])).toEqual([
      ['mark', 24], ['work', 32], ['files', 16], ['shopping', 24], ['home', 24], ['health', 16], ['food', 24], ['travel', 24],
      ['nature', 24], ['animals', 16], ['hobbies', 24], ['sport', 16], ['tech', 16], ['signals', 16], ['numbers', 16],
    ])
    expect(new Set(OFFERED_LOOK_ICON_IDS).size).toBe(312)
    expect(RETIRED_LOOK_ICON_IDS).toEqual(['radioactive'])
    expect(Object.keys(LOOK_ICONS).length).toBe(313)
  })

  it('every icon has a drawing, and a label and group labels in all 21 languages', () => {
    expect(CODES).toHaveLength(21)
    for (const id of [...OFFERED_LOOK_ICON_IDS, ...RETIRED_LOOK_ICON_IDS]) expect(LOOK_ICONS[id]?.length, id).toBeGreaterThan(0)
    for (const lang of CODES) {
      const looks = looksOf(lang)
      for (const id of [...OFFERED_LOOK_ICON_IDS, ...RETIRED_LOOK_ICON_IDS]) {
        if (lookIconNumber(id) === null) expect(looks.icons[id], `${lang} ${id}`).toBeTruthy()
      }
      for (const g of LOOK_ICON_GROUPS) expect(looks.groups[g.key], `${lang} ${g.key}`).toBeTruthy()
      expect(existsSync(join(WEB, 'src/looks/keywords', `${lang}.ts`)), lang).toBe(true)
    }
  })

  it('numbers are 0 to 9 and only for the number circles', () => {
    expect(lookIconNumber('number-circle-zero')).toBe(0)
    expect(lookIconNumber('number-circle-nine')).toBe(9)
    expect(lookIconNumber('airplane')).toBeNull()
  })
})

describe('searchLookIcons', () => {
  const en = looksOf('en')
  const textsFor = async (lang: string): Promise<IconTexts> => {
    const own = looksOf(lang)
    return {
      label: (id) => own.icons[id] ?? '',
      englishLabel: (id) => en.icons[id] ?? '',
      keywords: await loadKeywords(lang),
      englishKeywords: await loadKeywords('en'),
      groupLabel: (key) => own.groups[key],
    }
  }

  it('"Flugzeug" with German keywords finds the airplane', async () => {
    expect(searchLookIcons('Flugzeug', await textsFor('de'))).toContain('airplane')
  })

  it.each(CODES)('"plane" finds the airplane in %s', async (lang) => {
    expect(searchLookIcons('plane', await textsFor(lang))).toContain('airplane')
  })

  it('a label match comes before a keyword match', async () => {
    const hits = searchLookIcons('folder', await textsFor('en'))
    expect(hits[0]).toBe('folder')
  })
})
