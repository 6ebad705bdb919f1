// @vitest-environment jsdom
// The open item's scroll tracking: the spot of the jump button, the docked footer while
// reading, and the holder that carries them from the editor pane to the frame.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { type NoteScrollState, type ScrollSample, initialNoteScroll, jumpTarget, nextFooterShown, nextNoteScroll, nextSpot, noteScrollOf } from './noteScroll'
import type { WorkspaceStore } from './workspaceStore'

// A window 800 px high over a scroller 600 px high holding 3,000 px: the scroll range is 2,400.
const long = (top: number): ScrollSample => ({ top, scrollHeight: 3000, clientHeight: 600, windowHeight: 800 })
const at = (over: Partial<NoteScrollState>): NoteScrollState => ({ ...initialNoteScroll, ...over })

describe('nextSpot', () => {
  it.each<[string, NoteScrollState, ScrollSample, string]>([
    ['content of at most 1.5 window heights is short', at({ spot: 'reading' }), { top: 100, scrollHeight: 1200, clientHeight: 600, windowHeight: 800 }, 'short'],
    ['just over 1.5 window heights is long', at({}), { top: 0, scrollHeight: 1201, clientHeight: 600, windowHeight: 800 }, 'reading'],
    ['near the top reads', at({ spot: 'end', spotFrom: 500 }), long(300), 'reading'],
    ['within half a visible height of the bottom is the end', at({ spot: 'reading', spotFrom: 1000 }), long(2100), 'end'],
    ['scrolling up in the middle jumps to the top', at({ spot: 'reading', spotFrom: 1200 }), long(1100), 'end'],
    ['scrolling down in the middle jumps to the end', at({ spot: 'end', spotFrom: 1100 }), long(1200), 'reading'],
    ['a movement under 8 px changes nothing', at({ spot: 'end', spotFrom: 1200 }), long(1207), 'end'],
    ['a movement under 8 px turns short into reading', at({ spot: 'short', spotFrom: 1200 }), long(1195), 'reading'],
  ])('%s', (_, prev, sample, spot) => {
    expect(nextSpot(prev, sample).spot).toBe(spot)
  })

  it('adds up small movements from where the last counted one ended', () => {
    let state = at({ spot: 'reading', spotFrom: 1200 })
    for (const top of [1196, 1193, 1190]) state = { ...state, ...nextSpot(state, long(top)) }
    expect(state.spot).toBe('end')
    expect(state.spotFrom).toBe(1190)
  })
})

describe('nextFooterShown', () => {
  const FOOTER = 44
  it.each<[string, NoteScrollState, number, boolean]>([
    ['at 8 px or less it shows', at({ footerShown: false, footerFrom: 300 }), 8, true],
    ['scrolling down hides it', at({ footerShown: true, footerFrom: 500 }), 600, false],
    ['scrolling up shows it', at({ footerShown: false, footerFrom: 600 }), 500, true],
    ['a movement under 8 px keeps it hidden', at({ footerShown: false, footerFrom: 600 }), 593, false],
    ['a movement under 8 px keeps it shown', at({ footerShown: true, footerFrom: 600 }), 607, true],
    ['scrolling down with less than the footer plus 8 px left keeps it', at({ footerShown: true, footerFrom: 2300 }), 2400 - 51, true],
    ['scrolling down with the footer plus 8 px left hides it', at({ footerShown: true, footerFrom: 2300 }), 2400 - 52, false],
    ['hidden, within 2 px of the bottom it shows', at({ footerShown: false, footerFrom: 2397 }), 2398, true],
  ])('%s', (_, prev, top, shown) => {
    expect(nextFooterShown(prev, long(top), FOOTER).footerShown).toBe(shown)
  })

  it('stays as it is while a jump runs, and the spot still follows', () => {
    const next = nextNoteScroll(at({ spot: 'reading', footerShown: false, footerFrom: 1200, spotFrom: 1200 }), long(2300), 44, true)
    expect(next).toMatchObject({ spot: 'end', footerShown: false })
  })
})

it.each([
  ['short', null],
  ['reading', 'end'],
  ['end', 'top'],
] as const)('the jump of "%s" goes to %s', (spot, to) => {
  expect(jumpTarget(spot)).toBe(to)
})

describe('the holder per workspace', () => {
  afterEach(() => vi.restoreAllMocks())

  function scroller(scrollHeight: number) {
    const el = document.createElement('div')
    Object.defineProperty(el, 'scrollHeight', { value: scrollHeight, configurable: true })
    Object.defineProperty(el, 'clientHeight', { value: 600, configurable: true })
    el.scrollTo = vi.fn() as unknown as typeof el.scrollTo
    document.body.append(el)
    return el
  }
  const scrollTo = (el: HTMLElement, top: number) => {
    el.scrollTop = top
    el.dispatchEvent(new Event('scroll'))
  }

  it('follows the scroller it was given and tells its listeners only of changes', () => {
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(800)
    const holder = noteScrollOf({} as WorkspaceStore)
    const heard = vi.fn()
    holder.subscribe(heard)
    const el = scroller(3000)
    const release = holder.attach(el)
    expect(holder.get()).toEqual({ spot: 'reading', footerShown: true })
    scrollTo(el, 2300)
    expect(holder.get()).toEqual({ spot: 'end', footerShown: false })
    const calls = heard.mock.calls.length
    scrollTo(el, 2301)
    expect(heard.mock.calls.length).toBe(calls)
    release()
    expect(holder.get()).toBeNull()
    scrollTo(el, 0)
    expect(holder.get()).toBeNull()
  })

  it('a jump scrolls smoothly and holds the footer until the scroll ends', () => {
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(800)
    const holder = noteScrollOf({} as WorkspaceStore)
    holder.setFooterHeight(44)
    const el = scroller(3000)
    holder.attach(el)
    scrollTo(el, 1200)
    scrollTo(el, 1300)
    expect(holder.get()?.footerShown).toBe(false)
    holder.jump('top')
    expect(el.scrollTo).toHaveBeenCalledWith({ top: 0, behavior: 'smooth' })
    scrollTo(el, 900)
    expect(holder.get()?.footerShown).toBe(false)
    el.dispatchEvent(new Event('scrollend'))
    scrollTo(el, 800)
    expect(holder.get()?.footerShown).toBe(true)
  })

  it('a pane letting go after another took over leaves the other tracked', () => {
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(800)
    const holder = noteScrollOf({} as WorkspaceStore)
    const first = scroller(3000)
    const releaseFirst = holder.attach(first)
    const second = scroller(900)
    holder.attach(second)
    releaseFirst()
    expect(holder.get()).toEqual({ spot: 'short', footerShown: true })
    scrollTo(first, 2300)
    expect(holder.get()?.spot).toBe('short')
  })
})
