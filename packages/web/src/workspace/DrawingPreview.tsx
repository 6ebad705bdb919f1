// A drawing shown without editing (at least 320 px high): it never saves and never stores.
import { Suspense, lazy } from 'react'
import i18next from 'i18next'
import type { DrawingPictureStore } from '@/media/drawingPictures'
import { loadDrawingCanvas, useDarkPage } from './DrawingNote'

const DrawingCanvas = lazy(loadDrawingCanvas)
const ignore = () => {}

export function DrawingPreview({ body, pictures = null }: { body: string; pictures?: DrawingPictureStore | null }) {
  const dark = useDarkPage()
  // Read only: pictures are read, never stored.
  const reading: DrawingPictureStore | null = pictures && { store: async () => null, load: (ref) => pictures.load(ref) }
  return (
    <div data-testid="drawing-preview" className="flex min-h-[320px] flex-col">
      <Suspense fallback={<div className="min-h-[320px] flex-1" />}>
        <DrawingCanvas body={body} readOnly theme={dark ? 'dark' : 'light'} language={i18next.language} onBodyChange={ignore} pictures={reading} onOpenLink={ignore} />
      </Suspense>
    </div>
  )
}
