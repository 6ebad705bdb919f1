// @vitest-environment jsdom
// Thumbnails of the Files view: a few reads at a time, one read per picture,
// failed reads tried again, the oldest small copies let go; in the grid a
// picture is read only once its card comes near the visible part of the list.
import 'fake-indexeddb/auto'
import { act, cleanup, render, screen, within } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { db } from '@/store/db'
import { createNote } from '@/store/notesRepo'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { THUMBNAIL_MAX_PIXELS, THUMBNAIL_READ_TRIES, THUMBNAILS_KEPT, THUMBNAIL_READS, Thumbnail, ThumbnailLoader } from './thumbnails'
import { FilesList } from './TypedLists'

vi.setConfig({ testTimeout: 30_000 })

beforeAll(async () => {
  await bootLanguage
})
beforeEach(async () => {
  localStorage.clear()
  await Promise.all(db.tables.map((t) => t.clear()))
})
afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
})

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`

/** Reads that answer when the test says so. */
function manualReads() {
  const pending: { uuid: string; answer: (b: Uint8Array | null) => void }[] = []
  const read = vi.fn((id: string) => new Promise<Uint8Array | null>((resolve) => pending.push({ uuid: id, answer: resolve })))
  return { read, pending }
}

describe('thumbnail loader', () => {
  it(`reads at most ${THUMBNAIL_READS} pictures at a time and each picture once`, async () => {
    const { read, pending } = manualReads()
    const loader = new ThumbnailLoader(read, { toUrl: async (b) => `url:${b[0]}`, revoke: () => {} })
    const urls = [1, 2, 3, 4].map((n) => loader.load(uuid(n), 'image'))
    const again = loader.load(uuid(1), 'image')
    await vi.waitFor(() => expect(read).toHaveBeenCalledTimes(THUMBNAIL_READS))
    pending[0].answer(new Uint8Array([1]))
    await vi.waitFor(() => expect(read).toHaveBeenCalledTimes(3))
    expect(read.mock.calls.map((c) => c[0])).toEqual([uuid(1), uuid(2), uuid(3)])
    for (const [i, p] of pending.slice(1).entries()) p.answer(new Uint8Array([i + 2]))
    await vi.waitFor(() => expect(read).toHaveBeenCalledTimes(4))
    pending[3].answer(new Uint8Array([4]))
    expect(await Promise.all(urls)).toEqual(['url:1', 'url:2', 'url:3', 'url:4'])
    expect(await again).toBe('url:1')
    expect(await loader.load(uuid(1), 'image')).toBe('url:1')
    expect(read).toHaveBeenCalledTimes(4)
  })

  it('reads a missing or broken picture again next time, and lets the oldest copies go', async () => {
    let missing = true
    const read = vi.fn(async (id: string) => (id === uuid(0) && missing ? null : new Uint8Array([7])))
    const revoke = vi.fn()
    let made = 0
    const loader = new ThumbnailLoader(read, { toUrl: async () => `url:${made++}`, revoke })
    expect(await loader.load(uuid(0), 'image')).toBeNull()
    missing = false
    expect(await loader.load(uuid(0), 'image')).toBe('url:0')
    expect(read).toHaveBeenCalledTimes(2)
    const broken = new ThumbnailLoader(async () => {
      throw new Error('cannot decrypt')
    })
    expect(await broken.load(uuid(1), 'attachment')).toBeNull()

    for (let n = 1; n <= THUMBNAILS_KEPT; n++) await loader.load(uuid(n), 'image')
    await vi.waitFor(() => expect(revoke).toHaveBeenCalledWith('url:0'))
    expect(revoke).toHaveBeenCalledTimes(1)
    // The picture let go is read again; one still kept is not.
    await loader.load(uuid(0), 'image')
    await loader.load(uuid(THUMBNAILS_KEPT), 'image')
    expect(read.mock.calls.filter((c) => c[0] === uuid(0))).toHaveLength(3)
    expect(read.mock.calls.filter((c) => c[0] === uuid(THUMBNAILS_KEPT))).toHaveLength(1)
  })
})

describe('a picture that failed', () => {
  it('is asked again after doubling waits, a set number of times; one that cannot be drawn is not read again', async () => {
    const loader = new ThumbnailLoader(async () => null, { toUrl: async () => 'url', revoke: () => {}, retryFirstMs: 100 })
    const waits: (number | null)[] = []
    for (let i = 0; i < THUMBNAIL_READ_TRIES; i++) {
      expect(await loader.load(uuid(1), 'image')).toBeNull()
      waits.push(loader.retryAfter(uuid(1), 'image'))
    }
    expect(waits).toEqual([...Array.from({ length: THUMBNAIL_READ_TRIES - 1 }, (_, i) => 100 * 2 ** i), null])
    expect(loader.retryAfter(uuid(2), 'image')).toBeNull()

    const read = vi.fn(async () => new Uint8Array([1]))
    const undrawable = new ThumbnailLoader(read, { toUrl: async () => { throw new Error('cannot decode') }, revoke: () => {}, retryFirstMs: 100 })
    expect(await undrawable.load(uuid(3), 'attachment')).toBeNull()
    expect(undrawable.retryAfter(uuid(3), 'attachment')).toBeNull()
    expect(await undrawable.load(uuid(3), 'attachment')).toBeNull()
    expect(read).toHaveBeenCalledTimes(1)
  })

  it('shows once a later try reads it, while its card stays drawn', async () => {
    let fails = 2
    const read = vi.fn(async () => (fails-- > 0 ? null : new Uint8Array([5])))
    const loader = new ThumbnailLoader(read, { toUrl: async (b) => `blob:${b[0]}`, revoke: () => {}, retryFirstMs: 5 })
    render(<Thumbnail loader={loader} uuid={uuid(1)} from="image" label="Cat" container={{ current: null }} fallback={<span>waiting</span>} />)
    await vi.waitFor(() => expect(screen.getByRole('img', { name: 'Cat' }).getAttribute('src')).toBe('blob:5'))
    expect(read).toHaveBeenCalledTimes(3)
  })

  it('is not asked again once its card is gone: no wait left behind, no read on coming back online', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const read = vi.fn(async () => null)
      const loader = new ThumbnailLoader(read, { toUrl: async () => 'url', revoke: () => {}, retryFirstMs: 1_000 })
      const card = render(<Thumbnail loader={loader} uuid={uuid(1)} from="image" label="Cat" container={{ current: null }} fallback={<span>waiting</span>} />)
      // The first read failed and its wait is set.
      await vi.waitFor(() => expect(vi.getTimerCount()).toBe(1))
      expect(read).toHaveBeenCalledTimes(1)
      card.unmount()
      expect(vi.getTimerCount()).toBe(0)
      await act(async () => {
        vi.advanceTimersByTime(60_000)
        window.dispatchEvent(new Event('online'))
      })
      expect(read).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it('stops after its tries and is asked once more when the page comes back online', async () => {
    const read = vi.fn(async () => null)
    const loader = new ThumbnailLoader(read, { toUrl: async () => 'url', revoke: () => {}, retryFirstMs: 1 })
    render(<Thumbnail loader={loader} uuid={uuid(1)} from="image" label="Cat" container={{ current: null }} fallback={<span>waiting</span>} />)
    await vi.waitFor(() => expect(read).toHaveBeenCalledTimes(THUMBNAIL_READ_TRIES))
    // No wait is left to schedule: the card waits for a redraw or the network.
    expect(loader.retryAfter(uuid(1), 'image')).toBeNull()
    expect(screen.getByText('waiting')).toBeTruthy()
    act(() => void window.dispatchEvent(new Event('online')))
    await vi.waitFor(() => expect(read).toHaveBeenCalledTimes(THUMBNAIL_READ_TRIES + 1))
  })
})

/** Header bytes of a picture declaring its size, padded with junk to `length` bytes. */
function header(kind: 'png' | 'gif' | 'jpeg' | 'webp-vp8x' | 'webp-vp8' | 'webp-vp8l', w: number, h: number, length = 64): Uint8Array {
  const b = new Uint8Array(Math.max(length, 64))
  const put = (at: number, ...v: number[]) => b.set(v, at)
  const ascii = (at: number, t: string) => put(at, ...[...t].map((c) => c.charCodeAt(0)))
  const be32 = (at: number, v: number) => put(at, v >>> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255)
  if (kind === 'png') {
    put(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13)
    ascii(12, 'IHDR')
    be32(16, w)
    be32(20, h)
  } else if (kind === 'gif') {
    ascii(0, 'GIF89a')
    put(6, w & 255, w >> 8, h & 255, h >> 8)
  } else if (kind === 'jpeg') {
    // SOI, an APP0 segment of 16 bytes, a padding byte, then a progressive frame header.
    put(0, 0xff, 0xd8, 0xff, 0xe0, 0, 16)
    ascii(6, 'JFIF')
    put(20, 0xff, 0xff, 0xc2, 0, 17, 8, h >> 8, h & 255, w >> 8, w & 255)
  } else {
    ascii(0, 'RIFF')
    ascii(8, 'WEBP')
    if (kind === 'webp-vp8x') {
      ascii(12, 'VP8X')
      put(24, (w - 1) & 255, ((w - 1) >> 8) & 255, (w - 1) >> 16, (h - 1) & 255, ((h - 1) >> 8) & 255, (h - 1) >> 16)
    } else if (kind === 'webp-vp8') {
      ascii(12, 'VP8 ')
      put(26, w & 255, w >> 8, h & 255, h >> 8)
    } else {
      ascii(12, 'VP8L')
      const a = w - 1
      const c = h - 1
      put(21, a & 255, ((a >> 8) & 0x3f) | ((c & 3) << 6), (c >> 2) & 255, (c >> 10) & 0xf)
    }
  }
  return b
}

describe('drawing a small copy', () => {
  /** A page that draws: the bitmap has the size the header declares (or 100 × 80 without one). */
  function drawingPage() {
    const decode = vi.fn(async () => ({ width: 100, height: 80, close: () => {} }))
    const encode = vi.fn(async () => new Blob(['small']))
    vi.stubGlobal('createImageBitmap', decode)
    vi.stubGlobal('OffscreenCanvas', class {
      constructor(public width: number, public height: number) {}
      getContext() {
        return { drawImage: () => {} }
      }
      convertToBlob = encode
    })
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:thumb', revokeObjectURL: () => {} }))
    return { decode, encode }
  }

  const side = Math.floor(Math.sqrt(THUMBNAIL_MAX_PIXELS))
  it.each([
    ['a PNG', 'png', 40_000, 40_000],
    ['a GIF', 'gif', 65_535, 65_535],
    ['a progressive JPEG behind an APP0 segment', 'jpeg', 30_000, 30_000],
    ['a WebP (VP8X)', 'webp-vp8x', 16_384, 16_384],
    ['a lossy WebP (VP8)', 'webp-vp8', 16_383, 16_383],
    ['a lossless WebP (VP8L)', 'webp-vp8l', 16_384, 16_384],
  ] as const)('%s declaring a huge picture is never decoded; one at the limit is', async (_, kind, w, h) => {
    const { decode } = drawingPage()
    const huge = new ThumbnailLoader(async () => header(kind, w, h))
    expect(await huge.load(uuid(1), 'image')).toBeNull()
    expect(decode).not.toHaveBeenCalled()
    const fits = new ThumbnailLoader(async () => header(kind, side, side))
    expect(await fits.load(uuid(1), 'image')).toBe('blob:thumb')
    expect(decode).toHaveBeenCalledTimes(1)
  })

  it('draws again a picture small in size but big in bytes, and keeps a small one as it is', async () => {
    const { encode } = drawingPage()
    const loader = new ThumbnailLoader(async (id) => header('png', 100, 80, id === uuid(1) ? 4_000_000 : 2_000))
    expect(await loader.load(uuid(2), 'image')).toBe('blob:thumb')
    expect(encode).not.toHaveBeenCalled()
    expect(await loader.load(uuid(1), 'image')).toBe('blob:thumb')
    expect(encode).toHaveBeenCalledTimes(1)
  })

  it('leaves out data the page cannot decode, cut-short headers included', async () => {
    const { decode } = drawingPage()
    decode.mockRejectedValue(new DOMException('cannot decode', 'InvalidStateError'))
    const loader = new ThumbnailLoader(async (id) => (id === uuid(1) ? header('png', 9, 9).slice(0, 20) : new TextEncoder().encode('<svg onload="alert(1)"/>')))
    expect(await loader.load(uuid(1), 'image')).toBeNull()
    expect(await loader.load(uuid(2), 'attachment')).toBeNull()
    expect(decode).toHaveBeenCalledTimes(2)
  })
})

describe('Files view grid', () => {
  it('reads a picture only when its card comes near the visible part of the list', async () => {
    // An observer the test drives: nothing is near until the test says so.
    const watched = new Map<Element, (entries: { isIntersecting: boolean; target: Element }[]) => void>()
    class DrivenObserver {
      constructor(private readonly callback: (entries: { isIntersecting: boolean; target: Element }[]) => void) {}
      observe(el: Element) {
        watched.set(el, this.callback)
      }
      unobserve(el: Element) {
        watched.delete(el)
      }
      disconnect() {
        for (const [el, cb] of watched) if (cb === this.callback) watched.delete(el)
      }
    }
    vi.stubGlobal('IntersectionObserver', DrivenObserver)
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: (b: Blob) => `blob:${b.size}`, revokeObjectURL: () => {} }))
    localStorage.setItem('marrowleaf.viewMode', 'grid')
    const body = Array.from({ length: 6 }, (_, i) => `![](ml:img/${uuid(i + 1)})`).join('\n')
    await createNote('Album', body, [], false, 'note', null, { counted: false })
    await createNote('Report', `[report.pdf|2 MB|application/pdf](ml:file/${uuid(20)})`, [], false, 'file', null, { counted: false })
    const readPicture = vi.fn(async (id: string) => new Uint8Array(Number(id.slice(-2))))
    const store = createWorkspaceStore({ blobs: { deferDeletion: async () => {}, readPicture } })
    await store.refresh()
    await act(() => store.selectView('files'))
    render(<FilesList store={store} />)
    const list = screen.getByRole('listbox')
    await vi.waitFor(() => expect(within(list).getAllByRole('option')).toHaveLength(7))
    const cards = [...list.querySelectorAll('[data-thumbnail]')]
    // The six pictures have thumbnails; the PDF a type card ("PDF" from its extension).
    expect(cards).toHaveLength(6)
    expect(within(list).getByRole('option', { name: 'Report' }).textContent).toContain('PDF')
    expect(readPicture).not.toHaveBeenCalled()

    const third = cards.find((c) => c.closest('[role="option"]')?.getAttribute('aria-label') === 'Image 3, Album')!
    await act(async () => watched.get(third)!([{ isIntersecting: true, target: third }]))
    await vi.waitFor(() => expect(third.querySelector('img')?.getAttribute('src')).toBe('blob:3'))
    expect(readPicture).toHaveBeenCalledTimes(1)
    expect(readPicture).toHaveBeenCalledWith(uuid(3), 'image')
    expect(third.querySelector('img')?.getAttribute('alt')).toBe('Image 3, Album')
    expect(list.querySelectorAll('img')).toHaveLength(1)
  })
})
