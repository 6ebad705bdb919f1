// @vitest-environment jsdom
// Names the user typed go into texts as written: never read as placeholders, nestings or markup,
// in the plain texts of toasts and labels and in the `Trans` texts of confirmations.
import { cleanup, render } from '@testing-library/react'
import { Trans } from 'react-i18next'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import i18next, { bootLanguage, ensureLanguage } from './i18n'
import { LANGUAGE_CODES } from './languageTags'
import { restoreValues, shieldValue, unescapeValues } from './literalValues'

beforeAll(async () => {
  await bootLanguage
  for (const code of LANGUAGE_CODES) await ensureLanguage(code)
})
afterEach(cleanup)

const HOSTILE = [
  '{{count}}', '{{tag}}', '{{folder}}', '{{ title }}', '{{count, number}}', '{{- tag}}', '$t(common:actions.close)',
  '<b>Evil</b>', '<highlight>x</highlight>', '<0>zero</0>', 'R&D', '&amp;lt;', 'a $& b $1', '\uFDD0a', '{{{{}}}}',
]

describe('shielding', () => {
  it.each(HOSTILE)('%s comes back as written, or as entities that decode to it', (value) => {
    const shielded = shieldValue(value)
    expect(shielded).not.toMatch(/[{}$<>&]/)
    expect(restoreValues(`«${shielded}»`, false)).toBe(`«${value}»`)
    expect(restoreValues(shielded, true)).not.toMatch(/[{}<>]/)
    expect(unescapeValues(restoreValues(shielded, true))).toBe(value)
  })
})

// Texts of confirmations and toasts that insert names, with the values each takes; the
// first value is the user's name.
const NAMED: [key: string, name: string, others: Record<string, unknown>][] = [
  ['notes:toast.addedTag', 'tag', { count: 3 }],
  ['notes:tagConfirm.deleteBody', 'tag', { count: 3 }],
  ['notes:tagConfirm.mergeBody', 'tag', { count: 1, targetTag: 'Home' }],
  ['notes:tagConfirm.mergeBody', 'targetTag', { count: 2, tag: 'work' }],
  ['notes:ambiguousLink.body', 'title', {}],
  ['notes:createNote.body', 'title', {}],
  ['notes:split.done', 'title', {}],
  ['shell:folders.movedItems', 'folder', { count: 2 }],
  ['shell:folders.deleteConfirmBodyRoot', 'folder', {}],
  ['shell:folders.deleteConfirmBodyNested', 'folder', { parent: 'Parent' }],
  ['shell:folders.deleteConfirmBodyNested', 'parent', { folder: 'Child' }],
  ['shell:folders.deleteConfirmBranchRoot', 'folder', {}],
  ['shell:folders.deleteConfirmBranchNested', 'folder', { parent: 'Parent' }],
  ['shell:spaces.movedToWork', 'folder', {}],
  ['shell:spaces.movedToPersonal', 'folder', {}],
  ['shell:staleEditor.copyToast', 'title', {}],
  ['shell:quickAdd.newListWith', 'title', { count: 4 }],
  ['shell:quickAdd.addTasks', 'title', { count: 1 }],
]
const MARKER = 'QXNAMEXQ'

describe('texts that insert names', () => {
  // "{{- name}}" inserts a value past the shield (and i18next reads it again): no text may use it.
  it('no text of any language inserts a value unescaped', () => {
    const files = import.meta.glob<unknown>('./locales/*/*.json', { eager: true, import: 'default' })
    expect(Object.keys(files).length).toBeGreaterThan(21 * 10)
    const raw = Object.entries(files).filter(([, texts]) => /\{\{\s*-/.test(JSON.stringify(texts))).map(([file]) => file)
    expect(raw).toEqual([])
  })

  it.each(LANGUAGE_CODES)('in %s every name shows as written', (lng) => {
    const t = i18next.getFixedT(lng)
    for (const [key, name, others] of NAMED) {
      const plain = t(key, { ...others, [name]: MARKER })
      expect(plain, `${lng} ${key}`).toContain(MARKER)
      for (const value of HOSTILE) expect(t(key, { ...others, [name]: value }), `${lng} ${key} ${value}`).toBe(plain.split(MARKER).join(value))
    }
  })

  it.each<[string, string, Record<string, unknown>]>([
    ['notes:tagConfirm.deleteBody', 'tag', { count: 3 }],
    ['notes:tagConfirm.mergeBody', 'tag', { count: 3, targetTag: 'Home' }],
    ['notes:tagConfirm.mergeBody', 'targetTag', { count: 3, tag: 'work' }],
    ['notes:createNote.body', 'title', {}],
  ])('a confirmation %s renders the %s as text beside its own emphasis', (key, name, others) => {
    for (const value of HOSTILE) {
      const expected = render(<Trans i18nKey={key} values={{ ...others, [name]: MARKER }} components={{ highlight: <strong /> }} />)
      const want = { text: expected.container.textContent!.split(MARKER).join(value), strong: expected.container.querySelectorAll('strong').length }
      expected.unmount()
      const got = render(<Trans i18nKey={key} values={{ ...others, [name]: value }} components={{ highlight: <strong /> }} />)
      expect({ text: got.container.textContent, strong: got.container.querySelectorAll('strong').length }, value).toEqual(want)
      expect(got.container.querySelector('b, [data-zero]')).toBeNull()
      got.unmount()
    }
  })
})
