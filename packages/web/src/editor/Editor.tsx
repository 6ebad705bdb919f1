// The rich-text editor: given stored Markdown, it edits a document and reports
// a new Markdown text after each pause in changes. Long notes start from the
// parsed-document cache when their body is unchanged.
import type { Editor as TiptapEditor, JSONContent } from '@tiptap/core'
import { EditorContent, useEditor } from '@tiptap/react'
import { Selection, TextSelection } from '@tiptap/pm/state'
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { onPageLeave } from '@/lib/pageHooks'
import { splitPoint } from './noteSplit'
import { spellcheckOn, useEditorPrefs } from '@/looks/theme'
import { insertNow } from './bodyKeys'
import { DOC_CACHE_MIN_CHARS, isCachedBody, lookupCachedDoc, storeCachedDoc } from './docCache'
import { keepDraft } from '@/store/draftStash'
import { registerEditorHandle } from './editorHandles'
import { EDITOR_PARSE_OPTIONS, editorExtensions, normaliseForReading } from './extensions'
import { keepDocumentEnd } from './cleanups'
import { findHeading, findHeadingById } from './headings'
import { serializeMarkdown } from './markdownWriter'
import { scrollNodeIntoPlace } from './scrollToNode'
import { ContextMenu, useContextMenu } from '@/ui/ContextMenu'
import { bodyMenuItems } from './bodyMenu'
import { mountedView, whenMounted } from './mountedView'
import { type WikiLinkProviders, bindWikiLinkProviders } from './wikiLinkProviders'
import './editor.css'

export interface EditorProps {
  value: string
  onChange?: (markdown: string) => void
  readOnly?: boolean
  /** The item's id: enables the document cache. */
  noteId?: string
  /** The item's title, for heading ids. */
  title?: string
  /** A parsed document to start from (set by the wrapper from the cache). */
  cachedDoc?: JSONContent | null
  preview?: boolean
  sinkCheckedTasks?: boolean
  placeholder?: string
  onFocusChange?: (focused: boolean) => void
  onReady?: (editor: TiptapEditor) => void
  /** The notes links may name, this one, and what opening a link does; read at each use. */
  links?: Partial<WikiLinkProviders>
}

export interface EditorHandle {
  /** At 'start', the caret goes before the body's first character. */
  focus(at?: 'start'): void
  getEditor(): TiptapEditor | null
  scrollToFile(id: string, onMissing?: () => void): void
  scrollToHeading(target: string, onMissing?: () => void): void
  scrollToHeadingCode(noteId: string, code: string, onMissing?: () => void): void
  replaceBody(markdown: string): boolean
  splitParts(): { head: string; tail: string } | null
  flushPendingSave(): void
}

/** The pause before a save, by document size in positions. */
export function saveDelay(size: number): number {
  if (size > 500_000) return 5000
  if (size > 150_000) return 2000
  if (size > 50_000) return 600
  return 300
}

/** Above this size the Markdown is written one animation frame later. */
const DEFERRED_WRITE = 150_000

const nextFrame = (f: () => void): (() => void) => {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(f)
    return () => cancelAnimationFrame(id)
  }
  const id = setTimeout(f, 16)
  return () => clearTimeout(id)
}

function EditorSkeleton() {
  return (
    <div className="ml-editor-skeleton" aria-busy="true">
      {[0, 1, 2, 3].map((i) => (
        <div key={i} className="ml-editor-skeleton-bar" />
      ))}
    </div>
  )
}

/** The editor; for a long note with an id it first looks the note up in the document cache. */
export const Editor = forwardRef<EditorHandle, EditorProps>(function Editor(props, ref) {
  const needsLookup = !!props.noteId && isCachedBody(props.value) && props.cachedDoc === undefined
  const [cached, setCached] = useState<JSONContent | null | undefined>(needsLookup ? undefined : (props.cachedDoc ?? null))
  useEffect(() => {
    if (!needsLookup) return
    let live = true
    void lookupCachedDoc(props.noteId!, props.value).then((doc) => live && setCached(doc))
    return () => {
      live = false
    }
    // The lookup is for the body the editor opens with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])
  // Invisible characters cost a decoration per space: the editor carries them only while they
  // are shown, and is made again (a pending save written first) when the preference changes.
  const { invisibles } = useEditorPrefs()
  if (cached === undefined) return <EditorSkeleton />
  return <InnerEditor key={invisibles ? 'invisibles' : 'plain'} {...props} cachedDoc={cached} showInvisibles={invisibles} ref={ref} />
})

const InnerEditor = forwardRef<EditorHandle, EditorProps & { showInvisibles: boolean }>(function InnerEditor(props, ref) {
  const { t } = useTranslation('editor')
  const { spellcheck } = useEditorPrefs()
  const propsRef = useRef(props)
  propsRef.current = props
  const loading = useRef(true)
  const pending = useRef<{ cancel: () => void; run: (stash?: boolean) => void; size: number } | null>(null)

  const editor = useEditor(
    {
      extensions: editorExtensions({ placeholder: props.placeholder, sinkCheckedTasks: props.sinkCheckedTasks, showInvisibles: props.showInvisibles }),
      content: props.cachedDoc ?? props.value,
      parseOptions: EDITOR_PARSE_OPTIONS,
      editable: !props.readOnly,
      immediatelyRender: true,
      shouldRerenderOnTransaction: false,
      editorProps: {
        attributes: {
          class: 'ml-editor-body',
          spellcheck: String(spellcheckOn()),
          'aria-label': t('bodyLabel'),
        },
      },
      // Bound before the editor exists for anyone: a link clicked at once finds the latest props.
      onBeforeCreate: ({ editor: e }) => {
        bindWikiLinkProviders(e, () => propsRef.current.links)
        // The view is made with its node views. Making them again once the content element
        // mounts (what that step is for: views drawn by React, of which this editor has none)
        // would draw the whole document a second time: seconds for a body of many references.
        // Only a content element mounted again, whose unmount took them away, needs them.
        const createNodeViews = e.createNodeViews.bind(e)
        e.createNodeViews = () => {
          if (Object.keys(e.view.props.nodeViews ?? {}).length === 0) createNodeViews()
        }
      },
      onCreate: ({ editor: e }) => {
        const { noteId, value, cachedDoc } = propsRef.current
        if (noteId && isCachedBody(value) && !cachedDoc) void storeCachedDoc(noteId, value, e.getJSON())
        propsRef.current.onReady?.(e)
      },
      onUpdate: ({ editor: e, transaction }) => {
        if (!transaction.docChanged || loading.current || !e.isEditable) return
        schedule(e)
      },
      onFocus: () => propsRef.current.onFocusChange?.(true),
      onBlur: () => propsRef.current.onFocusChange?.(false),
    },
    [],
  )

  function write(e: TiptapEditor, stash = false): void {
    pending.current = null
    const markdown = serializeMarkdown(e.state.doc)
    const { noteId } = propsRef.current
    // The page may be gone before the save path finishes: keep the text first.
    if (stash && noteId) keepDraft(noteId, markdown)
    propsRef.current.onChange?.(markdown)
    if (noteId && markdown.length >= DOC_CACHE_MIN_CHARS) void storeCachedDoc(noteId, markdown, e.getJSON())
  }

  function schedule(e: TiptapEditor): void {
    pending.current?.cancel()
    const size = e.state.doc.content.size
    let cancelFrame: (() => void) | null = null
    const timer = setTimeout(() => {
      if (size > DEFERRED_WRITE) cancelFrame = nextFrame(() => write(e))
      else write(e)
    }, saveDelay(size))
    pending.current = {
      cancel: () => {
        clearTimeout(timer)
        cancelFrame?.()
      },
      run: (stash) => write(e, stash),
      size,
    }
  }

  function flush(stash = false): void {
    const job = pending.current
    if (!job) return
    job.cancel()
    try {
      job.run(stash)
    } catch {
      /* a failed write at unmount or page hiding is dropped */
    }
  }

  // Changes in the first frame after loading (the library's own clean-ups) are not edits. A new
  // value (the pane's body after each save) loads nothing, so keys typed then are edits.
  useEffect(() => {
    loading.current = true
    return nextFrame(() => (loading.current = false))
  }, [editor])

  useEffect(() => {
    editor?.setEditable(!props.readOnly)
  }, [editor, props.readOnly])

  useEffect(() => whenMounted(editor, (dom) => dom.setAttribute('spellcheck', String(spellcheck))), [editor, spellcheck])

  // The palette runs the date actions on the editor through the handler registry.
  useEffect(() => {
    if (!editor || props.readOnly || props.preview) return
    const off = [registerEditorHandle('insertDate', () => insertNow(editor, false)), registerEditorHandle('insertDateTime', () => insertNow(editor, true))]
    return () => off.forEach((f) => f())
  }, [editor, props.readOnly, props.preview])

  useEffect(() => {
    const onHide = () => {
      if (!pending.current) return
      // A long document is written just after the event, so that hiding the page is not held up.
      if (pending.current.size > DEFERRED_WRITE) setTimeout(() => flush(true), 0)
      else flush(true)
    }
    const stop = onPageLeave(onHide, () => flush(true))
    return () => {
      stop()
      flush()
    }
    // flush reads the latest state through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  useImperativeHandle(
    ref,
    (): EditorHandle => ({
      focus: (at) => {
        if (!editor) return
        // The library's focus waits for the next frame: keys pressed before it (a busy page draws
        // late) went to the field the focus came from. Focused here, the very next key is the body's.
        const view = mountedView(editor)
        if (!view?.dom.isConnected) return void editor.commands.focus(at === 'start' ? 'start' : undefined)
        if (!at && view.hasFocus()) return
        const tr = view.state.tr
        if (at === 'start') tr.setSelection(Selection.atStart(tr.doc))
        view.dispatch(tr.scrollIntoView())
        view.focus()
      },
      getEditor: () => editor,
      flushPendingSave: () => flush(),
      replaceBody: (markdown) => {
        if (!editor || !editor.isEditable || propsRef.current.preview) return false
        const before = editor.state.doc
        const { from, to } = editor.state.selection
        // The body as it is stored: no empty line after its last block, which a list or a quote at
        // its end would gain and save (a quick add after it then starting a list of its own).
        editor
          .chain()
          .command(({ tr }) => (keepDocumentEnd(tr), true))
          .setContent(normaliseForReading(markdown), { emitUpdate: true, parseOptions: EDITOR_PARSE_OPTIONS })
          .run()
        // The caret stays where it was in the text around it: only the changed stretch moved.
        const after = editor.state.doc
        const start = before.content.findDiffStart(after.content)
        if (start != null) {
          const end = before.content.findDiffEnd(after.content) ?? { a: before.content.size, b: after.content.size }
          const move = (pos: number) => (pos <= start ? pos : pos >= end.a ? pos + end.b - end.a : Math.min(pos, Math.max(start, end.b)))
          const size = after.content.size
          editor.commands.setTextSelection({ from: Math.min(move(from), size), to: Math.min(move(to), size) })
        } else editor.commands.setTextSelection({ from, to })
        return true
      },
      splitParts: () => {
        if (!editor || !editor.isEditable || propsRef.current.preview) return null
        const doc = editor.state.doc
        const at = splitPoint(doc, editor.state.selection.from)
        if (at == null) return null
        let offset = 0
        for (let i = 0; i < at; i++) offset += doc.child(i).nodeSize
        return { head: serializeMarkdown(doc.cut(0, offset)), tail: serializeMarkdown(doc.cut(offset)) }
      },
      scrollToHeading: (target, onMissing) => {
        const heading = editor && findHeading(editor.state.doc, target)
        if (!editor || !heading) return onMissing?.()
        focusAndScroll(editor, heading.pos)
      },
      scrollToHeadingCode: (noteId, code, onMissing) => {
        const heading = editor && noteId === propsRef.current.noteId ? findHeadingById(editor.state.doc, propsRef.current.title ?? '', code) : null
        if (!editor || !heading) return onMissing?.()
        focusAndScroll(editor, heading.pos)
      },
      scrollToFile: (id, onMissing) => {
        let found: number | null = null
        editor?.state.doc.descendants((node, pos) => {
          if (found != null) return false
          if ((node.type.name === 'image' || node.type.name === 'attachment') && String(node.attrs.src ?? '').includes(id)) found = pos
          return found == null
        })
        if (!editor || found == null) return onMissing?.()
        scrollNodeIntoPlace(editor, found, 'center')
      },
    }),
    [editor],
  )

  // Above a first block that is no paragraph or heading, a row to add a line at the top.
  const [topRow, setTopRow] = useState(false)
  useEffect(() => {
    if (!editor) return
    const check = () => {
      const first = editor.state.doc.firstChild?.type.name
      setTopRow(editor.isEditable && first !== 'paragraph' && first !== 'heading')
    }
    check()
    editor.on('update', check)
    return () => void editor.off('update', check)
  }, [editor, props.readOnly])
  const addTopLine = () => {
    if (!editor) return
    const tr = editor.state.tr.insert(0, editor.schema.nodes.paragraph.create())
    editor.view.dispatch(tr.setSelection(TextSelection.create(tr.doc, 1)).scrollIntoView())
    editor.view.focus()
  }

  // Right clicks: the body's own menus where they apply, else the system's.
  const menu = useContextMenu()
  const selectionAtDown = useRef<{ from: number; to: number } | null>(null)
  const onMouseDown = () => {
    const sel = editor?.state.selection
    selectionAtDown.current = sel && !sel.empty ? { from: sel.from, to: sel.to } : null
  }
  const onContextMenu = (event: React.MouseEvent) => {
    if (!editor || event.shiftKey || props.readOnly) return
    const target = event.target as HTMLElement
    const wiki = target.closest('[data-type="wikiLink"]')
    const at = wiki ? editor.view.posAtDOM(wiki, 0) : editor.view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos
    if (at == null) return
    const items = bodyMenuItems(editor, at, selectionAtDown.current, !!target.closest('a[href]'), (next) =>
      menu.open({ clientX: event.clientX, clientY: event.clientY, preventDefault() {}, stopPropagation() {} }, next),
    )
    if (items) menu.open(event, items)
  }

  // A hovered link shows its address at the bottom of the window (not an attachment's).
  const [hoverHref, setHoverHref] = useState<string | null>(null)
  const onMouseOver = (event: React.MouseEvent) => {
    const link = (event.target as HTMLElement).closest?.('a[href]')
    setHoverHref(link && !link.hasAttribute('data-attachment') ? link.getAttribute('href') : null)
  }

  return (
    <div className="ml-editor-frame" onMouseDown={onMouseDown} onContextMenu={onContextMenu} onMouseOver={onMouseOver} onMouseLeave={() => setHoverHref(null)}>
      {topRow && (
        <button type="button" className="ml-editor-top-row" onMouseDown={(e) => e.preventDefault()} onClick={addTopLine}>
          {t('topRow.add')}
        </button>
      )}
      <EditorContent editor={editor} className="ml-editor" />
      <ContextMenu state={menu.state} onClose={menu.close} />
      {hoverHref && (
        <div className="ml-link-strip" data-testid="link-address">
          {hoverHref}
        </div>
      )}
    </div>
  )
})

function focusAndScroll(editor: TiptapEditor, pos: number): void {
  const node = editor.state.doc.nodeAt(pos)
  const end = pos + (node?.nodeSize ?? 1) - 1
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, end)))
  editor.view.focus()
  scrollNodeIntoPlace(editor, pos, 'start')
}
