// @vitest-environment jsdom
// The collapsed sidebar's rail: the key hint on each view button is the key that opens it.
import 'fake-indexeddb/auto'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { setActiveSpace } from '@/account/spaces'
import { db } from '@/store/db'
import { updateSettings } from '@/store/userSettings'
import { type KeyEventLike } from '@/lib/shortcutMatch'
import { workspaceKeyHandlers } from '@/frame/workspaceKeys'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { ViewRail } from './ViewRail'

// The number keys are the desktop build's.
vi.mock('@/native/bridge', async (actual) => ({ ...(await actual<object>()), isDesktop: () => true }))

beforeAll(async () => {
  await bootLanguage
})
beforeEach(async () => {
  localStorage.clear()
  setActiveSpace('all')
  await Promise.all(db.tables.map((t) => t.clear()))
})
afterEach(cleanup)

/** The hint a view button shows on hover, e.g. "Ctrl+3". */
function hintOf(button: HTMLElement): string {
  fireEvent.pointerEnter(button.parentElement!, { pointerType: 'mouse' })
  const tip = screen.getByRole('tooltip')
  const keys = /Ctrl\+\d/.exec(tip.textContent ?? '')?.[0] ?? ''
  fireEvent.pointerLeave(button.parentElement!)
  return keys
}

describe('view rail', () => {
  it.each([
    ['every view shown, the dashboard listed before "All"', [] as string[]],
    ['the dashboard and tasks hidden', ['dashboard', 'tasks']],
  ])('labels each view with the number key that opens it: %s', async (_, hiddenViews) => {
    updateSettings((s) => ({ ...s, hiddenViews }))
    const store = createWorkspaceStore({})
    await store.refresh()
    render(<ViewRail store={store} onExpand={() => {}} />)
    const keys = workspaceKeyHandlers(store, { zen: false, setZen: () => {} } as never, () => false)
    const buttons = screen.getAllByRole('button').filter((b) => b.dataset.view)
    expect(buttons.length).toBeGreaterThan(5)
    let checked = 0
    for (const button of buttons) {
      const hint = hintOf(button)
      if (!hint) continue
      const digit = hint.slice(-1)
      await act(async () => {
        expect(keys.goToSection!({ key: digit, code: `Digit${digit}` } as KeyEventLike)).toBe(true)
      })
      expect([hint, store.getState().view]).toEqual([hint, button.dataset.view])
      checked++
    }
    // Nine keys: "All" and the first eight sections.
    expect(checked).toBe(9)
  })
})
