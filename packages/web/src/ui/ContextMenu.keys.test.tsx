// @vitest-environment jsdom
// The letter keys of a keyboard menu (the new-item menu's q, n, t, … among them).
import { cleanup, fireEvent, render } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { ContextMenu } from './ContextMenu'

afterEach(cleanup)

function menu() {
  const picked: string[] = []
  const items = ['n', 'l'].map((letter) => ({ label: `Entry ${letter}`, pick: letter, onSelect: () => picked.push(letter) }))
  const closed: number[] = []
  render(<ContextMenu state={{ x: 10, y: 10, items, keyboard: true, alignEnd: false, opener: null }} onClose={() => closed.push(1)} />)
  return { picked, closed }
}

describe('letters of a keyboard menu', () => {
  it.each([
    ['the letter', { key: 'l', code: 'KeyL' }, ['l']],
    ['in upper case', { key: 'L', code: 'KeyL', shiftKey: true }, ['l']],
    ['the same key on a Cyrillic layout', { key: 'д', code: 'KeyL' }, ['l']],
    ['a Latin letter from another key', { key: 'l', code: 'KeyK' }, ['l']],
    ['another non-Latin key', { key: 'ж', code: 'Semicolon' }, []],
    ['with Control', { key: 'l', code: 'KeyL', ctrlKey: true }, []],
  ])('%s', (_name, key, want) => {
    const m = menu()
    fireEvent.keyDown(window, key)
    expect(m.picked).toEqual(want)
  })
})
