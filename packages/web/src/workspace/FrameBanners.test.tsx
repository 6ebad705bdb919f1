// @vitest-environment jsdom
// The frame's notice strips and the compact footer of small windows.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { noticesOf } from './frameNotices'
import { WorkspaceFrame } from '@/frame/WorkspaceFrame'
import { createWorkspaceStore, type WorkspaceStore } from './workspaceStore'

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  window.innerWidth = 1600
  window.innerHeight = 900
})
afterEach(cleanup)

function mount(): WorkspaceStore {
  const store = createWorkspaceStore()
  render(<WorkspaceFrame store={store} sidebar={<div />} list={<div />} editor={<div />} toast={null} onToastDone={() => {}} />)
  return store
}

const region = (name: RegExp) => screen.queryByRole('region', { name })

describe('notice strips', () => {
  it('shows failed pushes with the last message until dismissed, and again when the summary changes', () => {
    const store = mount()
    const notices = noticesOf(store)
    expect(region(/could not be backed up/)).toBeNull()
    act(() => notices.publishPushErrors({ count: 2, lastMessage: 'network down' }))
    expect(screen.getByTestId('push-error-banner').textContent).toBe('2 notes could not be backed up. Last error: network down')
    fireEvent.click(within(region(/could not be backed up/)!).getByRole('button', { name: 'Dismiss' }))
    expect(region(/could not be backed up/)).toBeNull()
    // The next run reports the same: it stays dismissed.
    act(() => notices.publishPushErrors({ count: 2, lastMessage: 'network down' }))
    expect(region(/could not be backed up/)).toBeNull()
    act(() => notices.publishPushErrors({ count: 1, lastMessage: 'network down' }))
    expect(screen.getByTestId('push-error-banner').textContent).toBe('1 note could not be backed up. Last error: network down')
    act(() => notices.publishPushErrors({ count: 0, lastMessage: null }))
    expect(region(/could not be backed up/)).toBeNull()
  })

  it('shows a full storage until dismissed; a reading under the limit ends the dismissal', () => {
    const store = mount()
    const notices = noticesOf(store)
    act(() => notices.setQuotaExceeded(true))
    expect(screen.getByTestId('quota-banner').textContent).toContain('Storage full.')
    fireEvent.click(within(region(/Storage full/)!).getByRole('button', { name: 'Dismiss' }))
    expect(screen.queryByTestId('quota-banner')).toBeNull()
    act(() => notices.setQuotaExceeded(true))
    expect(screen.queryByTestId('quota-banner')).toBeNull()
    act(() => notices.setQuotaExceeded(false))
    act(() => notices.setQuotaExceeded(true))
    expect(screen.getByTestId('quota-banner')).not.toBeNull()
  })

  it('keeps each workspace\'s notices apart', () => {
    const a = createWorkspaceStore()
    const b = createWorkspaceStore()
    noticesOf(a).setQuotaExceeded(true)
    expect(noticesOf(a).getState().quotaExceeded).toBe(true)
    expect(noticesOf(b).getState().quotaExceeded).toBe(false)
  })

  it('shows no demo invitation outside demo mode', () => {
    mount()
    expect(region(/Try it with zero risk/)).toBeNull()
  })
})

describe('footer', () => {
  it.each([
    ['a desktop window', 1600, 900, 'desktop'],
    ['a small window', 600, 700, 'compact'],
    ['a small, low window', 600, 320, 'none'],
    ['a wide, low window', 1600, 500, 'none'],
  ] as const)('%s: %s', (_name, width, height, kind) => {
    window.innerWidth = width
    window.innerHeight = height
    mount()
    const footer = screen.queryByTestId('workspace-footer')
    if (kind === 'none') return expect(footer).toBeNull()
    expect(footer?.dataset.compact).toBe(kind === 'compact' ? 'true' : undefined)
    expect(within(footer!).getByRole('button', { name: /^New/ })).not.toBeNull()
    expect(within(footer!).getByTestId('footer-stats').textContent).toBe('0 notes')
  })
})
