// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import '@/i18n/i18n'
import { UpdateToast, versionLine } from './UpdateToast'

afterEach(cleanup)

describe('UpdateToast', () => {
  it('announces an available update politely with its version, changelog, action and dismiss', () => {
    const onAction = vi.fn()
    const onChangelog = vi.fn()
    const onDismiss = vi.fn()
    render(<UpdateToast version="1.2.0" actionLabel="Restart" onAction={onAction} onChangelog={onChangelog} onDismiss={onDismiss} />)
    const toast = screen.getByRole('status')
    expect(toast.getAttribute('aria-live')).toBe('polite')
    expect(toast.textContent).toContain('Update available')
    expect(toast.textContent).toContain('v1.2.0 · Changelog')
    fireEvent.click(screen.getByRole('button', { name: 'Changelog' }))
    fireEvent.click(screen.getByRole('button', { name: 'Restart' }))
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    expect([onChangelog, onAction, onDismiss].map((f) => f.mock.calls.length)).toEqual([1, 1, 1])
  })

  it('a required update is amber and offers neither the changelog nor dismissal', () => {
    render(<UpdateToast version="1.2.0" actionLabel="Download" onAction={() => {}} onChangelog={() => {}} onDismiss={() => {}} required />)
    const toast = screen.getByRole('status')
    expect(screen.getByText('Update required').className).toContain('text-amber-600')
    expect(screen.getByRole('button', { name: 'Download' }).className).toContain('bg-amber-500')
    expect(toast.textContent).not.toContain('Update available')
    expect(screen.queryByRole('button', { name: 'Changelog' })).toBeNull()
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull()
  })

  it('takes a title, a meta line and a secondary action from other notices', () => {
    const later = vi.fn()
    render(<UpdateToast version="2.0.0" actionLabel="Open" onAction={() => {}} title="New in 2.0" meta="Spaces arrived" secondaryAction={{ label: 'Later', onClick: later }} />)
    expect(screen.getByText('New in 2.0')).toBeTruthy()
    expect(screen.getByRole('status').textContent).toContain('Spaces arrived')
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Later' }))
    expect(later).toHaveBeenCalledOnce()
  })

  it.each([
    [undefined, 'v1.2.0'],
    [48_400_000, 'v1.2.0 · 48 MB'],
    [48_600_000, 'v1.2.0 · 49 MB'],
    [0, 'v1.2.0'],
  ])('writes the version line for size %s as %s', (size, line) => {
    expect(versionLine('1.2.0', size)).toBe(line)
  })
})
