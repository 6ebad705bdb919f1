// The drawing benchmark's page: the drawing canvas over a scene of many elements, with the
// save's main-thread time and the frame times of the page taken in the page itself.
import { createRef } from 'react'
import { createRoot } from 'react-dom/client'
import { prepareDrawingEditor } from '@/media/drawingAssets'
import type { DrawingCommands } from '@/media/DrawingCanvas'

/** A grid of filled rectangles, the first at the scene's origin. */
export function benchScene(count: number): string {
  const columns = 100
  const elements = Array.from({ length: count }, (_, i) => ({
    id: `r${i}`,
    type: 'rectangle',
    x: (i % columns) * 60,
    y: Math.floor(i / columns) * 60,
    width: 40,
    height: 40,
    angle: 0,
    strokeColor: '#1e1e1e',
    backgroundColor: '#a5d8ff',
    fillStyle: 'solid',
    strokeWidth: 1,
    strokeStyle: 'solid',
    roughness: 1,
    opacity: 100,
    groupIds: [],
    frameId: null,
    roundness: null,
    seed: i + 1,
    version: 1,
    versionNonce: i + 1,
    isDeleted: false,
    boundElements: null,
    updated: 1,
    link: null,
    locked: false,
  }))
  return JSON.stringify({ type: 'excalidraw', version: 2, source: 'https://example.org', elements, appState: {}, files: {} })
}

const flush = createRef<(() => void) | null>() as { current: (() => void) | null }
const commands = createRef<DrawingCommands | null>() as { current: DrawingCommands | null }
let written = 0
let lastBody = ''
let frames: number[] = []
let counting = false

function frameLoop(last: number) {
  requestAnimationFrame((t) => {
    if (!counting) return
    frames.push(t - last)
    frameLoop(t)
  })
}

async function start(count: number) {
  prepareDrawingEditor()
  const { default: DrawingCanvas } = await import('@/media/DrawingCanvas')
  const body = benchScene(count)
  createRoot(document.getElementById('root')!).render(
    <DrawingCanvas
      body={body}
      readOnly={false}
      theme="light"
      onBodyChange={(b) => {
        written++
        lastBody = b
      }}
      pictures={null}
      onOpenLink={() => {}}
      flushRef={flush}
      commandsRef={commands}
    />,
  )
}

Object.assign(window, {
  __bench: {
    start,
    /** Times one flush of a waiting save on the main thread; how many writes it made. */
    timedFlush() {
      const before = written
      const t0 = performance.now()
      flush.current?.()
      return { ms: performance.now() - t0, writes: written - before, bytes: lastBody.length }
    },
    startFrames() {
      frames = []
      counting = true
      frameLoop(performance.now())
    },
    stopFrames() {
      counting = false
      return frames
    },
  },
})
document.body.dataset.ready = '1'
