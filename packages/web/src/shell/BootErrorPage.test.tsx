// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { BootErrorBoundary, bootErrorDetails } from './BootErrorPage'

const Thrower = (): never => {
  throw new RangeError('no room')
}

afterEach(() => vi.restoreAllMocks())

describe('BootErrorPage', () => {
  it('lists version, browser, error and stack, and never a phrase link', () => {
    const e = new Error('opening /#phrase=abandon+math failed')
    e.stack = undefined
    const lines = bootErrorDetails(e).split('\n')
    expect(lines).toHaveLength(4)
    expect(lines[0]).toMatch(/^Marrowleaf \d/)
    expect(lines[1]).toBe(navigator.userAgent)
    expect(lines[2]).toBe('Error: opening /#phrase=[removed] failed')
    expect(lines[3]).toBe('(no stack)')
  })

  it('logs the failure and selects the details when the clipboard refuses', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error('denied')) },
    })
    render(
      <BootErrorBoundary>
        <Thrower />
      </BootErrorBoundary>,
    )
    expect(screen.getByRole('heading').textContent).toBe('Marrowleaf could not start')
    expect(log.mock.calls.some((c) => c[0] === '[boot] render failed' && String(c[1]).includes('RangeError: no room'))).toBe(true)
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy details' }))
    })
    expect(screen.getByRole('button', { name: 'Selected, now copy it' })).toBeTruthy()
    expect(window.getSelection()?.toString()).toContain('RangeError: no room')
  })
})
