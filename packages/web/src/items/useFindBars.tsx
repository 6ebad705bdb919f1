// Which find bar an editor shows and how it opens: the find and replace shortcuts, the toggles
// of the pane and the menu, the list search's terms marked in the open item, and Escape kept
// from leaving the editor while a bar is open.
import { type KeyboardEvent, type ReactNode, type RefObject, useCallback, useEffect, useRef, useState } from 'react'
import { isTypingTarget } from '@/workspace/keyDispatcher'
import { isShortcut } from '@/lib/shortcutMatch'
import { type BarMode, FindBar, type FindEngine, startText } from './FindBar'

interface BarState {
  mode: BarMode
  tick: number
  initial: string
  /** The term of a bar the list search opened. */
  seed: string | null
}

export type SearchMarks = { variants: string[]; words: string[] } | null

export interface FindBars {
  bar: ReactNode
  toggleFind: () => void
  toggleReplace: () => void
  /** The list search's terms: the first that matches opens a seeded find bar; null clears. */
  highlight: (marks: SearchMarks) => void
  /** For the pane's root: Escape stays in the editor while a bar is open. */
  onKeyDown: (e: KeyboardEvent) => void
}

export function useFindBars(engine: FindEngine | null, readOnly: boolean, area: RefObject<HTMLElement | null>): FindBars {
  const [state, setState] = useState<BarState>({ mode: 'none', tick: 0, initial: '', seed: null })
  const barRef = useRef<HTMLDivElement>(null)
  const typed = useRef('')
  const onQuery = useCallback((query: string) => {
    typed.current = query
  }, [])
  const latest = useRef({ state, engine, readOnly })
  latest.current = { state, engine, readOnly }

  const open = useCallback((mode: Exclude<BarMode, 'none'>, carried = '') => {
    const { engine: e } = latest.current
    if (!e) return
    setState((s) => ({ mode, tick: s.tick + 1, initial: startText(null, carried, e.selectedText()), seed: null }))
  }, [])
  const close = useCallback((focus = true) => {
    latest.current.engine?.end(focus)
    setState((s) => ({ ...s, mode: 'none', seed: null }))
  }, [])

  const focusInBar = () => !!barRef.current?.contains(document.activeElement)
  const toggle = useCallback(
    (mode: Exclude<BarMode, 'none'>) => {
      const { state: s, readOnly: ro } = latest.current
      if (mode === 'replace' && ro) return void (s.mode === 'replace' && close())
      // Switching bars carries the query.
      if (s.mode !== mode) return open(mode, s.mode === 'none' ? '' : typed.current)
      // Pressed again from elsewhere: back into the field; from the bar: closed.
      if (focusInBar()) close()
      else setState((x) => ({ ...x, tick: x.tick + 1, seed: null }))
    },
    [open, close],
  )
  const toggleFind = useCallback(() => toggle('find'), [toggle])
  const toggleReplace = useCallback(() => toggle('replace'), [toggle])

  // The shortcuts, unless the focus is in a text field outside this editor and its bars.
  useEffect(() => {
    if (!engine) return
    const onKey = (e: globalThis.KeyboardEvent) => {
      const find = isShortcut(e, 'find', true)
      const replace = !find && isShortcut(e, 'findReplace', true)
      if (!find && !replace) return
      const target = document.activeElement
      if (isTypingTarget(target) && !area.current?.contains(target) && !barRef.current?.contains(target)) return
      e.preventDefault()
      if (find) toggleFind()
      else toggleReplace()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [engine, area, toggleFind, toggleReplace])

  // Marks asked for before the editor was ready wait for it.
  const pendingMarks = useRef<SearchMarks | undefined>(undefined)
  const apply = useCallback(
    (marks: SearchMarks) => {
      const { engine: e, state: s } = latest.current
      if (!e) {
        pendingMarks.current = marks
        return
      }
      pendingMarks.current = undefined
      // The list's search went: its bar closes without taking the focus from where the user is.
      if (!marks) {
        if (s.seed !== null) close(false)
        return
      }
      for (const term of [...new Set([...marks.variants, ...marks.words])]) {
        if (!term.trim()) continue
        e.setQuery(term, false)
        if (e.status().total > 0) {
          setState((x) => ({ mode: 'find', tick: x.tick + 1, initial: term, seed: term }))
          return
        }
      }
      e.setQuery(s.mode === 'none' ? '' : s.initial, false)
      if (s.seed !== null) close(false)
    },
    [close],
  )
  useEffect(() => {
    if (engine && pendingMarks.current !== undefined) apply(pendingMarks.current)
  }, [engine, apply])

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || state.mode === 'none') return
    const target = e.target as Node
    if (barRef.current?.contains(target) || area.current?.contains(target)) e.stopPropagation()
  }

  const bar =
    engine && state.mode !== 'none' ? (
      <div ref={barRef}>
        <FindBar
          key={`${state.mode}:${state.seed ?? ''}`}
          mode={state.mode}
          engine={engine}
          readOnly={readOnly}
          initial={state.initial}
          focusTick={state.tick}
          seeded={state.seed !== null}
          onSwitch={(mode, query) => open(mode, query)}
          onQuery={onQuery}
          onClose={close}
        />
      </div>
    ) : null

  return { bar, toggleFind, toggleReplace, highlight: apply, onKeyDown }
}
