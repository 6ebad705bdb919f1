// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { COLOURED_RUNS, ColoredPassword, charClass, classRuns } from './ColoredPassword'

afterEach(() => cleanup())

describe('ColoredPassword', () => {
  it.each([
    ['7', 'digit'],
    ['٣', 'digit'],
    ['A', 'upper'],
    ['Ǆ', 'upper'],
    ['ǅ', 'upper'],
    ['a', 'letter'],
    ['ß', 'letter'],
    ['я', 'letter'],
    ['!', 'symbol'],
    [' ', 'symbol'],
    ['😀', 'symbol'],
  ])('%j is a %s', (ch, cls) => {
    expect(charClass(ch)).toBe(cls)
  })

  it('groups runs of one class, never splitting a character', () => {
    expect(classRuns('abC12!😀x')).toEqual([
      { cls: 'letter', text: 'ab' },
      { cls: 'upper', text: 'C' },
      { cls: 'digit', text: '12' },
      { cls: 'symbol', text: '!😀' },
      { cls: 'letter', text: 'x' },
    ])
  })

  it('draws every character once, each run marked with its class', () => {
    const { container } = render(<ColoredPassword password="l1O0-x" />)
    const spans = [...container.querySelectorAll('span[data-class]')]
    expect(spans.map((s) => [s.getAttribute('data-class'), s.textContent])).toEqual([
      ['letter', 'l'], ['digit', '1'], ['upper', 'O'], ['digit', '0'], ['symbol', '-'], ['letter', 'x'],
    ])
    expect(container.textContent).toBe('l1O0-x')
    expect(new Set(spans.map((s) => s.className)).size).toBe(4)
  })
})

describe('ColoredPassword, hostile', () => {
  it('a huge password of alternating classes shows whole, with a bounded number of coloured runs', () => {
    const password = 'a1'.repeat(100_000) + 'Z!'
    const { container } = render(<ColoredPassword password={password} />)
    const bdi = container.querySelector('[data-ml-colored-password]')!
    expect(bdi.textContent).toBe(password)
    expect(bdi.querySelectorAll('span[data-class]').length).toBe(COLOURED_RUNS)
    expect(bdi.querySelector('span[data-class="digit"]')!.textContent).toBe('1')
  })
})
