// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { dropBefore, FormatBarBoard } from './FormatBarBoard'
import { FORMAT_BAR, type BarLayout } from './formatBar'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
})

function Harness({ start, changes }: { start: BarLayout; changes: BarLayout[] }) {
  const [layout, setLayout] = useState(start)
  return (
    <FormatBarBoard
      layout={layout}
      onChange={(next) => {
        changes.push(next)
        setLayout(next)
      }}
    />
  )
}

const openMenu = (key: string) => fireEvent.click(document.querySelector(`[data-board-item="${key}"]`)!)

describe('the customising board', () => {
  it('moves an item to the hidden list through its menu', () => {
    const changes: BarLayout[] = []
    render(<Harness start={FORMAT_BAR.stock()} changes={changes} />)
    openMenu('bold')
    expect(screen.getByRole('menu', { name: 'Options for Bold' })).toBeTruthy()
    expect(screen.getByRole('menuitemradio', { name: 'On the bar' }).getAttribute('aria-checked')).toBe('true')
    expect((screen.getByRole('menuitem', { name: 'Move left' }) as HTMLButtonElement).disabled).toBe(true)
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Hidden' }))
    expect(changes.at(-1)!.hidden).toContain('bold')
    expect(screen.getByText('They still work by shortcut and Markdown.')).toBeTruthy()
  })

  it('refuses hiding the last real button with its text', () => {
    const only = FORMAT_BAR.resolve({ bar: ['bold'], end: ['customize'], menu: [], attachMenu: [], hidden: FORMAT_BAR.items.map((i) => i.key).filter((k) => k !== 'bold' && k !== 'customize') })
    const changes: BarLayout[] = []
    render(<Harness start={only} changes={changes} />)
    openMenu('bold')
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Hidden' }))
    expect(screen.getByRole('alert').textContent).toBe('Keep at least one button on the bar.')
    expect(changes).toEqual([])
  })

  it('refuses a drop of Heading into the + menu with its text', () => {
    const changes: BarLayout[] = []
    render(<Harness start={FORMAT_BAR.stock()} changes={changes} />)
    fireEvent.dragStart(document.querySelector('[data-board-item="heading"]')!, { dataTransfer: { setData: () => {}, effectAllowed: '' } })
    fireEvent.drop(document.querySelector('[data-board-zone="menu"]')!, { clientX: 0, clientY: 0 })
    expect(screen.getByRole('alert').textContent).toBe('Heading can be on the bar or hidden, not in the + menu.')
    expect(changes).toEqual([])
  })

  it('outlines the bar\'s row for one second after opening', () => {
    vi.useFakeTimers()
    try {
      render(<Harness start={FORMAT_BAR.stock()} changes={[]} />)
      const row = () => document.querySelector('[data-board-zone="bar"]')!
      expect(row().getAttribute('data-intro')).toBe('1')
      expect(row().classList.contains('ml-board-intro')).toBe(true)
      act(() => vi.advanceTimersByTime(999))
      expect(row().getAttribute('data-intro')).toBe('1')
      act(() => vi.advanceTimersByTime(1))
      expect(row().hasAttribute('data-intro')).toBe(false)
      expect(row().classList.contains('ml-board-intro')).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })

  it('offers the + menu only to items that may live there', () => {
    render(<Harness start={FORMAT_BAR.stock()} changes={[]} />)
    openMenu('heading')
    const inMenu = screen.getByRole('menuitemradio', { name: /In the \+ menu/ }) as HTMLButtonElement
    expect(inMenu.disabled).toBe(true)
    expect(inMenu.textContent).toContain('opens a panel')
    expect(screen.queryByRole('menuitemradio', { name: 'In the attach menu' })).toBeNull()
  })

  it('steps an item right, past the bar into the end cluster', () => {
    const changes: BarLayout[] = []
    render(<Harness start={FORMAT_BAR.stock()} changes={changes} />)
    const last = FORMAT_BAR.stock().bar.at(-1)!
    openMenu(last)
    fireEvent.click(screen.getByRole('menuitem', { name: 'Move right' }))
    expect(changes.at(-1)!.end[0]).toBe(last)
  })
})

describe('the hints for the device', () => {
  const stock = FORMAT_BAR.stock()
  // Only separators hidden: the copy items, hidden in the stock layout, go to the + menu.
  const nothingReal = FORMAT_BAR.resolve({ ...stock, menu: [...stock.menu, 'copyAsPlain', 'copyAsMarkdown'], hidden: stock.hidden.filter((k) => k.startsWith('separator')) })

  it.each<[string, boolean, BarLayout, string, string]>([
    ['a mouse, real items hidden', false, stock, 'Drag to move, click for options.', 'They still work by shortcut and Markdown.'],
    ['a mouse, nothing real hidden', false, nothingReal, 'Drag to move, click for options.', 'Drop a button here to hide it.'],
    ['touch, real items hidden', true, stock, 'Tap a button for its options.', 'They still work by shortcut and Markdown.'],
    ['touch, nothing real hidden', true, nothingReal, 'Tap a button for its options.', 'Nothing is hidden.'],
  ])('%s', (_, touch, layout, barHint, hiddenNote) => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: touch && query === '(hover: none)' }))
    render(<Harness start={layout} changes={[]} />)
    expect(screen.getByText(barHint)).toBeTruthy()
    expect(screen.getByText(hiddenNote)).toBeTruthy()
    // Items drag only where there is a pointer that hovers; a tap still opens the menu.
    expect(document.querySelector('[data-board-item="bold"]')!.getAttribute('draggable')).toBe(String(!touch))
    openMenu('bold')
    expect(screen.getByRole('menu', { name: 'Options for Bold' })).toBeTruthy()
  })
})

describe('where a drop lands', () => {
  // Three 40 px items in a row, then two wrapped to a second row.
  const box = (key: string, left: number, top: number) => ({ key, left, top, width: 40, height: 32 })
  const row = [box('a', 0, 0), box('b', 44, 0), box('c', 88, 0), box('d', 0, 36), box('e', 44, 36)]
  it.each<[string, number, number, boolean, string | null]>([
    ['left half of the nearest item: before it', 50, 16, false, 'b'],
    ['right half: before the next one', 80, 16, false, 'c'],
    ['right half of the last: the end', 127, 16, false, 'd'],
    ['right half of the last of all: the end of the zone', 80, 50, false, null],
    ['the second row by its own items', 10, 50, false, 'd'],
    ['far below: the nearest still decides', 10, 500, false, 'd'],
    ['right to left: the right half is before', 80, 16, true, 'b'],
    ['right to left: the left half is after', 50, 16, true, 'c'],
  ])('%s', (_, x, y, rtl, before) => {
    expect(dropBefore(row, x, y, rtl)).toBe(before)
  })
  it('an empty zone takes the item at its end', () => {
    expect(dropBefore([], 10, 10)).toBeNull()
  })
})
