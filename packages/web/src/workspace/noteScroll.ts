// Scroll tracking of the open item's scroller, shared by the editor pane (which owns the
// scroller) and the frame's compact footer (its go-to-top / go-to-end button, and hiding
// while reading). The rules are pure functions of the last state and a measurement, so they
// run in tests without layout; the holder per workspace carries them between the two.
import { useSyncExternalStore } from 'react'
import type { WorkspaceStore } from './workspaceStore'

/** "short": no jump; "reading": the jump goes to the end; "end": the jump goes to the top. */
export type ScrollSpot = 'short' | 'reading' | 'end'

export interface ScrollSample {
  top: number
  scrollHeight: number
  clientHeight: number
  windowHeight: number
}

export interface NoteScrollState {
  spot: ScrollSpot
  /** Whether the docked footer shows while this item is open. */
  footerShown: boolean
  /** The offset the last counted movement started from (movements under 8 px add up). */
  spotFrom: number
  footerFrom: number
}

/** A movement shorter than this changes neither the spot nor the footer. */
const MOVE_MIN = 8
/** Near the top, the footer always shows. */
const FOOTER_TOP = 8
/** A hidden footer returns this close to the bottom. */
const FOOTER_BOTTOM = 2
const FOOTER_MARGIN = 8
/** After a jump the footer stays as it is for this long, or until the scroll ends. */
export const JUMP_PAUSE_MS = 5_000

export const initialNoteScroll: NoteScrollState = { spot: 'short', footerShown: true, spotFrom: 0, footerFrom: 0 }

export function nextSpot(prev: NoteScrollState, s: ScrollSample): Pick<NoteScrollState, 'spot' | 'spotFrom'> {
  const range = Math.max(0, s.scrollHeight - s.clientHeight)
  if (range + s.clientHeight <= 1.5 * s.windowHeight) return { spot: 'short', spotFrom: s.top }
  const half = s.clientHeight / 2
  if (range - s.top <= half) return { spot: 'end', spotFrom: s.top }
  if (s.top <= half) return { spot: 'reading', spotFrom: s.top }
  const moved = s.top - prev.spotFrom
  if (Math.abs(moved) < MOVE_MIN) return { spot: prev.spot === 'short' ? 'reading' : prev.spot, spotFrom: prev.spotFrom }
  return { spot: moved < 0 ? 'end' : 'reading', spotFrom: s.top }
}

export function nextFooterShown(prev: NoteScrollState, s: ScrollSample, footerHeight: number): Pick<NoteScrollState, 'footerShown' | 'footerFrom'> {
  const toBottom = Math.max(0, s.scrollHeight - s.clientHeight) - s.top
  if (s.top <= FOOTER_TOP || (!prev.footerShown && toBottom <= FOOTER_BOTTOM)) return { footerShown: true, footerFrom: s.top }
  const moved = s.top - prev.footerFrom
  if (Math.abs(moved) < MOVE_MIN) return { footerShown: prev.footerShown, footerFrom: prev.footerFrom }
  if (moved < 0) return { footerShown: true, footerFrom: s.top }
  return { footerShown: toBottom < footerHeight + FOOTER_MARGIN, footerFrom: s.top }
}

/** The state after a measurement; while a jump runs, the footer keeps its state. */
export function nextNoteScroll(prev: NoteScrollState, s: ScrollSample, footerHeight: number, jumping: boolean): NoteScrollState {
  const footer = jumping ? { footerShown: prev.footerShown, footerFrom: s.top } : nextFooterShown(prev, s, footerHeight)
  return { ...nextSpot(prev, s), ...footer }
}

/** Where the jump of a spot goes, or null when there is none. */
export function jumpTarget(spot: ScrollSpot): 'top' | 'end' | null {
  return spot === 'end' ? 'top' : spot === 'reading' ? 'end' : null
}

/** What the footer draws from. */
export type NoteScrollView = Pick<NoteScrollState, 'spot' | 'footerShown'>

export interface NoteScrollHolder {
  get(): NoteScrollView | null
  subscribe(listener: () => void): () => void
  /** Tracks the pane's scroller of the open item, restarting; the answer lets it go. */
  attach(scroller: HTMLElement): () => void
  jump(to: 'top' | 'end'): void
  /** The docked footer's height, for the "nearly at the bottom" rule (0 when none shows). */
  setFooterHeight(px: number): void
}

function createHolder(): NoteScrollHolder {
  let state: NoteScrollState | null = null
  let shown: NoteScrollView | null = null
  let scroller: HTMLElement | null = null
  let footerHeight = 0
  let jumpUntil = 0
  let detach: (() => void) | null = null
  const listeners = new Set<() => void>()
  const set = (next: NoteScrollState | null) => {
    state = next
    if (next?.spot === shown?.spot && next?.footerShown === shown?.footerShown) return
    shown = next && { spot: next.spot, footerShown: next.footerShown }
    for (const l of listeners) l()
  }
  const measure = () => {
    if (!scroller) return
    const sample = { top: scroller.scrollTop, scrollHeight: scroller.scrollHeight, clientHeight: scroller.clientHeight, windowHeight: window.innerHeight }
    set(nextNoteScroll(state ?? initialNoteScroll, sample, footerHeight, Date.now() < jumpUntil))
  }
  return {
    get: () => shown,
    subscribe(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    attach(el) {
      detach?.()
      scroller = el
      state = null
      jumpUntil = 0
      const endJump = () => (jumpUntil = 0)
      el.addEventListener('scroll', measure, { passive: true })
      el.addEventListener('scrollend', endJump)
      const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure)
      sizes?.observe(el)
      for (const child of el.children) sizes?.observe(child)
      // Content that arrives later (the editor mounts after the pane) is measured as it comes.
      const children = new MutationObserver(() => {
        for (const child of el.children) sizes?.observe(child)
        measure()
      })
      children.observe(el, { childList: true })
      window.addEventListener('resize', measure)
      const off = () => {
        el.removeEventListener('scroll', measure)
        el.removeEventListener('scrollend', endJump)
        sizes?.disconnect()
        children.disconnect()
        window.removeEventListener('resize', measure)
        detach = null
        scroller = null
        set(null)
      }
      detach = off
      measure()
      // A pane that let go after another took over leaves the other's tracking alone.
      return () => {
        if (detach === off) off()
      }
    },
    jump(to) {
      if (!scroller) return
      jumpUntil = Date.now() + JUMP_PAUSE_MS
      scroller.scrollTo({ top: to === 'top' ? 0 : scroller.scrollHeight, behavior: 'smooth' })
    },
    setFooterHeight(px) {
      footerHeight = px
    },
  }
}

/** One holder per workspace: it goes with the workspace at sign-out. */
const holders = new WeakMap<WorkspaceStore, NoteScrollHolder>()
export function noteScrollOf(store: WorkspaceStore): NoteScrollHolder {
  let holder = holders.get(store)
  if (!holder) holders.set(store, (holder = createHolder()))
  return holder
}

export function useNoteScroll(store: WorkspaceStore): NoteScrollView | null {
  const holder = noteScrollOf(store)
  return useSyncExternalStore(holder.subscribe, holder.get)
}
