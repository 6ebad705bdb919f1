// Saving a drawing as a file: its scene as it is stored (".excalidraw"), or a PNG of the scene
// with its pictures on white, whatever the application's theme.
import { saveUserFile } from '@/security/phraseFile'
import { parseDrawingScene } from '@/ui/notesViewUtils'
import { prepareDrawingEditor } from './drawingAssets'
import { type DrawingPictureStore, pictureBytesToDataUrl } from './drawingPictures'

export const EXCALIDRAW_MIME = 'application/vnd.excalidraw+json'
export const PNG_BACKGROUND = '#ffffff'

/** The PNG of a stored scene on white, its pictures read from the store. */
export async function drawingPng(body: string, pictures: DrawingPictureStore | null): Promise<Blob> {
  const scene = parseDrawingScene(body)
  if (!scene) throw new Error('the drawing cannot be read')
  prepareDrawingEditor()
  const { exportToBlob } = await import('@excalidraw/excalidraw')
  const files: Record<string, { id: string; mimeType: string; dataURL: string; created: number }> = {}
  if (pictures) {
    await Promise.all(
      Object.entries(scene.files).map(async ([id, rec]) => {
        const bytes = await pictures.load(rec.src).catch(() => null)
        const dataURL = bytes && pictureBytesToDataUrl(bytes)
        if (dataURL) files[id] = { id, mimeType: dataURL.slice(5, dataURL.indexOf(';')), dataURL, created: typeof rec.created === 'number' ? rec.created : 0 }
      }),
    )
  }
  return exportToBlob({
    // The editor never gets "iframe" elements (media/DrawingCanvas.tsx); a picture leaves them out too.
    elements: scene.elements.filter((e) => e.type !== 'iframe') as never,
    appState: { exportBackground: true, viewBackgroundColor: PNG_BACKGROUND, exportWithDarkMode: false } as never,
    files: files as never,
    mimeType: 'image/png',
  })
}

/** Saves a drawing under its export name; a cancelled save is silent, a failed one throws. */
export async function saveDrawing(name: string, body: string, format: 'excalidraw' | 'png', pictures: DrawingPictureStore | null = null): Promise<void> {
  if (format === 'excalidraw') {
    await saveUserFile(`${name}.excalidraw`, new TextEncoder().encode(body), EXCALIDRAW_MIME)
    return
  }
  const png = await drawingPng(body, pictures)
  await saveUserFile(`${name}.png`, new Uint8Array(await png.arrayBuffer()), 'image/png')
}
