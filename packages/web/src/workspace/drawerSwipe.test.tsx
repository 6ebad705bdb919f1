// @vitest-environment jsdom
// Drawer swipes: the thresholds, and the frame of a narrow window opening and closing its drawer.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { closeSwipeCounts, openSwipeVerdict } from './drawerSwipe'
import { WorkspaceFrame } from '@/frame/WorkspaceFrame'
import { createWorkspaceStore, type WorkspaceStore } from './workspaceStore'

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  document.documentElement.dir = 'ltr'
  window.innerWidth = 900
  window.innerHeight = 800
})
afterEach(cleanup)

describe('swipe thresholds', () => {
  it.each([
    [60, 0, 'counts'],
    [59, 0, 'pending'],
    [60, 39, 'counts'],
    [60, 40, 'pending'],
    [20, 31, 'abandoned'],
    [40, 31, 'pending'],
    [-80, 0, 'pending'],
  ] as const)('open: %i sideways, %i down → %s', (dx, dy, verdict) => {
    expect(openSwipeVerdict(dx, dy)).toBe(verdict)
  })

  it.each([
    [-48, 10, true],
    [-47, 0, false],
    [-50, 50, false],
    [60, 0, false],
  ] as const)('close: %i sideways, %i down → %s', (dx, dy, closes) => {
    expect(closeSwipeCounts(dx, dy)).toBe(closes)
  })
})

const touch = (x: number, y: number) => ({ clientX: x, clientY: y })
function swipe(target: Element, from: [number, number], to: [number, number]) {
  fireEvent.touchStart(target, { touches: [touch(...from)] })
  fireEvent.touchMove(target, { touches: [touch(...to)] })
  fireEvent.touchEnd(target, { touches: [], changedTouches: [touch(...to)] })
}

function mount(): WorkspaceStore {
  const store = createWorkspaceStore()
  render(
    <WorkspaceFrame store={store} sidebar={<div>side</div>} list={<input aria-label="search" />} editor={<div>editor</div>} toast={null} onToastDone={() => {}} />,
  )
  return store
}

describe('the drawer of a narrow window', () => {
  it('opens from the start edge, not from a text field or for a vertical drag, and closes towards the start', () => {
    mount()
    const editor = screen.getByText('editor')
    swipe(editor, [200, 300], [300, 300])
    expect(screen.queryByTestId('drawer')).toBeNull()
    swipe(screen.getByLabelText('search'), [10, 300], [120, 300])
    expect(screen.queryByTestId('drawer')).toBeNull()
    swipe(editor, [10, 300], [40, 360])
    expect(screen.queryByTestId('drawer')).toBeNull()
    swipe(editor, [10, 300], [90, 310])
    expect(screen.queryByTestId('drawer')).not.toBeNull()
    const panel = screen.getByTestId('drawer').querySelector('[data-region="sidebar"]')!
    swipe(panel, [250, 300], [230, 300])
    expect(screen.queryByTestId('drawer')).not.toBeNull()
    swipe(panel, [250, 300], [180, 310])
    expect(screen.queryByTestId('drawer')).toBeNull()
  })

  it('starts from the right edge on a right-to-left page', () => {
    document.documentElement.dir = 'rtl'
    mount()
    const editor = screen.getByText('editor')
    swipe(editor, [10, 300], [90, 300])
    expect(screen.queryByTestId('drawer')).toBeNull()
    swipe(editor, [890, 300], [800, 300])
    expect(screen.queryByTestId('drawer')).not.toBeNull()
  })

  it('below 768 px with an item open, the swipe closes the item instead', async () => {
    window.innerWidth = 600
    const store = mount()
    await act(() => store.selectItem('some-id'))
    swipe(screen.getByText('editor'), [5, 300], [100, 300])
    expect(screen.queryByTestId('drawer')).toBeNull()
    await act(async () => {})
    expect(store.getState().selectedId).toBeNull()
  })
})
