// The picture node as the editor draws it: the picture (loaded once it comes within a view
// height of the visible part, tried again a few times and after each sync), its state line,
// and in an editable editor a toolbar (sizes, width, copy, view, download, delete) and a
// resize handle. The node's attributes change only through transactions.
import type { Node as PmNode } from '@tiptap/pm/model'
import type { EditorView, NodeView } from '@tiptap/pm/view'
import i18next from 'i18next'
import { blobId } from '@/store/blobRefs'
import {
  ImageStoreUnavailableError,
  copyPictureToClipboard,
  holdImageUrl,
  keptImageUrl,
  loadHeldImageUrl,
  mediaViewerOpener,
  saveStoredImage,
} from '@/media/EncryptedImage'

// The store's errors by name: the editor does not load the sync engine for them.
const errorName = (e: unknown) => (e instanceof Error ? e.name : '')

/** When the tries after the node appears start, in ms. */
export const LOAD_TRIES_MS = [0, 2_000, 5_000, 10_000]
const SYNC_COMPLETE = 'marrowleaf:sync-complete'
const SIZES: [string, number][] = [
  ['widthXs', 25],
  ['widthS', 50],
  ['widthM', 75],
  ['widthL', 100],
]
const clampWidth = (n: number) => (Number.isFinite(n) ? Math.min(100, Math.max(10, Math.round(n))) : 100)
const t = (key: string, o?: Record<string, unknown>) => i18next.t(key, o)

/** Width over height of pictures seen in this page, so that a box of their shape holds their place. */
const ratios = new Map<string, number>()

function button(label: string, text: string, className: string): HTMLButtonElement {
  const b = document.createElement('button')
  b.type = 'button'
  b.className = className
  b.setAttribute('aria-label', label)
  b.title = label
  b.textContent = text
  return b
}

type GetPos = () => number | undefined

export class PictureView implements NodeView {
  dom: HTMLElement
  private readonly frame: HTMLElement
  private readonly img: HTMLImageElement
  private readonly status: HTMLElement
  private readonly toolbar: HTMLElement
  private readonly widthField: HTMLInputElement
  private readonly handle: HTMLElement
  private readonly copyButton: HTMLButtonElement
  private readonly deleteButton: HTMLButtonElement
  private readonly viewButton: HTMLButtonElement
  private timers: ReturnType<typeof setTimeout>[] = []
  private release: (() => void) | null = null
  private loaded = false
  private failed = false
  private tries = 0
  private seen = false
  private observer: IntersectionObserver | null = null
  private confirmDelete = false
  private destroyed = false

  constructor(
    private node: PmNode,
    private readonly view: EditorView,
    private readonly getPos: GetPos,
  ) {
    this.dom = document.createElement('div')
    this.dom.className = 'ml-picture'
    this.dom.contentEditable = 'false'
    this.frame = document.createElement('div')
    this.frame.className = 'ml-picture-frame'
    this.img = document.createElement('img')
    this.img.className = 'ml-picture-img'
    this.img.draggable = false
    this.img.decoding = 'async'
    this.status = document.createElement('div')
    this.status.className = 'ml-picture-status'
    this.status.setAttribute('role', 'status')
    this.frame.append(this.img, this.status)

    this.toolbar = document.createElement('div')
    this.toolbar.className = 'ml-picture-toolbar'
    for (const [key, width] of SIZES) {
      const b = button(t(`media:image.${key}`), t(`media:image.${key}`), 'ml-picture-size')
      b.dataset.width = String(width)
      b.addEventListener('click', () => this.setAttrs({ width }))
      this.toolbar.append(b)
    }
    this.widthField = document.createElement('input')
    this.widthField.type = 'number'
    this.widthField.min = '10'
    this.widthField.max = '100'
    this.widthField.step = '1'
    this.widthField.className = 'ml-picture-width'
    this.widthField.setAttribute('aria-label', t('media:image.widthAria'))
    this.widthField.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault()
        this.commitWidth()
      } else if (e.key === 'Escape') {
        e.preventDefault()
        this.widthField.value = String(this.width)
        this.widthField.blur()
      }
    })
    this.widthField.addEventListener('blur', () => this.commitWidth())
    this.copyButton = button(t('media:image.copyAria'), '⧉', 'ml-picture-copy')
    this.copyButton.addEventListener('click', () => void this.copy())
    this.viewButton = button(t('media:image.viewAria'), '⤢', 'ml-picture-view')
    this.viewButton.addEventListener('click', () => this.openViewer())
    const download = button(t('media:image.downloadAria'), '⤓', 'ml-picture-download')
    download.addEventListener('click', () => void this.download())
    this.deleteButton = button(t('media:image.deleteAria'), '✕', 'ml-picture-delete')
    this.deleteButton.addEventListener('click', () => this.delete())
    this.toolbar.append(this.widthField, this.copyButton, this.viewButton, download, this.deleteButton)

    this.handle = document.createElement('div')
    this.handle.className = 'ml-picture-handle'
    this.handle.title = t('media:image.resizeHint')
    this.handle.setAttribute('aria-label', t('media:image.resizeHint'))
    this.handle.addEventListener('pointerdown', (e) => this.startResize(e))
    this.frame.append(this.handle)

    this.img.addEventListener('click', () => {
      if (!this.view.editable) this.openViewer()
    })
    this.dom.append(this.toolbar, this.frame)
    this.draw()
    window.addEventListener(SYNC_COMPLETE, this.onSync)
    this.watch()
  }

  /** The stored picture's id; null for any other address. */
  private get id(): string | null {
    const src = String(this.node.attrs.src ?? '')
    return src.startsWith('ml:img/') ? blobId(src.slice(7)) : null
  }

  /** The node's width as drawn: a width that is no number (a document from elsewhere) is the full width. */
  private get width(): number {
    return clampWidth(Number(this.node.attrs.width ?? 100))
  }

  private draw(): void {
    const { textAlign, alt, title } = this.node.attrs
    const width = this.width
    this.dom.dataset.align = textAlign ?? 'left'
    this.frame.style.width = `${width}%`
    this.img.alt = alt ?? ''
    if (title) this.img.title = title
    this.widthField.value = String(width)
    for (const b of this.toolbar.querySelectorAll<HTMLButtonElement>('.ml-picture-size')) b.setAttribute('aria-pressed', String(Number(b.dataset.width) === width))
    const editable = this.view.editable
    this.dom.classList.toggle('ml-picture-editable', editable)
    this.handle.hidden = !editable
    this.viewButton.hidden = !mediaViewerOpener()
    const ratio = this.id ? ratios.get(this.id) : undefined
    if (ratio && !this.loaded) this.frame.style.aspectRatio = String(ratio)
  }

  /** Loads once the picture comes within one view height of the visible part. */
  private watch(): void {
    const src = String(this.node.attrs.src ?? '')
    const id = this.id
    if (!id) {
      this.img.src = src
      this.loaded = true
      return
    }
    const kept = keptImageUrl(id)
    if (kept) {
      this.show(id, kept)
      return
    }
    this.setStatus(t('media:image.loading'))
    if (typeof IntersectionObserver === 'undefined') {
      this.startTries()
      return
    }
    this.observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting) || this.seen) return
        this.seen = true
        this.observer?.disconnect()
        this.observer = null
        this.startTries()
      },
      { rootMargin: '100% 0px' },
    )
    this.observer.observe(this.dom)
  }

  private startTries(): void {
    this.clearTimers()
    this.tries = 0
    for (const at of LOAD_TRIES_MS) this.timers.push(setTimeout(() => void this.tryLoad(), at))
  }

  private clearTimers(): void {
    for (const timer of this.timers) clearTimeout(timer)
    this.timers = []
  }

  private readonly onSync = () => {
    if (this.failed && !this.loaded && !this.destroyed) {
      this.failed = false
      void this.tryLoad(true)
    }
  }

  private async tryLoad(single = false): Promise<void> {
    const id = this.id
    if (!id || this.loaded || this.destroyed) return
    const last = single || ++this.tries >= LOAD_TRIES_MS.length
    try {
      const got = await loadHeldImageUrl(id)
      if (this.destroyed || this.loaded || id !== this.id) return got?.release()
      if (got) {
        this.clearTimers()
        this.show(id, got.url, got.release)
        return
      }
      if (last) this.fail(t('media:image.notFound'))
    } catch (e) {
      if (this.destroyed || this.loaded) return
      if (errorName(e) === 'BlobNewerFormatError') {
        this.clearTimers()
        this.fail(t('media:attachment.newerFormat'))
      } else if (errorName(e) === 'BlobDecryptionError') {
        this.clearTimers()
        this.fail(t('media:attachment.damaged'), true)
      } else if (e instanceof ImageStoreUnavailableError) {
        if (last) this.fail(t('media:image.storeUnavailable'))
      } else if (last) this.fail(e instanceof Error && e.message ? e.message : t('media:image.loadFailed'))
    }
  }

  /** Shows the address, held by `release` when the loader held it, else held here. */
  private show(id: string, url: string, release?: () => void): void {
    this.loaded = true
    this.failed = false
    this.release?.()
    this.release = release ?? holdImageUrl(id)
    this.img.onload = () => {
      if (this.img.naturalWidth && this.img.naturalHeight) ratios.set(id, this.img.naturalWidth / this.img.naturalHeight)
      this.frame.style.aspectRatio = ''
    }
    this.img.src = url
    this.setStatus('')
  }

  private fail(text: string, retry = false): void {
    this.failed = true
    this.setStatus(text)
    if (retry) {
      const again = button(i18next.t('auth:signIn.tryAgain'), i18next.t('auth:signIn.tryAgain'), 'ml-picture-retry')
      again.addEventListener('click', () => {
        this.failed = false
        this.setStatus(t('media:image.loading'))
        void this.tryLoad(true)
      })
      this.status.append(' ', again)
    }
  }

  private setStatus(text: string): void {
    this.status.textContent = text
    this.status.hidden = !text
    this.dom.classList.toggle('ml-picture-pending', !this.loaded)
  }

  private setAttrs(change: Record<string, unknown>): void {
    const pos = this.getPos()
    if (pos === undefined || !this.view.editable) return
    this.view.dispatch(this.view.state.tr.setNodeMarkup(pos, undefined, { ...this.node.attrs, ...change }))
  }

  private commitWidth(): void {
    const n = Number(this.widthField.value)
    if (!Number.isFinite(n) || this.widthField.value === '') {
      this.widthField.value = String(this.width)
      return
    }
    const width = clampWidth(n)
    if (width !== this.node.attrs.width) this.setAttrs({ width })
    else this.widthField.value = String(width)
  }

  private async copy(): Promise<void> {
    const url = this.img.currentSrc || this.img.src
    const ok = this.loaded && !!url && (await copyPictureToClipboard(String(this.node.attrs.src), url, String(this.node.attrs.alt ?? '')))
    if (ok) {
      this.copyButton.textContent = '✓'
      setTimeout(() => (this.copyButton.textContent = '⧉'), 1_500)
    } else this.setStatusLine(t('media:image.copyFailed'))
  }

  private setStatusLine(text: string): void {
    this.status.textContent = text
    this.status.hidden = false
  }

  private openViewer(): void {
    const open = mediaViewerOpener()
    if (open) open(String(this.node.attrs.src ?? ''))
  }

  private async download(): Promise<void> {
    const id = this.id
    if (!id) return
    if (!(await saveStoredImage(id, this.node.attrs.alt))) this.setStatusLine(t('media:viewer.saveFailed'))
  }

  private delete(): void {
    if (!this.confirmDelete) {
      this.confirmDelete = true
      this.deleteButton.classList.add('ml-picture-confirm')
      this.deleteButton.setAttribute('aria-label', t('media:image.deleteConfirmAria'))
      this.deleteButton.title = t('media:image.deleteConfirmAria')
      setTimeout(() => this.resetDelete(), 4_000)
      return
    }
    const pos = this.getPos()
    // The toolbar of a note made read-only while it was open writes nothing either.
    if (pos === undefined || !this.view.editable) return
    this.view.dispatch(this.view.state.tr.delete(pos, pos + this.node.nodeSize))
  }

  private resetDelete(): void {
    this.confirmDelete = false
    this.deleteButton.classList.remove('ml-picture-confirm')
    this.deleteButton.setAttribute('aria-label', t('media:image.deleteAria'))
    this.deleteButton.title = t('media:image.deleteAria')
  }

  private startResize(e: PointerEvent): void {
    if (!this.view.editable) return
    e.preventDefault()
    e.stopPropagation()
    const column = this.dom.getBoundingClientRect().width || 1
    const start = e.clientX
    const startWidth = this.width
    const align = this.node.attrs.textAlign
    // A centred picture grows on both sides; the left handle of a right-aligned one mirrors.
    const factor = (align === 'center' ? 2 : 1) * (align === 'right' ? -1 : 1)
    let width = startWidth
    const label = document.createElement('div')
    label.className = 'ml-picture-drag-label'
    this.frame.append(label)
    const move = (ev: PointerEvent) => {
      width = clampWidth(startWidth + ((ev.clientX - start) * factor * 100) / column)
      this.frame.style.width = `${width}%`
      label.textContent = `${width}%`
    }
    const up = () => {
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
      label.remove()
      if (width !== startWidth) this.setAttrs({ width })
      else this.frame.style.width = `${startWidth}%`
    }
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', up)
  }

  update(node: PmNode): boolean {
    if (node.type !== this.node.type) return false
    const srcChanged = node.attrs.src !== this.node.attrs.src
    this.node = node
    if (srcChanged) {
      this.loaded = false
      this.failed = false
      this.release?.()
      this.release = null
      this.img.removeAttribute('src')
      this.clearTimers()
      this.observer?.disconnect()
      this.seen = false
      this.watch()
    }
    this.draw()
    return true
  }

  // Defining these replaces ProseMirror's own marking, so its class is set here too: the editor's
  // styles and anything that looks for the selected node know it by that class.
  selectNode(): void {
    this.dom.classList.add('ml-picture-selected', 'ProseMirror-selectednode')
  }

  deselectNode(): void {
    this.dom.classList.remove('ml-picture-selected', 'ProseMirror-selectednode')
    this.resetDelete()
  }

  stopEvent(e: Event): boolean {
    const target = e.target as HTMLElement | null
    return !!target && (this.toolbar.contains(target) || this.handle.contains(target))
  }

  ignoreMutation(): boolean {
    return true
  }

  destroy(): void {
    this.destroyed = true
    this.clearTimers()
    this.observer?.disconnect()
    window.removeEventListener(SYNC_COMPLETE, this.onSync)
    this.release?.()
    this.release = null
  }
}
