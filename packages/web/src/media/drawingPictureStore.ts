// The picture store a drawing uses: the notes' encrypted pictures, stored with the ordinary
// options (fitted, without their metadata) and read back through the pictures' cache.
import type { DrawingPictureStore } from './drawingPictures'
import { loadStoredImageBytes, storePicture } from './EncryptedImage'

export const drawingPictures: DrawingPictureStore = {
  async store(file) {
    const stored = await storePicture(file)
    return stored ? `ml:img/${stored.uuid}` : null
  },
  load: (reference) => loadStoredImageBytes(reference),
}

/** The store for the drawings of the signed-in account. */
export function drawingPictureStore(): DrawingPictureStore | null {
  return drawingPictures
}
