// The pictures benchmark's page: pictures stored through the application's own pipeline into a
// picture store held in memory, then a note holding them opened in the editor and scrolled.
import { Editor } from '@tiptap/core'
import '@/editor/editor.css'
import { EDITOR_PARSE_OPTIONS, editorExtensions } from '@/editor/extensions'
import { setImageUploadContext, storePicture } from '@/media/EncryptedImage'
import { pictureUrls } from '@/media/mediaUrls'
import { pictureOptions, setPictureSettings } from '@/store/imageProcessing'

const kept = new Map<string, Uint8Array>()
setImageUploadContext({
  getQuota: async () => null,
  imageStore: {
    uploadImage: async (bytes) => {
      const id = crypto.randomUUID()
      kept.set(id, bytes)
      return id
    },
    getImage: async (id) => kept.get(id) ?? null,
  },
  onQuotaExceeded: () => {},
  onError: (m) => console.error('[bench]', m),
  onNotice: () => {},
})
setPictureSettings({ spaceSaver: true, stripMetadata: true, contactCeiling: true })

/** A photograph-like JPEG: gradients and shapes, so that it does not shrink to nothing. */
async function photo(width: number, height: number, seed: number): Promise<File> {
  const canvas = new OffscreenCanvas(width, height)
  const ctx = canvas.getContext('2d')!
  const g = ctx.createLinearGradient(0, 0, width, height)
  g.addColorStop(0, `hsl(${(seed * 37) % 360} 60% 50%)`)
  g.addColorStop(1, `hsl(${(seed * 91) % 360} 60% 40%)`)
  ctx.fillStyle = g
  ctx.fillRect(0, 0, width, height)
  for (let i = 0; i < 60; i++) {
    ctx.fillStyle = `hsla(${(seed * 13 + i * 29) % 360} 70% 60% / 0.5)`
    ctx.beginPath()
    ctx.arc(((i * 7919 + seed * 104729) % width), ((i * 6271 + seed * 15485863) % height), 40 + ((i * 31) % 300), 0, Math.PI * 2)
    ctx.fill()
  }
  const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })
  return new File([blob], `photo-${seed}.jpg`, { type: 'image/jpeg' })
}

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)))
const loadedInView = (scroller: HTMLElement) => {
  const box = scroller.getBoundingClientRect()
  const shown = [...scroller.querySelectorAll<HTMLElement>('.ml-picture')].filter((el) => {
    const r = el.getBoundingClientRect()
    return r.bottom > box.top && r.top < box.bottom
  })
  return shown.length > 0 && shown.every((el) => {
    const img = el.querySelector('img')!
    return !!img.getAttribute('src') && img.complete && img.naturalWidth > 0
  })
}

declare global {
  interface Window {
    __pictures: {
      store(count: number, width: number, height: number): Promise<{ stored: number; storeMs: number; ids: string[]; bytes: number }>
      open(ids: string[]): Promise<{ firstScreenMs: number }>
      scroll(): Promise<{ scrollMs: number; heldPeak: number; heldNow: number }>
    }
  }
}

window.__pictures = {
  async store(count, width, height) {
    const ids: string[] = []
    let storeMs = 0
    let bytes = 0
    for (let i = 0; i < count; i++) {
      const file = await photo(width, height, i + 1)
      const start = performance.now()
      const got = await storePicture(file, pictureOptions())
      storeMs += performance.now() - start
      if (!got) throw new Error(`picture ${i} not stored`)
      ids.push(got.uuid)
      bytes += got.bytes
    }
    return { stored: ids.length, storeMs, ids, bytes }
  },
  async open(ids) {
    const body = ids.map((id, i) => `![photo ${i}](ml:img/${id})`).join('\n\n')
    const start = performance.now()
    new Editor({ element: document.getElementById('editor')!, extensions: editorExtensions(), content: body, parseOptions: EDITOR_PARSE_OPTIONS })
    const scroller = document.getElementById('scroller')!
    while (!loadedInView(scroller)) await frame()
    return { firstScreenMs: performance.now() - start }
  },
  async scroll() {
    const scroller = document.getElementById('scroller')!
    const start = performance.now()
    for (const direction of [1, -1]) {
      for (;;) {
        const before = scroller.scrollTop
        scroller.scrollTop += direction * 600
        await frame()
        await frame()
        if (scroller.scrollTop === before) break
      }
    }
    return { scrollMs: performance.now() - start, heldPeak: pictureUrls.peakBytes(), heldNow: pictureUrls.heldBytes() }
  },
}
document.body.dataset.ready = '1'
