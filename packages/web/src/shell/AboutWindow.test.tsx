// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '@/i18n/i18n'
import { APP_VERSION } from '@/lib/version'
import AboutWindow from './AboutWindow'

const close = vi.fn(() => Promise.resolve())
vi.mock('@/native/window', () => ({ getCurrentWindow: () => ({ close }) }))
const openUrl = vi.hoisted(() => vi.fn((_: string) => Promise.resolve()))
vi.mock('@/lib/openExternal', () => ({ openExternal: (url: string) => openUrl(url) }))

describe('AboutWindow', () => {
  beforeEach(() => {
    close.mockClear()
    openUrl.mockClear()
  })
  afterEach(() => {
    cleanup()
    delete (window as { __FW__?: unknown }).__FW__
  })

  it('each of its four buttons hands an https page of the website to the system browser', async () => {
    ;(window as { __FW__?: unknown }).__FW__ = {}
    const { container } = render(<AboutWindow />)
    const buttons = [...container.querySelectorAll('button')]
    expect(buttons).toHaveLength(4)
    for (const b of buttons) fireEvent.click(b)
    expect(openUrl).toHaveBeenCalledTimes(4)
    const urls = openUrl.mock.calls.map(([u]) => new URL(u))
    expect(urls.every((u) => u.protocol === 'https:' && u.host === urls[0].host)).toBe(true)
    expect(urls.map((u) => u.pathname)).toEqual(['/en', '/help', '/changelog', '/roadmap'])
  })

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
    expect(screen.getByTestId('about-version').textContent).toContain(APP_VERSION)
    fireEvent.keyDown(window, key)
    expect(close).toHaveBeenCalledTimes(times)
  })
})
