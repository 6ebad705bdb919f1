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
import { THUMBNAILS_KEPT, THUMBNAIL_READS, ThumbnailLoader } from './thumbnails'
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
