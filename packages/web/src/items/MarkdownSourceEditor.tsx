// The plain Markdown editor: the body as text, saved after a pause like the rich editor. The
// pane scrolls, not the text area, which grows with its text.
import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useRef } from 'react'
import { useEditorPrefs } from '@/looks/theme'
import { saveDelay } from '@/editor/Editor'
import { keepDraft } from '@/editor/draftStash'

export interface SourceEditorHandle {
  focus(): void
  flushPendingSave(): void
  textAroundCaret(): { before: string; after: string }
  replaceBody(markdown: string): boolean
}

export interface MarkdownSourceEditorProps {
  /** The note the text belongs to: a save still waiting when the page goes is kept in the draft stash. */
  noteId?: string
  value: string
  onChange: (markdown: string) => void
  readOnly?: boolean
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

  useLayoutEffect(grow, [])
  // A pending save is written when the editor goes (another item, the other mode), and kept
  // in the stash as well when the page is hidden or unloaded.
  useEffect(() => {
    const onHide = () => document.visibilityState === 'hidden' && flush(true)
    const onUnload = () => flush(true)
    window.addEventListener('beforeunload', onUnload)
    window.addEventListener('pagehide', onUnload)
    document.addEventListener('visibilitychange', onHide)
    return () => {
      window.removeEventListener('beforeunload', onUnload)
      window.removeEventListener('pagehide', onUnload)
      document.removeEventListener('visibilitychange', onHide)
      flush()
    }
    // flush reads the latest props through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  useImperativeHandle(ref, () => ({
    focus: () => area.current?.focus(),
    flushPendingSave: () => flush(),
    textAroundCaret: () => {
      const el = area.current!
      return { before: el.value.slice(0, el.selectionStart), after: el.value.slice(el.selectionEnd) }
    },
    replaceBody: (markdown) => {
      const el = area.current
      if (!el || props.readOnly) return false
      el.value = markdown
      grow()
      schedule(markdown)
      return true
    },
  }))

  return (
    <textarea
      ref={area}
      data-ml-source=""
      defaultValue={props.value}
      readOnly={props.readOnly}
      spellCheck={spellcheck}
      className="block min-h-[60vh] w-full resize-none overflow-hidden bg-transparent font-mono text-sm leading-relaxed text-fg outline-none"
      onChange={(e) => {
        grow()
        schedule(e.target.value)
      }}
    />
  )
})
