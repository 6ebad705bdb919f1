import i18next from 'i18next'
import { beforeAll, describe, expect, it } from 'vitest'
import en from '@/i18n/locales/en/editor.json'
import { pickerMove, pickerTypes } from './calloutPicker'

beforeAll(async () => {
  await i18next.init({ lng: 'en', resources: { en: { editor: en } } })
})

describe('the callout picker', () => {
  it('offers the 27 insertable types without a query', () => {
    const all = pickerTypes('')
    expect(all).toHaveLength(27)
    expect(all).not.toContain('kanban')
    expect(all).not.toContain('column')
  })

  it.each([
    ['warn', ['warning']],
    ['see', ['seealso']],
    ['to-do', ['todo']],
    ['zzz', []],
  ])('filters %j by the translated name or the type', (query, first) => {
    expect(pickerTypes(query).slice(0, first.length)).toEqual(first)
  })

  it.each<[number, string, boolean, number]>([
    [0, 'ArrowRight', false, 1],
    [0, 'ArrowRight', true, 0],
    [1, 'ArrowLeft', true, 2],
    [0, 'ArrowDown', false, 3],
    [4, 'ArrowUp', false, 1],
    [1, 'ArrowUp', false, 1],
    [25, 'ArrowDown', false, 25],
    [26, 'ArrowRight', false, 26],
  ])('from %i, %s (right to left: %s) goes to %i', (from, key, rtl, to) => {
    expect(pickerMove(from, 27, key, rtl)).toBe(to)
  })
})
