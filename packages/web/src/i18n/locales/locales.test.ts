// The shipped translations: every English key in all 21 languages with each
// language's plural forms and the same placeholders; and really translated.
//
// Adding a key: put it in locales/en/<namespace>.json and in the same file of
// every other language. A plural key "items_one"/"items_other" needs, in each
// language, exactly the suffixes of its plural categories (Intl.PluralRules):
//   one, other: en de nl tr sv · other only: ja ko zh-TW th
//   one, many, other: fr it es ca pt-PT pt-BR · one, few, many, other: pl cs sk uk ru
//   zero, one, two, few, many, other: ar
// ("_zero" may be added in English for a special text at 0; every language then needs it.)
// A failure lists each problem as "<lang> <ns>:<key>: <what>".
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { NAMESPACES } from '@/i18n/i18n'
import { LANGUAGE_CODES } from '@/i18n/languageTags'
import { type Catalogue, checkLocaleParity, untranslatedLanguages } from '@/test/localeParity'

const dir = import.meta.dirname
const catalogues: Record<string, Catalogue> = {}
for (const lang of readdirSync(dir, { withFileTypes: true }).filter((d) => d.isDirectory())) {
  catalogues[lang.name] = {}
  for (const file of readdirSync(join(dir, lang.name)).filter((f) => f.endsWith('.json'))) {
    catalogues[lang.name][file.replace(/\.json$/, '')] = JSON.parse(readFileSync(join(dir, lang.name, file), 'utf8'))
  }
}

describe('translation files', () => {
  it('exist for every language and namespace, and nothing else', () => {
    expect(Object.keys(catalogues).sort()).toEqual([...LANGUAGE_CODES].sort())
    for (const lang of LANGUAGE_CODES) expect(Object.keys(catalogues[lang]).sort()).toEqual([...NAMESPACES].sort())
  })

  it('hold every English key in every language, with its plural forms and placeholders', () => {
    expect(checkLocaleParity(catalogues)).toEqual([])
  })

  it('are translated, not copies of the English', () => {
    expect(untranslatedLanguages(catalogues)).toEqual([])
  })
})
