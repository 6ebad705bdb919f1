// The plain Markdown editor: the body as text, saved after a pause like the rich editor. The
// pane scrolls, not the text area, which grows with its text. An invisible copy of the text in
// the same grid cell carries the find bar's marks.
import { type ReactNode, forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { useEditorPrefs } from '@/looks/theme'
import { saveDelay } from '@/editor/Editor'
import { keepDraft } from '@/store/draftStash'
import { onPageLeave } from '@/lib/pageHooks'
import { insertOver } from './areaText'
import type { FindEngine } from './FindBar'
import { type SourceAction, applySourceAction } from './sourceActions'
import { type TextHit, sourceSearch } from './sourceFind'

export interface SourceEditorHandle {
  /** At 'start', the caret goes before the first character and the text is scrolled to its top. */
  focus(at?: 'start'): void
  flushPendingSave(): void
  textAroundCaret(): { before: string; after: string }
  replaceBody(markdown: string): boolean
  /** Runs a toolbar action on the selection, as one undoable edit. */
  apply(action: SourceAction): void
}

export interface MarkdownSourceEditorProps {
  /** The note the text belongs to: a save still waiting when the page goes is kept in the draft stash. */
  noteId?: string
  value: string
  onChange: (markdown: string) => void
  readOnly?: boolean
  /** The editor's find engine, once it is mounted. */
  onFindEngine?: (engine: FindEngine | null) => void
}

/** The overlay follows typing this long after the last change. */
const MARKS_DELAY_MS = 150

function overlayText(text: string, hits: readonly TextHit[], active: number): ReactNode[] {
  const out: ReactNode[] = []
  let at = 0
  hits.forEach((h, i) => {
    if (h.from > at) out.push(text.slice(at, h.from))
    out.push(
      <mark key={i} className={i === active ? 'ml-search-hit ml-search-hit-current' : 'ml-search-hit'}>
        {text.slice(h.from, h.to)}
      </mark>,
    )
    at = h.to
  })
  // A last empty line keeps its height.
  out.push(`${text.slice(at)}\u200b`)
  return out
}

export const MarkdownSourceEditor = forwardRef<SourceEditorHandle, MarkdownSourceEditorProps>(function MarkdownSourceEditor(props, ref) {
  const { spellcheck } = useEditorPrefs()
  const area = useRef<HTMLTextAreaElement>(null)
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; text: string } | null>(null)
  const onChange = useRef(props.onChange)
  onChange.current = props.onChange
  const noteId = useRef(props.noteId)
  noteId.current = props.noteId

  const flush = (stash = false): void => {
    const job = pending.current
    if (!job) return
    clearTimeout(job.timer)
    pending.current = null
    // The page may be gone before the save path finishes: keep the text first.
    if (stash && noteId.current) keepDraft(noteId.current, job.text)
    onChange.current(job.text)
  }

  const schedule = (text: string): void => {
    if (pending.current) clearTimeout(pending.current.timer)
    pending.current = { timer: setTimeout(flush, saveDelay(text.length)), text }
  }

  const grow = (): void => {
    const el = area.current
    if (!el) return
    el.style.height = 'auto'
    el.style.height = `${el.scrollHeight}px`
    el.scrollTop = 0
  }

  const readOnly = useRef(props.readOnly)
  readOnly.current = props.readOnly
  const [marks, setMarks] = useState<{ hits: readonly TextHit[]; active: number }>({ hits: [], active: -1 })
  const search = useMemo(() => {
    const engine = sourceSearch(() => area.current, () => !!readOnly.current, () => setMarks(engine.marks()))
    return engine
  }, [])
  const onFindEngine = props.onFindEngine
  useEffect(() => {
    onFindEngine?.(search)
    return () => onFindEngine?.(null)
  }, [search, onFindEngine])
  const marksTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(marksTimer.current), [])

  useLayoutEffect(grow, [])
  // A pending save is written when the editor goes (another item, the other mode), and kept
  // in the stash as well when the page is hidden or unloaded. Listening from the commit on: text
  // typed before passive effects ran would otherwise miss a page that closes at once.
  useLayoutEffect(() => {
    const stop = onPageLeave(() => flush(true), () => flush(true))
    return () => {
      stop()
      flush()
    }
    // flush reads the latest props through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  useImperativeHandle(ref, () => ({
    focus: (at) => {
      const el = area.current
      if (!el) return
      el.focus()
      if (at === 'start') {
        el.setSelectionRange(0, 0)
        el.scrollTop = 0
      }
    },
    flushPendingSave: () => flush(),
    textAroundCaret: () => {
      const el = area.current!
      return { before: el.value.slice(0, el.selectionStart), after: el.value.slice(el.selectionEnd) }
    },
    apply: (action) => {
      const el = area.current
      if (!el || props.readOnly) return
      const edit = applySourceAction(action, el.value, { start: el.selectionStart, end: el.selectionEnd })
      insertOver(el, edit.from, edit.to, edit.insert)
      el.setSelectionRange(edit.selection.start, edit.selection.end)
    },
    replaceBody: (markdown) => {
      const el = area.current
      if (!el || props.readOnly) return false
      // The caret keeps its place in the unchanged text before and after the changed stretch.
      const old = el.value
      const { selectionStart, selectionEnd } = el
      let head = 0
      while (head < old.length && head < markdown.length && old[head] === markdown[head]) head++
      let tail = 0
      while (tail < old.length - head && tail < markdown.length - head && old[old.length - 1 - tail] === markdown[markdown.length - 1 - tail]) tail++
      const move = (pos: number) => (pos <= head ? pos : pos >= old.length - tail ? pos + markdown.length - old.length : markdown.length - tail)
      el.value = markdown
      if (document.activeElement === el) el.setSelectionRange(move(selectionStart), move(selectionEnd))
      grow()
      schedule(markdown)
      search.refresh()
      return true
    },
  }))

  // The copy and the area share the cell and every measure of the text, so their lines wrap alike.
  const text = 'block min-h-[60vh] w-full font-mono text-sm leading-relaxed [grid-area:1/1]'
  return (
    <div className="grid">
      {marks.hits.length > 0 && (
        <div aria-hidden="true" data-testid="source-overlay" className={`${text} pointer-events-none whitespace-pre-wrap break-words text-transparent`}>
          {overlayText(area.current?.value ?? '', marks.hits, marks.active)}
        </div>
      )}
      <textarea
        ref={area}
        data-ml-source=""
        defaultValue={props.value}
        readOnly={props.readOnly}
        spellCheck={spellcheck}
        className={`${text} relative resize-none overflow-hidden bg-transparent text-fg outline-none`}
        onChange={(e) => {
          grow()
          schedule(e.target.value)
          clearTimeout(marksTimer.current)
          marksTimer.current = setTimeout(() => search.refresh(), MARKS_DELAY_MS)
        }}
      />
    </div>
  )
})
