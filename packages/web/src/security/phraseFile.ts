// Saving the recovery phrase as a text file or a QR picture, only ever when the user presses a
// save button: on the desktop through the native save dialog and file writer, on the web as a
// download. Nothing of it is logged.
import { isDesktop } from '@/native/bridge'

export const PHRASE_FILE_NAME = 'marrowleaf-recovery-phrase.txt'
export const PHRASE_QR_FILE_NAME = 'marrowleaf-phrase-qr.png'
/** The QR picture: its size in pixels, error correction and quiet zone in modules. */
export const PHRASE_QR = { size: 320, level: 'M', margin: 4 } as const

export interface PhraseFileTexts {
  title: string
  oneLine: string
  footer: string
}

/** The file's text: title, the numbered words, the phrase on one line, the footer; 20 lines for 12 words. */
export function phraseFileText(phrase: string, texts: PhraseFileTexts): string {
  const words = phrase.trim().split(/\s+/)
  return [texts.title, '', ...words.map((w, i) => `${i + 1}. ${w}`), '', texts.oneLine, words.join(' '), '', texts.footer, ''].join('\n')
}

/** The permission bits of a file only its owner may read: the phrase and its QR picture open every note. */
export const PRIVATE_FILE_MODE = 0o600

export type SaveOutcome = 'saved' | 'cancelled'

/**
 * Saves bytes under a suggested name; a cancelled dialog is not a failure, a failed write throws.
 * On the desktop `mode` sets the file's permission bits (an existing file's too).
 */
export async function saveUserFile(name: string, bytes: Uint8Array, mime: string, { mode }: { mode?: number } = {}): Promise<SaveOutcome> {
  if (isDesktop()) {
    const [{ save }, { writeFile }] = await Promise.all([import('@/native/dialog'), import('@/native/fs')])
    const dot = name.lastIndexOf('.')
    const extension = dot > 0 ? name.slice(dot + 1) : ''
    const filters = extension ? [{ name: extension.toUpperCase(), extensions: [extension] }] : undefined
    const path = await save({ defaultPath: name, ...(filters ? { filters } : {}) })
    if (!path) return 'cancelled'
    await writeFile(path, bytes, mode === undefined ? {} : { mode })
    return 'saved'
  }
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime }))
  try {
    const link = document.createElement('a')
    link.href = url
    link.download = name
    link.rel = 'noopener'
    document.body.appendChild(link)
    link.click()
    link.remove()
  } finally {
    // The download has its own copy once started.
    setTimeout(() => URL.revokeObjectURL(url), 0)
  }
  return 'saved'
}

/** The PNG bytes of a canvas. */
export async function canvasPng(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'))
  if (!blob) throw new Error('the picture could not be made')
  return new Uint8Array(await blob.arrayBuffer())
}
