// The picture store a drawing uses: the notes' encrypted pictures.
import type { DrawingPictureStore } from './drawingPictures'

/**
 * The store for the drawings of the signed-in account, or null where pictures cannot be stored.
 * Until the notes' picture store (`storePicture`, `loadStoredImageBytes`) is part of this build,
 * drawings hold no pictures: the editor's picture tool is off and pasted pictures are dropped.
 */
export function drawingPictureStore(): DrawingPictureStore | null {
  return null
}
