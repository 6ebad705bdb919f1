// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '@/i18n/i18n'
import AboutWindow from './AboutWindow'

const close = vi.fn(() => Promise.resolve())
vi.mock('@/native/window', () => ({ getCurrentWindow: () => ({ close }) }))

describe('AboutWindow', () => {
  beforeEach(() => close.mockClear())
  afterEach(cleanup)

  it.each([
    ['Escape', 1, { key: 'Escape', code: 'Escape' }],
    ['Ctrl+W', 1, { key: 'w', code: 'KeyW', ctrlKey: true }],
    ['Ctrl+W on a Cyrillic layout', 1, { key: 'ц', code: 'KeyW', ctrlKey: true }],
    ['Ctrl+W on a Greek layout', 1, { key: 'ς', code: 'KeyW', ctrlKey: true }],
    ['Ctrl+Shift+W', 0, { key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true }],
    ['W alone', 0, { key: 'w', code: 'KeyW' }],
    ['Ctrl+Z on a layout with Z at the W key', 0, { key: 'z', code: 'KeyW', ctrlKey: true }],
  ])('%s closes this window %i time(s)', (_, times, key) => {
    render(<AboutWindow />)
    expect(screen.getByTestId('about-version').textContent).toContain('0.726.9')
    fireEvent.keyDown(window, key)
    expect(close).toHaveBeenCalledTimes(times)
  })
})
