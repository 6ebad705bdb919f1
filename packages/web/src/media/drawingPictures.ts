// Pictures inside a drawing: the editor holds them as data URLs, the stored scene names them by
// their picture reference ("ml:img/<uuid>"). Only formats every webview draws become data URLs.

const PICTURE_REF = /^ml:img\/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/i

/** The file id a stored picture takes in a drawing: the UUID of its reference; null for another text. */
export function drawingFileIdOf(reference: string): string | null {
  return PICTURE_REF.exec(reference)?.[1] ?? null
}

export type DrawingPictureMime = 'image/jpeg' | 'image/png' | 'image/webp' | 'image/gif' | 'image/bmp'

const startsWith = (bytes: Uint8Array, sig: readonly number[], at = 0) => sig.every((b, i) => bytes[at + i] === b)

/** The MIME type of picture bytes that may become a drawing's data URL; null for any other format. */
export function drawingPictureMime(bytes: Uint8Array): DrawingPictureMime | null {
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg'
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png'
  if (startsWith(bytes, [0x52, 0x49, 0x46, 0x46]) && startsWith(bytes, [0x57, 0x45, 0x42, 0x50], 8)) return 'image/webp'
  if (startsWith(bytes, [0x47, 0x49, 0x46, 0x38])) return 'image/gif'
  if (startsWith(bytes, [0x42, 0x4d]) && bytes.length > 14) return 'image/bmp'
  return null
}

function base64(bytes: Uint8Array): string {
  let out = ''
  const CHUNK = 0x8000
  for (let i = 0; i < bytes.length; i += CHUNK) out += String.fromCharCode(...bytes.subarray(i, i + CHUNK))
  return btoa(out)
}

/** The data URL of a stored picture for the editor; null when its format is not drawn. */
export function pictureBytesToDataUrl(bytes: Uint8Array): string | null {
  const mime = drawingPictureMime(bytes)
  return mime ? `data:${mime};base64,${base64(bytes)}` : null
}

/** A data URL as a file, for storing a picture the editor holds only as data. */
export function dataUrlToFile(dataUrl: string, name: string): File | null {
  const m = /^data:([^;,]+)?(;base64)?,(.*)$/s.exec(dataUrl)
  if (!m) return null
  const mime = m[1] || 'application/octet-stream'
  let bytes: Uint8Array
  try {
    bytes = m[2] ? Uint8Array.from(atob(m[3]), (c) => c.charCodeAt(0)) : new TextEncoder().encode(decodeURIComponent(m[3]))
  } catch {
    return null
  }
  return new File([bytes as BlobPart], name, { type: mime })
}

/** Where a drawing's pictures are stored and read: the encrypted picture store of the notes. */
export interface DrawingPictureStore {
  /** Stores a picture; its reference, or null when it was not stored. */
  store(file: File): Promise<string | null>
  /** The bytes of a stored picture; null when they cannot be read. */
  load(reference: string): Promise<Uint8Array | null>
}
