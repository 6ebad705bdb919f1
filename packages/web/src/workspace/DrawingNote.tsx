// The drawing item's editor inside the item pane: the drawing bar, the canvas (loaded with the
// drawing editor's chunk when a drawing opens), the full-screen window, the reset question and
// the hotkeys window. The scene goes back to the item through `onBodyChange`.
import i18next from 'i18next'
import { type RefObject, Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { useTranslation } from 'react-i18next'
import { barPosition } from '@/editor/FormatBarBoard'
import { runTracked } from '@/lib/chunkLoad'
import { isComposing } from '@/lib/inputProbes'
import { openExternal } from '@/lib/openExternal'
import { keySystem } from '@/lib/shortcutMatch'
import type { DrawingCommands, DrawingToolState } from '@/media/DrawingCanvas'
import { prepareDrawingEditor } from '@/media/drawingAssets'
import type { DrawingPictureStore } from '@/media/drawingPictures'
import { keepDraft } from '@/store/draftStash'
import { CloseButton } from '@/ui/Button'
import { ConfirmModal } from '@/ui/ConfirmModal'
import { pushEscape } from '@/ui/useEscapeToClose'
import { DrawingBar, DrawingBarModal } from './DrawingBar'
import { DrawingHotkeys } from './DrawingHotkeys'
import { drawingTool, toolKeyEvent } from './drawingTools'

/** The drawing editor's chunk; the page is told where its fonts are before it loads. */
export function loadDrawingCanvas() {
  prepareDrawingEditor()
  return runTracked(() => import('@/media/DrawingCanvas'))
}

const DrawingCanvas = lazy(loadDrawingCanvas)

/** Whether the page shows the dark theme, followed as it changes. */
export function useDarkPage(): boolean {
  const [dark, setDark] = useState(() => document.documentElement.classList.contains('dark'))
  useEffect(() => {
    const root = document.documentElement
    const observer = new MutationObserver(() => setDark(root.classList.contains('dark')))
    observer.observe(root, { attributes: true, attributeFilter: ['class'] })
    return () => observer.disconnect()
  }, [])
  return dark
}

export interface DrawingNoteProps {
  note: { id: string; title: string; body: string }
  readOnly: boolean
  onBodyChange(id: string, body: string): void
  /** The sync size of the item with a body. */
  sizeOf(body: string): number
  pictures: DrawingPictureStore | null
  openFullScreenRef?: RefObject<(() => void) | null>
  flushRef?: RefObject<(() => void) | null>
  /** A place of the pane for the bar; none: above or below the canvas. */
  toolbarSlot?: HTMLElement | null
  /** Whether the pane offers the drawing bar's layout editor. */
  customizable?: boolean
}

const NO_TOOLS: DrawingToolState = { tool: 'selection', locked: false, zoom: 1, phone: false, styled: false, styleOpen: false }

export function DrawingNote({ note, readOnly, onBodyChange, sizeOf, pictures, openFullScreenRef, flushRef, toolbarSlot, customizable = true }: DrawingNoteProps) {
  const { t } = useTranslation(['notes', 'common'])
  const dark = useDarkPage()
  const [tools, setTools] = useState<DrawingToolState>(NO_TOOLS)
  const [fullScreen, setFullScreen] = useState(false)
  const [dialog, setDialog] = useState<'reset' | 'hotkeys' | 'customize' | null>(null)
  const body = useRef(note.body)
  const [size, setSize] = useState(() => sizeOf(note.body))
  const canvasFlush = useRef<(() => void) | null>(null)
  const commands = useRef<DrawingCommands | null>(null)
  const escapeOwned = useRef(false)
  const latest = useRef({ onBodyChange, sizeOf, id: note.id })
  latest.current = { onBodyChange, sizeOf, id: note.id }

  const write = useCallback((next: string) => {
    body.current = next
    setSize(latest.current.sizeOf(next))
    latest.current.onBodyChange(latest.current.id, next)
  }, [])
  const stash = useCallback((next: string) => keepDraft(latest.current.id, next), [])

  const flush = useCallback(() => canvasFlush.current?.(), [])
  const switchTo = useCallback(
    (full: boolean) => {
      // The other canvas opens with what this one has written.
      flush()
      setFullScreen(full)
    },
    [flush],
  )
  useEffect(() => {
    if (flushRef) flushRef.current = flush
    if (openFullScreenRef) openFullScreenRef.current = () => switchTo(true)
    return () => {
      if (flushRef) flushRef.current = null
      if (openFullScreenRef) openFullScreenRef.current = null
    }
  }, [flushRef, openFullScreenRef, flush, switchTo])

  // Escape closes the full screen unless the editor owns it at that moment.
  useEffect(() => {
    if (!fullScreen) return
    const remove = pushEscape(() => switchTo(false), false, false)
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || isComposing(e) || escapeOwned.current || dialog) return
      e.preventDefault()
      e.stopPropagation()
      switchTo(false)
    }
    window.addEventListener('keydown', onKey, true)
    return () => {
      remove()
      window.removeEventListener('keydown', onKey, true)
    }
  }, [fullScreen, switchTo, dialog])

  const onTool = (key: string) => {
    if (key === 'reset') return setDialog('reset')
    if (key === 'hotkeys') return setDialog('hotkeys')
    if (key === 'customize') return setDialog('customize')
    const press = drawingTool(key)?.press
    if (press) commands.current?.press(toolKeyEvent(press, keySystem()))
  }

  const bar = (
    <DrawingBar
      readOnly={readOnly}
      tools={tools}
      size={size}
      onTool={onTool}
      onStyle={() => commands.current?.toggleStyle()}
      canCustomize={customizable}
    />
  )
  const canvas = (
    <Suspense fallback={<div data-testid="drawing-loading" className="min-h-[320px] flex-1" />}>
      <DrawingCanvas
        key={fullScreen ? 'full' : 'inline'}
        body={body.current}
        readOnly={readOnly}
        theme={dark ? 'dark' : 'light'}
        language={i18next.language}
        onBodyChange={write}
        onStash={stash}
        pictures={pictures}
        onOpenLink={(url) => void openExternal(url)}
        onToolState={setTools}
        onEscapeOwnedChange={(owned) => (escapeOwned.current = owned)}
        onHotkeys={() => setDialog('hotkeys')}
        flushRef={canvasFlush}
        commandsRef={commands}
      />
    </Suspense>
  )
  const bottom = barPosition() === 'bottom'
  const framed = (
    <div className="flex min-h-0 flex-1 flex-col">
      {!bottom && bar}
      <div className="flex min-h-[320px] flex-1 flex-col">{canvas}</div>
      {bottom && bar}
    </div>
  )

  return (
    <div data-testid="drawing-note" className="flex min-h-[max(480px,calc(100vh-220px))] flex-1 flex-col">
      {fullScreen
        ? createPortal(
            <div role="dialog" aria-modal="true" aria-label={note.title || t('notes:drawing.fullScreen')} data-testid="drawing-full-screen" className="fixed inset-0 z-50 flex flex-col bg-surface-1">
              <header className="flex items-center gap-2 border-b border-divider px-4 py-2">
                <h2 className="min-w-0 flex-1 truncate text-base font-semibold">{note.title}</h2>
                <CloseButton onClick={() => switchTo(false)} />
              </header>
              {framed}
            </div>,
            document.body,
          )
        : toolbarSlot
          ? (
              <>
                {createPortal(bar, toolbarSlot)}
                <div className="flex min-h-[320px] flex-1 flex-col">{canvas}</div>
              </>
            )
          : framed}
      {dialog === 'reset' && (
        <ConfirmModal
          title={t('notes:drawing.resetTitle')}
          body={t('notes:drawing.resetBody')}
          confirmLabel={t('notes:drawing.tools.reset')}
          variant="danger"
          layer={70}
          onConfirm={() => commands.current?.clear()}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'hotkeys' && <DrawingHotkeys onClose={() => setDialog(null)} />}
      {dialog === 'customize' && <DrawingBarModal onClose={() => setDialog(null)} />}
    </div>
  )
}
