import { describe, expect, it } from 'vitest'
import { checkLocaleParity, untranslatedLanguages } from './localeParity'

const en = {
  common: {
    save: 'Save {{name}}',
    items_one: '{{count}} item',
    items_other: '{{count}} items',
  },
}

describe('checkLocaleParity', () => {
  it('accepts a complete catalogue with the language’s own plural forms', () => {
    const pl = { common: { save: 'Zapisz {{name}}', items_one: '1 element', items_few: '{{count}} elementy', items_many: '{{count}} elementów', items_other: '{{count}} elementu' } }
    const ja = { common: { save: '{{name}} を保存', items_other: '{{count}} 件' } }
    expect(checkLocaleParity({ en, pl, ja })).toEqual([])
  })

  it.each([
    ['a missing key', { common: { items_one: 'x', items_other: 'y' } }, 'de common:save: missing'],
    ['a missing plural form', { common: { save: 'Speichern {{name}}', items_other: '{{count}} Dinge' } }, 'de common:items_one: missing'],
    ['a changed placeholder', { common: { save: 'Speichern {{title}}', items_one: 'x', items_other: 'y' } }, 'de common:save: placeholders'],
    ['a form the language does not have', { common: { save: 'Speichern {{name}}', items_one: 'x', items_few: 'z', items_other: 'y' } }, 'de common:items_few: not a plural form'],
    ['a key English does not have', { common: { save: 'Speichern {{name}}', items_one: 'x', items_other: 'y', extra: 'e' } }, 'de common:extra: not in English'],
    ['a missing namespace', {}, 'de: namespace common missing'],
  ])('reports %s', (_, de, problem) => {
    expect(checkLocaleParity({ en, de }).join('\n')).toContain(problem)
  })

  it('needs all six Arabic forms', () => {
    const ar = { common: { save: 'احفظ {{name}}', items_one: 'a', items_other: 'b', items_two: 'c' } }
    const problems = checkLocaleParity({ en, ar })
    expect(problems).toEqual(expect.arrayContaining(['ar common:items_zero: missing', 'ar common:items_few: missing', 'ar common:items_many: missing']))
  })

  it('flags a language that copies the English texts', () => {
    const fr = { common: { save: 'Save {{name}}', items_one: '{{count}} item', items_other: '{{count}} items' } }
    expect(untranslatedLanguages({ en, fr })).toEqual(['fr'])
  })
})
