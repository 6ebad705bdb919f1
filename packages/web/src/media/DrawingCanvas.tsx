// The drawing editor (Excalidraw) over one drawing's scene: it opens the stored scene, reports
// the tool state to the host, writes the scene back by its signature (media/drawingSaver.ts),
// stores the pictures placed in it, and shows no outside content: embeddable elements are drawn
// as a plain box with their link as text, and "iframe" elements (which the editor would always
// put into a frame) are held back from it and written back as stored. Loaded as its own chunk
// with the editor's stylesheet, only when a drawing opens.
import '@excalidraw/excalidraw/index.css'
import { CaptureUpdateAction, Excalidraw, MainMenu, getSceneVersion, languages } from '@excalidraw/excalidraw'
import type { ExcalidrawImperativeAPI, AppState, BinaryFiles, BinaryFileData, DataURL } from '@excalidraw/excalidraw/types'
import type { ExcalidrawElement, FileId } from '@excalidraw/excalidraw/element/types'
import { type RefObject, useCallback, useEffect, useMemo, useRef } from 'react'
import { type DrawingElement, type DrawingScene, drawingSceneAfterEdit, parseDrawingScene } from '@/ui/notesViewUtils'
import { dropLeftOutFonts } from './drawingAssets'
import { type DrawingPictureStore, dataUrlToFile, drawingFileIdOf, pictureBytesToDataUrl } from './drawingPictures'
import { createDrawingSaver, drawingSignature } from './drawingSaver'
import { useDrawingMenu } from './DrawingMenu'
import { useDrawingTips } from './DrawingTips'
import './drawing.css'

/** What the host's bar shows; the host re-renders only when one of these changes. */
export interface DrawingToolState {
  tool: string
  locked: boolean
  zoom: number
  phone: boolean
  styled: boolean
  styleOpen: boolean
}

export interface DrawingCommands {
  /** Sends a key press to the editor. */
  press(event: KeyboardEvent): void
  toggleStyle(): void
  /** Removes every element, as one undoable step. */
  clear(): void
  closeMenu(): void
  escape(): void
}

export interface DrawingCanvasProps {
  body: string
  readOnly: boolean
  theme: 'light' | 'dark'
  /** The editor's language, as a language tag of the application. */
  language?: string
  onBodyChange(body: string): void
  /** Keeps the scene's text synchronously while the page goes away. */
  onStash?(body: string): void
  /** Where the drawing's pictures are stored; none: pictures are neither stored nor shown. */
  pictures: DrawingPictureStore | null
  onOpenLink(url: string): void
  onToolState?(state: DrawingToolState): void
  onEscapeOwnedChange?(owned: boolean): void
  /** "?" outside a text field. */
  onHotkeys?(): void
  flushRef?: RefObject<(() => void) | null>
  commandsRef?: RefObject<DrawingCommands | null>
}

const STYLED_TOOLS = new Set(['rectangle', 'diamond', 'ellipse', 'arrow', 'line', 'freedraw', 'text'])

/** Elements the editor is not given: it would put each into a frame. */
const isHeldBack = (e: DrawingElement) => e.type === 'iframe'

/** The editor's language closest to the application's. */
function editorLanguage(tag: string | undefined): string {
  if (!tag) return 'en'
  const exact = languages.find((l) => l.code.toLowerCase() === tag.toLowerCase())
  if (exact) return exact.code
  const base = tag.split('-')[0].toLowerCase()
  return languages.find((l) => l.code.split('-')[0].toLowerCase() === base)?.code ?? 'en'
}

function toolStateOf(state: AppState, elementsSelected: boolean): DrawingToolState {
  return {
    tool: state.activeTool.type,
    locked: state.activeTool.locked,
    zoom: state.zoom.value,
    phone: false,
    styled: elementsSelected || STYLED_TOOLS.has(state.activeTool.type),
    styleOpen: state.openMenu === 'shape',
  }
}

const sameToolState = (a: DrawingToolState | null, b: DrawingToolState) =>
  !!a && a.tool === b.tool && a.locked === b.locked && a.zoom === b.zoom && a.phone === b.phone && a.styled === b.styled && a.styleOpen === b.styleOpen

/** Whether Escape belongs to the editor now: a text being edited, an element being drawn, a menu, dialog or popup open. */
const ownsEscape = (s: AppState) =>
  !!(s.editingTextElement || s.newElement || s.multiElement || s.openMenu || s.openPopup || s.openDialog || s.contextMenu || s.openSidebar)

/** A link shown in place of an embedded page. */
function EmbeddedLink({ link }: { link: string | null }) {
  return (
    <div data-testid="drawing-embed" className="flex h-full w-full items-center justify-center overflow-hidden border border-dashed border-current p-2 text-xs opacity-70">
      <span className="break-all">{link ?? ''}</span>
    </div>
  )
}

export default function DrawingCanvas(props: DrawingCanvasProps) {
  const { body, readOnly, theme, pictures } = props
  const latest = useRef(props)
  latest.current = props
  // The scene is read once per mount: the host keys the canvas by item and revision.
  const opened = useMemo(() => parseDrawingScene(body), [])
  const held = useMemo(
    () => (opened ? opened.elements.flatMap((e, i) => (isHeldBack(e) ? [{ at: i, element: e }] : [])) : []),
    [opened],
  )
  const scene = useRef<DrawingScene | null>(opened)
  const api = useRef<ExcalidrawImperativeAPI | null>(null)
  const container = useRef<HTMLDivElement>(null)
  const pictureMap = useRef(new Map<string, string>(opened ? Object.entries(opened.files).map(([id, rec]) => [id, rec.src]) : []))
  const storing = useRef(new Set<string>())
  const storedRecords = useRef(new Map<string, Record<string, unknown>>())
  const toolState = useRef<DrawingToolState | null>(null)
  const escapeOwned = useRef(false)

  const initialData = useMemo(
    () =>
      opened && {
        elements: opened.elements.filter((e) => !isHeldBack(e)) as unknown as ExcalidrawElement[],
        appState: { ...(opened.appState as Partial<AppState>), viewBackgroundColor: 'transparent' },
        files: {},
      },
    [opened],
  )

  const saver = useMemo(
    () =>
      createDrawingSaver({
        savedText: body,
        serialize() {
          const a = api.current
          const base = scene.current
          if (!a || !base || latest.current.readOnly) return null
          const elements = a.getSceneElementsIncludingDeleted() as unknown as DrawingElement[]
          const state = a.getAppState()
          const all = [...elements]
          for (const { at, element } of held) all.splice(Math.min(at, all.length), 0, element)
          // A picture stored moments ago may not have reached the editor's files yet: its record comes from the store.
          const files: Record<string, Record<string, unknown>> = { ...(a.getFiles() as unknown as Record<string, Record<string, unknown>>) }
          for (const [id, rec] of storedRecords.current) if (!Object.hasOwn(files, id)) files[id] = rec
          const next = drawingSceneAfterEdit(base, all, state, files, (id) => pictureMap.current.get(id))
          // The scene just written is the base of the next save, as it stands (not read back from its text).
          scene.current = next
          return { text: JSON.stringify(next), signature: drawingSignature(getSceneVersion(elements as never), state) }
        },
        write: (text) => latest.current.onBodyChange(text),
      }),
    // One saver per mount, as one scene.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  )

  // Flush points: the pointer leaving, the page hidden or going away, the host asking, the canvas going.
  useEffect(() => {
    if (props.flushRef) props.flushRef.current = () => saver.flush()
    const hide = () => {
      if (!saver.pending()) return
      const out = api.current && scene.current ? true : false
      saver.flush()
      if (out && scene.current) latest.current.onStash?.(JSON.stringify(scene.current))
    }
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') hide()
    }
    document.addEventListener('visibilitychange', onVisibility)
    window.addEventListener('pagehide', hide)
    window.addEventListener('beforeunload', hide)
    return () => {
      document.removeEventListener('visibilitychange', onVisibility)
      window.removeEventListener('pagehide', hide)
      window.removeEventListener('beforeunload', hide)
      if (props.flushRef) props.flushRef.current = null
      saver.dispose()
    }
  }, [saver, props.flushRef])

  const loadPicture = useCallback(async (id: string, ref: string, rec: Record<string, unknown> | undefined) => {
    const store = latest.current.pictures
    if (!store) return
    let bytes: Uint8Array | null = null
    try {
      bytes = await store.load(ref)
    } catch {
      bytes = null
    }
    const dataURL = bytes && pictureBytesToDataUrl(bytes)
    // A picture that cannot be read stays missing, without an error.
    if (!dataURL || !api.current) return
    const mimeType = dataURL.slice(5, dataURL.indexOf(';')) as BinaryFileData['mimeType']
    api.current.addFiles([{ id: id as FileId, mimeType, dataURL: dataURL as DataURL, created: typeof rec?.created === 'number' ? rec.created : Date.now() }])
  }, [])

  const onReady = useCallback(
    (a: ExcalidrawImperativeAPI) => {
      api.current = a
      for (const [id, rec] of Object.entries(scene.current?.files ?? {})) void loadPicture(id, rec.src, rec)
    },
    [loadPicture],
  )

  // A picture added through the editor is stored first; its id is the tail of its reference.
  const generateIdForFile = useCallback(
    async (file: File): Promise<string> => {
      const store = latest.current.pictures
      if (!store || latest.current.readOnly) throw new Error('pictures are not stored here')
      const ref = await store.store(file)
      const id = ref && drawingFileIdOf(ref)
      if (!ref || !id) throw new Error('the picture was not stored')
      pictureMap.current.set(id, ref)
      storedRecords.current.set(id, { id, mimeType: file.type, created: Date.now() })
      // The stored form (made smaller, without its metadata) is what the drawing shows from now on.
      setTimeout(() => void loadPicture(id, ref, undefined), 0)
      return id
    },
    [loadPicture],
  )

  // A picture the editor holds only as data (pasted from another drawing) is stored on the next change.
  const storeLoosePictures = useCallback(
    (elements: readonly ExcalidrawElement[], files: BinaryFiles) => {
      const store = latest.current.pictures
      if (!store || latest.current.readOnly) return
      for (const e of elements) {
        if (e.isDeleted || e.type !== 'image' || !e.fileId) continue
        const id = e.fileId
        if (pictureMap.current.has(id) || storing.current.has(id)) continue
        const file = Object.hasOwn(files, id) ? files[id] : undefined
        if (!file?.dataURL) continue
        const asFile = dataUrlToFile(file.dataURL, `drawing-${id}`)
        if (!asFile) continue
        storing.current.add(id)
        void store
          .store(asFile)
          .then((ref) => {
            if (ref) {
              pictureMap.current.set(id, ref)
              storedRecords.current.set(id, { id, mimeType: file.mimeType, created: file.created })
              saver.schedule()
            }
          })
          .catch(() => {})
          .finally(() => storing.current.delete(id))
      }
    },
    [saver],
  )

  const onChange = useCallback(
    (elements: readonly ExcalidrawElement[], state: AppState, files: BinaryFiles) => {
      dropLeftOutFonts()
      const tools = toolStateOf(state, Object.keys(state.selectedElementIds).length > 0)
      if (!sameToolState(toolState.current, tools)) {
        toolState.current = tools
        latest.current.onToolState?.(tools)
      }
      const owned = ownsEscape(state)
      if (owned !== escapeOwned.current) {
        escapeOwned.current = owned
        latest.current.onEscapeOwnedChange?.(owned)
      }
      if (latest.current.readOnly) return
      storeLoosePictures(elements, files)
      saver.change(drawingSignature(getSceneVersion(elements), state))
    },
    [saver, storeLoosePictures],
  )

  useEffect(() => {
    if (!props.commandsRef) return
    const editorRoot = () => container.current?.querySelector<HTMLElement>('.excalidraw') ?? null
    props.commandsRef.current = {
      press(event) {
        const root = editorRoot()
        if (!root) return
        root.dispatchEvent(event)
      },
      toggleStyle() {
        const a = api.current
        if (a) a.updateScene({ appState: { openMenu: a.getAppState().openMenu === 'shape' ? null : 'shape' } })
      },
      clear() {
        const a = api.current
        if (!a || latest.current.readOnly) return
        const elements = a.getSceneElementsIncludingDeleted().map((e) => (e.isDeleted ? e : { ...e, isDeleted: true, version: e.version + 1, versionNonce: Math.floor(Math.random() * 2 ** 31) }))
        a.updateScene({ elements, captureUpdate: CaptureUpdateAction.IMMEDIATELY })
      },
      closeMenu() {
        api.current?.updateScene({ appState: { openMenu: null, openPopup: null, contextMenu: null } })
      },
      escape() {
        editorRoot()?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true }))
      },
    }
    return () => {
      if (props.commandsRef) props.commandsRef.current = null
    }
  }, [props.commandsRef])

  // "?" outside a text field opens the host's hotkeys window instead of the editor's help.
  useEffect(() => {
    const el = container.current
    if (!el) return
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== '?' || e.ctrlKey || e.metaKey || e.altKey) return
      const t = e.target
      if (t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || (t instanceof HTMLElement && t.isContentEditable)) return
      e.preventDefault()
      e.stopPropagation()
      latest.current.onHotkeys?.()
    }
    el.addEventListener('keydown', onKey, true)
    return () => el.removeEventListener('keydown', onKey, true)
  }, [])

  const menu = useDrawingMenu(container, () => api.current?.updateScene({ appState: { contextMenu: null } }))
  useDrawingTips(container)

  if (!opened || !initialData) return <div data-testid="drawing-unreadable" className="min-h-[320px] flex-1" />

  return (
    <div
      ref={container}
      data-drawing-editor=""
      data-testid="drawing-canvas"
      data-read-only={readOnly ? 'true' : 'false'}
      className="ml-drawing relative min-h-[320px] flex-1"
      onPointerLeave={() => saver.flush()}
    >
      {/* The editor fills its parent's height, which a minimum height does not give. */}
      <div className="absolute inset-0">
      <Excalidraw
        initialData={initialData}
        excalidrawAPI={onReady}
        onChange={onChange}
        viewModeEnabled={readOnly}
        theme={theme}
        langCode={editorLanguage(props.language)}
        aiEnabled={false}
        validateEmbeddable={false}
        renderEmbeddable={(element) => <EmbeddedLink link={element.link} />}
        onLinkOpen={(element, event) => {
          event.preventDefault()
          if (element.link) latest.current.onOpenLink(element.link)
        }}
        generateIdForFile={generateIdForFile}
        UIOptions={{
          canvasActions: {
            changeViewBackgroundColor: false,
            clearCanvas: false,
            export: false,
            loadScene: !readOnly,
            saveAsImage: false,
            saveToActiveFile: false,
            toggleTheme: false,
          },
          tools: { image: !readOnly && !!pictures },
        }}
      >
        <MainMenu>{!readOnly && <MainMenu.DefaultItems.LoadScene />}</MainMenu>
      </Excalidraw>
      </div>
      {menu}
    </div>
  )
}
