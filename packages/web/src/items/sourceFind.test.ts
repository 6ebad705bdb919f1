// @vitest-environment jsdom
// The source editor's find engine on a text area: replacing acts on the text as it is now, even
// when typing has changed it since the hits were last marked (the marks follow in idle time).
import { afterEach, describe, expect, it } from 'vitest'
import { sourceSearch } from './sourceFind'

afterEach(() => document.body.replaceChildren())

function area(text: string): HTMLTextAreaElement {
  const el = document.createElement('textarea')
  el.value = text
  document.body.append(el)
  return el
}

describe('the source find engine', () => {
  it.each([
    ['typing before the hit', 'one two', (el: HTMLTextAreaElement) => el.setRangeText('XYZ ', 0, 0), 'R', 'XYZ one R'],
    ['deleting before the hit', 'one two', (el: HTMLTextAreaElement) => el.setRangeText('', 0, 4), 'R', 'R'],
    ['the hit typed away', 'one two', (el: HTMLTextAreaElement) => el.setRangeText('to', 4, 7), 'R', 'one to'],
  ])('replace after %s', (_name, text, edit, replacement, expected) => {
    const el = area(text)
    const engine = sourceSearch(() => el, () => false, () => {})
    engine.setQuery('two', false)
    edit(el)
    engine.replace(replacement)
    expect(el.value).toBe(expected)
  })

  it('replace all after typing replaces the hits of the text as it is now', () => {
    const el = area('two and two')
    const engine = sourceSearch(() => el, () => false, () => {})
    engine.setQuery('two', false)
    el.setRangeText('a ', 0, 0)
    el.setRangeText(' two', el.value.length, el.value.length)
    expect(engine.replaceAll('3')).toBe(3)
    expect(el.value).toBe('a 3 and 3 3')
  })

  it('closing after typing selects the hit where it is now', () => {
    const el = area('one two')
    const engine = sourceSearch(() => el, () => false, () => {})
    engine.setQuery('two', false)
    el.setRangeText('XYZ ', 0, 0)
    engine.end()
    expect(el.value.slice(el.selectionStart, el.selectionEnd)).toBe('two')
  })

  it('a read-only area is not changed', () => {
    const el = area('two and two')
    const engine = sourceSearch(() => el, () => true, () => {})
    engine.setQuery('two', false)
    expect(engine.replace('3')).toBe(false)
    expect(engine.replaceAll('3')).toBe(0)
    expect(el.value).toBe('two and two')
  })
})
