// @vitest-environment jsdom
// The drawing's keys in the shortcut help and the hotkeys window, and the size line of the
// drawing bar.
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { NOTE_SIZE_LIMIT } from '@/sync/sync'
import { DrawingBar } from './DrawingBar'
import { DrawingHotkeys } from './DrawingHotkeys'
import { HotkeysPane } from './HotkeysPane'

beforeAll(async () => {
  await bootLanguage
})
afterEach(cleanup)

const rowText = (id: string) => document.querySelector(`[data-hotkey="${id}"] kbd`)?.textContent

describe('the drawing keys', () => {
  it('the help pane\'s Drawings tab lists the drawing groups in this system\'s form', () => {
    render(<HotkeysPane />)
    expect(rowText('selection')).toBeUndefined()
    fireEvent.click(screen.getByRole('tab', { name: 'Drawings' }))
    expect(screen.getByRole('region', { name: 'Tools' })).toBeTruthy()
    expect(screen.getByRole('region', { name: 'Editing' })).toBeTruthy()
    expect(rowText('selection')).toBe('V / 1')
    expect(rowText('group')).toBe('Ctrl+G / Ctrl+Shift+G')
    expect(rowText('help')).toBe('?')
  })

  it('the hotkeys window has its title and the cheat sheet', () => {
    render(<DrawingHotkeys onClose={() => {}} />)
    expect(screen.getByRole('dialog', { name: 'Drawing hotkeys' })).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Printable cheat sheet' })).toBeTruthy()
    expect(rowText('keepTool')).toBe('Q')
  })
})

describe('the drawing bar\'s size line', () => {
  const tools = { locked: false, zoom: 1.5, phone: false, styled: false }
  it.each<[number, string | null, string | null]>([
    [1000, null, null],
    [Math.ceil(0.72 * NOTE_SIZE_LIMIT), 'near', '72% of the 1 MB sync limit'],
    [NOTE_SIZE_LIMIT + 1, 'over', 'over the 1 MB sync limit, stays on this device'],
  ])('a drawing of %d bytes', (size, warning, text) => {
    render(<DrawingBar readOnly={false} tools={tools} size={size} onTool={() => {}} canCustomize />)
    const line = screen.queryByTestId('drawing-size')
    expect(line?.getAttribute('data-warning') ?? null).toBe(warning)
    expect(line?.textContent ?? null).toBe(text)
    expect(screen.getByRole('button', { name: 'Reset zoom 150%' })).toBeTruthy()
  })
})
