// The pane's reading position: measured from the rich editor's blocks or the source editor's
// lines, stored 200 ms after the last scroll, and put back when the item opens or the mode
// changes (retried while the editor is still empty, given up once the user scrolls).
import { type RefObject, useCallback, useEffect, useRef } from 'react'
import type { WorkspaceStore } from '@/workspace/workspaceStore'
import { type Anchorable, type PositionMemory, type ReadingPosition, capturePosition, createPositionMemory, lineText, restoreScroll } from './readingPosition'

const SAVE_DELAY_MS = 200
const MAX_FRAMES = 30
const STEADY_FRAMES = 3
const MOVED = 2
const BLOCKS = 'p, h1, h2, h3, h4, h5, h6, pre, td, th'

/** One memory per workspace: it goes with the workspace at sign-out. */
const memories = new WeakMap<WorkspaceStore, PositionMemory>()
export function positionMemory(store: WorkspaceStore): PositionMemory {
  let memory = memories.get(store)
  if (!memory) memories.set(store, (memory = createPositionMemory()))
  return memory
}

/** The source text's lines, measured in an invisible copy with the text area's font and width. */
function sourceLines(area: HTMLTextAreaElement): Anchorable[] {
  const style = getComputedStyle(area)
  const copy = document.createElement('div')
  for (const p of ['font', 'lineHeight', 'letterSpacing', 'padding', 'border', 'boxSizing', 'tabSize'] as const) copy.style[p] = style[p]
  Object.assign(copy.style, { position: 'absolute', visibility: 'hidden', whiteSpace: 'pre-wrap', overflowWrap: 'break-word', width: `${area.clientWidth}px`, left: '0', top: '0' })
  const lines = area.value.split('\n')
  for (const line of lines) {
    const row = document.createElement('div')
    row.textContent = line || '\u200b'
    copy.append(row)
  }
  document.body.append(copy)
  const top = area.getBoundingClientRect().top
  const out = lines.map((line, i) => {
    const row = copy.children[i] as HTMLElement
    return { text: lineText(line), top: top + row.offsetTop, bottom: top + row.offsetTop + row.offsetHeight }
  })
  copy.remove()
  return out
}

/**
 * The body's lines, each measured only when asked for: a capture reads them down to the first one
 * below the edge, a restore only its anchor. The lines inside a top-level block wholly above the
 * edge give that block's box (they lie in it): a long body does not lay out blocks away from the
 * view, and measuring a line in one lays it out, one block at a time.
 */
function richBlocks(scroller: HTMLElement, edge: number): Anchorable[] {
  const body = scroller.querySelector('.ml-editor-body')
  if (!body) return []
  const out: Anchorable[] = []
  for (const block of body.children) {
    let box: DOMRect | null = null
    const blockBox = () => (box ??= block.getBoundingClientRect())
    const lines = block.matches(BLOCKS) ? [block] : [...block.querySelectorAll(BLOCKS)]
    for (const line of lines) {
      let own: DOMRect | null = null
      const lineBox = () => (line === block || blockBox().bottom <= edge ? blockBox() : (own ??= line.getBoundingClientRect()))
      out.push({
        text: (line.textContent ?? '').replaceAll('|', ' ').replace(/\s+/g, ' ').trim(),
        get top() {
          return lineBox().top
        },
        get bottom() {
          return lineBox().bottom
        },
      })
    }
  }
  return out
}

export interface ReadingPositionRefs {
  scroller: RefObject<HTMLElement | null>
  /** The sticky tag row and a format bar at the top: the reading edge lies below them. */
  above: RefObject<HTMLElement | null>[]
}

export function useReadingPosition(store: WorkspaceStore, id: string, refs: ReadingPositionRefs) {
  const memory = positionMemory(store)
  const lastSet = useRef<number | null>(null)
  const restoring = useRef<(() => void) | null>(null)
  // The position a restore is still putting back: what a capture meanwhile answers, as the view
  // has not yet reached it (a second mode switch right after the first keeps the reader's place).
  const pending = useRef<ReadingPosition | null>(null)

  const measure = useCallback((): { items: Anchorable[]; edge: number; el: HTMLElement } | null => {
    const el = refs.scroller.current
    if (!el) return null
    const area = el.querySelector<HTMLTextAreaElement>('[data-ml-source]')
    const top = el.getBoundingClientRect().top
    const edge = Math.max(top, ...refs.above.map((r) => r.current?.getBoundingClientRect().bottom ?? top))
    const items = area ? sourceLines(area) : richBlocks(el, edge)
    return { items, edge, el }
  }, [refs])

  const capture = useCallback((): ReadingPosition | null => {
    if (restoring.current && pending.current) return pending.current
    const m = measure()
    if (!m) return null
    return capturePosition(m.items, m.el.scrollTop, m.el.scrollHeight - m.el.clientHeight, m.edge)
  }, [measure])

  /** Puts a position back over the next frames, until it holds or the user scrolls. */
  const restore = useCallback(
    (position: ReadingPosition | null) => {
      restoring.current?.()
      if (!position) return
      let frames = 0
      let steady = 0
      let id = 0
      const stop = () => {
        cancelAnimationFrame(id)
        restoring.current = null
        pending.current = null
      }
      const tick = () => {
        const m = measure()
        if (!m) return stop()
        if (lastSet.current !== null && Math.abs(m.el.scrollTop - lastSet.current) > MOVED) return stop()
        if (m.items.length === 0) {
          if (++frames < MAX_FRAMES) id = requestAnimationFrame(tick)
          else stop()
          return
        }
        const top = restoreScroll(m.items, position, m.el.scrollTop, m.el.scrollHeight - m.el.clientHeight, m.edge)
        m.el.scrollTop = top
        // Applied again on the next frames while the body still settles (pictures, late layout).
        steady = Math.abs(m.el.scrollTop - (lastSet.current ?? -1)) <= MOVED ? steady + 1 : 0
        lastSet.current = m.el.scrollTop
        if (steady >= STEADY_FRAMES || ++frames >= MAX_FRAMES * 2) return stop()
        id = requestAnimationFrame(tick)
      }
      lastSet.current = null
      restoring.current = stop
      pending.current = position
      id = requestAnimationFrame(tick)
    },
    [measure],
  )

  // Scrolling stores the position after a pause (the pane puts it back once its editor is ready).
  useEffect(() => {
    const el = refs.scroller.current
    if (!el) return
    let timer: ReturnType<typeof setTimeout> | undefined
    let first = true
    requestAnimationFrame(() => (first = false))
    const onScroll = () => {
      if (first) return
      clearTimeout(timer)
      timer = setTimeout(() => {
        if (restoring.current) return
        memory.set(id, capture())
      }, SAVE_DELAY_MS)
    }
    el.addEventListener('scroll', onScroll, { passive: true })
    return () => {
      el.removeEventListener('scroll', onScroll)
      clearTimeout(timer)
      restoring.current?.()
    }
  }, [id, memory, refs, capture])

  return { capture, restore, stored: () => memory.get(id) }
}
