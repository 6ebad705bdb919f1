// @vitest-environment jsdom
// The tag input's suggestions: which tags it offers, the create row, and the keys that move
// through and commit them.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { TagInput, tagRows } from './TagInput'

beforeAll(async () => {
  await bootLanguage
})

afterEach(() => cleanup())

const counts = [
  { tag: 'work', count: 3 },
  { tag: 'Workshop', count: 9 },
  { tag: 'homework', count: 20 },
  { tag: 'wonder', count: 1 },
  { tag: 'w1', count: 2 },
  { tag: 'w2', count: 2 },
  { tag: 'w3', count: 2 },
  { tag: 'w4', count: 2 },
]
const names = (rows: ReturnType<typeof tagRows>) => rows.map((r) => (r.kind === 'tag' ? `${r.tag}:${r.count}` : `create:${r.tag}`))

describe('the suggestions', () => {
  it.each([
    ['tags that begin with the text, most used first, and a create row', 'wor', [], ['Workshop:9', 'work:3', 'create:wor']],
    ['a leading hash is ignored', '#wor', [], ['Workshop:9', 'work:3', 'create:wor']],
    ['a tag of the item is left out, in any case', 'wor', ['WORK'], ['Workshop:9', 'create:wor']],
    ['no create row for an existing suggestion', 'work', [], ['Workshop:9', 'work:3']],
    ['no create row for a tag of the item', 'work', ['Work'], ['Workshop:9']],
    ['at most five', 'w', [], ['Workshop:9', 'work:3', 'w1:2', 'w2:2', 'w3:2', 'create:w']],
    ['blank text has none', '  ', [], []],
  ])('%s', (_name, text, tags, expected) => {
    expect(names(tagRows(text, tags, counts))).toEqual(expected)
  })

  it('the matched part is marked', () => {
    const [row] = tagRows('Wor', [], [{ tag: 'Workshop', count: 1 }])
    expect(row).toMatchObject({ kind: 'tag', start: 0, end: 3 })
  })
})

describe('choosing a suggestion', () => {
  function shown(tags: string[] = []) {
    const onChange = vi.fn()
    render(<TagInput tags={tags} counts={counts} onChange={onChange} />)
    const input = screen.getByTestId('tag-input') as HTMLInputElement
    return { input, onChange }
  }

  it('Down and Up move through the rows, wrapping; Enter commits the highlighted one', () => {
    const { input, onChange } = shown(['trip'])
    fireEvent.change(input, { target: { value: 'wor' } })
    const list = screen.getByTestId('tag-suggestions')
    expect(list.textContent).toContain('#Workshop9')
    expect(list.textContent).toContain('Create “#wor”')
    expect(list.querySelector('strong')?.textContent).toBe('Wor')
    const selected = () => [...list.querySelectorAll('[role="option"]')].findIndex((o) => o.getAttribute('aria-selected') === 'true')
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    expect(selected()).toBe(0)
    fireEvent.keyDown(input, { key: 'ArrowUp' })
    expect(selected()).toBe(2)
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    expect(selected()).toBe(1)
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(onChange).toHaveBeenLastCalledWith(['trip', 'work'])
    expect(screen.queryByTestId('tag-suggestions')).toBeNull()
  })

  it('without a highlight Enter adds the typed text; a click picks a row', () => {
    const { input, onChange } = shown()
    fireEvent.change(input, { target: { value: 'wor' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(onChange).toHaveBeenLastCalledWith(['wor'])
    fireEvent.change(input, { target: { value: 'hom' } })
    fireEvent.click(document.querySelector('[data-suggestion="homework"]')!)
    expect(onChange).toHaveBeenLastCalledWith(['wor', 'homework'])
  })

  it('Escape closes the list without leaving the input; typing opens it again', () => {
    const { input } = shown()
    const outside = vi.fn()
    window.addEventListener('keydown', outside)
    try {
      fireEvent.change(input, { target: { value: 'wor' } })
      act(() => void fireEvent.keyDown(input, { key: 'Escape' }))
      expect(screen.queryByTestId('tag-suggestions')).toBeNull()
      expect(outside).not.toHaveBeenCalled()
      fireEvent.change(input, { target: { value: 'work' } })
      expect(screen.getByTestId('tag-suggestions')).not.toBeNull()
    } finally {
      window.removeEventListener('keydown', outside)
    }
  })
})
