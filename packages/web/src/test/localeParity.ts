// Checks translation catalogues against the English edition: every key in every
// language, each plural key with exactly the forms that language's plural rules
// need, and the same {{placeholders}}.

export type Catalogue = Record<string, Record<string, unknown>> // namespace → nested texts

const PLURAL_SUFFIXES = ['zero', 'one', 'two', 'few', 'many', 'other'] as const
const PLURAL_RE = new RegExp(`^(.*)_(${PLURAL_SUFFIXES.join('|')})$`)

/** Flattens nested texts to "ns:dotted.path" → text; a non-string leaf is reported. */
export function flatten(catalogue: Catalogue, problems: string[] = [], lang = ''): Map<string, string> {
  const out = new Map<string, string>()
  const walk = (prefix: string, node: unknown) => {
    if (typeof node === 'string') out.set(prefix, node)
    else if (node && typeof node === 'object' && !Array.isArray(node)) {
      for (const [k, v] of Object.entries(node)) walk(prefix.endsWith(':') ? prefix + k : `${prefix}.${k}`, v)
    } else problems.push(`${lang} ${prefix}: not a text`)
  }
  for (const [ns, texts] of Object.entries(catalogue)) walk(`${ns}:`, texts)
  return out
}

export function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{\{\s*([^}\s,]+)[^}]*\}\}/g)].map((m) => m[1]))].sort()
}

/** Plural forms a language needs (from Intl.PluralRules), plus "_zero" wherever English offers one. */
export function pluralForms(lang: string, englishForms: ReadonlySet<string>): Set<string> {
  const forms = new Set<string>(new Intl.PluralRules(lang).resolvedOptions().pluralCategories)
  if (englishForms.has('zero')) forms.add('zero')
  return forms
}

interface KeyShape {
  plural: boolean
  forms: Set<string>
  placeholders: string[] // without count for plural keys
}

function shapes(flat: Map<string, string>): Map<string, KeyShape> {
  const out = new Map<string, KeyShape>()
  for (const [key, text] of flat) {
    const m = PLURAL_RE.exec(key)
    if (m) {
      const shape = out.get(m[1]) ?? { plural: true, forms: new Set<string>(), placeholders: [] }
      shape.forms.add(m[2])
      shape.placeholders = [...new Set([...shape.placeholders, ...placeholders(text).filter((p) => p !== 'count')])].sort()
      out.set(m[1], shape)
    } else out.set(key, { plural: false, forms: new Set(), placeholders: placeholders(text) })
  }
  return out
}

/** Every problem of every language, as readable lines; empty when all is in order. */
export function checkLocaleParity(catalogues: Record<string, Catalogue>, reference = 'en'): string[] {
  const problems: string[] = []
  const english = catalogues[reference]
  if (!english) return [`no ${reference} catalogue`]
  const enFlat = flatten(english, problems, reference)
  const enShapes = shapes(enFlat)
  for (const [base, shape] of enShapes) {
    if (shape.plural && !shape.forms.has('other')) problems.push(`${reference} ${base}: plural key without _other`)
    if (shape.plural && enFlat.has(base)) problems.push(`${reference} ${base}: both a plain text and plural forms`)
  }
  for (const [lang, catalogue] of Object.entries(catalogues)) {
    if (lang === reference) continue
    const missingNs = Object.keys(english).filter((ns) => !(ns in catalogue))
    for (const ns of missingNs) problems.push(`${lang}: namespace ${ns} missing`)
    const flat = flatten(catalogue, problems, lang)
    const own = shapes(flat)
    for (const [base, en] of enShapes) {
      if (!en.plural) {
        const text = flat.get(base)
        if (text === undefined) problems.push(`${lang} ${base}: missing`)
        else if (placeholders(text).join() !== en.placeholders.join())
          problems.push(`${lang} ${base}: placeholders {${placeholders(text)}} differ from English {${en.placeholders}}`)
        continue
      }
      const need = pluralForms(lang, en.forms)
      for (const form of need) {
        const text = flat.get(`${base}_${form}`)
        if (text === undefined) {
          problems.push(`${lang} ${base}_${form}: missing`)
          continue
        }
        const ph = placeholders(text).filter((p) => p !== 'count')
        if (ph.join() !== en.placeholders.join())
          problems.push(`${lang} ${base}_${form}: placeholders {${ph}} differ from English {${en.placeholders}}`)
      }
      for (const form of own.get(base)?.forms ?? []) {
        if (!need.has(form)) problems.push(`${lang} ${base}_${form}: not a plural form of ${lang}`)
      }
    }
    for (const [base] of own) {
      if (!enShapes.has(base)) problems.push(`${lang} ${base}: not in English`)
    }
  }
  return problems
}

/** Languages whose texts mostly repeat the English ones (copied instead of translated). */
export function untranslatedLanguages(catalogues: Record<string, Catalogue>, reference = 'en', limit = 0.5): string[] {
  const en = flatten(catalogues[reference])
  const out: string[] = []
  for (const [lang, catalogue] of Object.entries(catalogues)) {
    if (lang === reference) continue
    const flat = flatten(catalogue)
    let compared = 0
    let same = 0
    for (const [key, text] of en) {
      const words = text.replace(/\{\{[^}]*\}\}/g, '').replace(/[^\p{L}]/gu, '')
      if (words.length < 4 || !flat.has(key)) continue
      compared++
      if (flat.get(key) === text) same++
    }
    if (compared > 0 && same / compared > limit) out.push(lang)
  }
  return out
}
