// Adding pictures in the editor: an "Uploading …" placeholder stands where the picture goes while
// it is processed and stored, and the picture node takes its place once stored. Dropped and
// pasted picture files are stored one after another; pictures inside pasted HTML come in as
// pending references and are fetched and stored in the background, reporting once what was
// left out.
import type { Editor } from '@tiptap/core'
import { type EditorState, Plugin, PluginKey, type Transaction } from '@tiptap/pm/state'
import type { Node as PmNode } from '@tiptap/pm/model'
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view'
import i18next from 'i18next'
import { invoke, isDesktop } from '@/native/core'
import { looksLikePicture, pictureOptions } from '@/store/imageProcessing'
import { imageUploadContext, refForObjectUrl, storePicture } from '@/media/EncryptedImage'
import { PENDING_PREFIX, type PendingPicture, type PasteReport, htmlHasContent, sanitizePastedHtml } from './pastedPictures'

interface PlaceholderMeta {
  add?: { id: string; pos: number; name: string }
  remove?: string
}

export const pictureUploadsKey = new PluginKey<DecorationSet>('pictureUploads')

/** The placeholder's name: long names are cut to 27 characters and "...". */
export const placeholderName = (name: string) => (name.length > 30 ? `${name.slice(0, 27)}...` : name)

function placeholderWidget(name: string): HTMLElement {
  const el = document.createElement('div')
  el.className = 'ml-picture-uploading'
  el.setAttribute('role', 'status')
  el.textContent = i18next.t('media:image.uploading', { name: placeholderName(name) })
  return el
}

function findPlaceholder(state: EditorState, id: string): number | null {
  const found = pictureUploadsKey.getState(state)?.find(undefined, undefined, (spec) => spec.id === id)
  return found?.length ? found[0].from : null
}

/** Where a picture goes for a point: an empty paragraph is replaced; in a table cell, after the node at the point; else after the block. */
function insertPicture(tr: Transaction, pos: number, node: PmNode): boolean {
  const doc = tr.doc
  const $pos = doc.resolve(Math.min(Math.max(0, pos), doc.content.size))
  const parent = $pos.parent
  if ($pos.depth > 0 && parent.type.name === 'paragraph' && parent.content.size === 0) {
    const from = $pos.before()
    if ($pos.node($pos.depth - 1).canReplaceWith($pos.index($pos.depth - 1), $pos.index($pos.depth - 1) + 1, node.type)) {
      tr.replaceWith(from, $pos.after(), node)
      return true
    }
  }
  for (let d = $pos.depth; d > 0; d--) {
    const name = $pos.node(d).type.name
    if (name === 'tableCell' || name === 'tableHeader') {
      const at = d + 1 <= $pos.depth ? $pos.after(d + 1) : $pos.end(d)
      tr.insert(at, node)
      return true
    }
  }
  // After the current block, trying outwards until the node may stand there.
  for (let d = $pos.depth; d >= 1; d--) {
    const at = $pos.after(d)
    const $at = doc.resolve(at)
    if ($at.parent.canReplaceWith($at.index(), $at.index(), node.type)) {
      tr.insert(at, node)
      return true
    }
  }
  tr.insert($pos.depth === 0 ? $pos.pos : doc.content.size, node)
  return true
}

/** Inserts a picture node for a stored picture at a point of the document. */
export function insertPictureAt(view: EditorView, pos: number, attrs: { src: string; alt: string }): void {
  const type = view.state.schema.nodes.image
  if (!type) return
  const tr = view.state.tr
  insertPicture(tr, pos, type.create(attrs))
  view.dispatch(tr.scrollIntoView())
}

/** Inserts a picture reference at the cursor. */
export function insertPictureRef(editor: Editor, { src, name }: { src: string; name: string }): void {
  insertPictureAt(editor.view, editor.state.selection.from, { src, alt: name })
}

const isAlive = (view: EditorView) => !(view as EditorView & { isDestroyed?: boolean }).isDestroyed && !!view.dom.isConnected

/** Stores one file with a placeholder at the point and inserts the picture where it stood. */
export async function triggerImageUpload(file: File, view: EditorView, pos: number, alt?: string): Promise<boolean> {
  const id = crypto.randomUUID()
  view.dispatch(view.state.tr.setMeta(pictureUploadsKey, { add: { id, pos, name: file.name } } satisfies PlaceholderMeta))
  let stored: Awaited<ReturnType<typeof storePicture>> = null
  try {
    stored = await storePicture(file, pictureOptions())
  } finally {
    if (isAlive(view)) {
      const at = findPlaceholder(view.state, id)
      view.dispatch(view.state.tr.setMeta(pictureUploadsKey, { remove: id } satisfies PlaceholderMeta))
      if (stored && at !== null) insertPictureAt(view, at, { src: `ml:img/${stored.uuid}`, alt: alt || stored.name })
    }
  }
  return !!stored
}

/** Stores files one after another at a point. */
export async function storeFilesAt(view: EditorView, files: File[], pos: number): Promise<void> {
  for (const file of files) {
    if (!isAlive(view)) return
    // Each picture goes after the one before it: its placeholder is placed at the point as it is then.
    await triggerImageUpload(file, view, Math.min(pos, view.state.doc.content.size))
  }
}

// ---------------------------------------------------------------------------
// Pending pictures of pasted HTML

interface PastedPicture {
  url: string
  mime: string
  data: string
}

const SUBTYPE_EXT: Record<string, string> = { jpeg: 'jpg', 'svg+xml': 'svg' }

/** A file name for a fetched picture: the address's last segment when it has an extension, else by type. */
export function pastedFileName(url: string, mime: string): string {
  try {
    const last = new URL(url).pathname.split('/').pop() ?? ''
    const name = decodeURIComponent(last)
    if (/\.[a-z0-9]{2,5}$/i.test(name)) return name
  } catch {
    /* no address */
  }
  const subtype = (/^image\/([^;]+)/i.exec(mime)?.[1] ?? 'png').toLowerCase()
  return `pasted-image.${SUBTYPE_EXT[subtype] ?? subtype}`
}

function base64Bytes(data: string): Uint8Array {
  const raw = atob(data)
  const out = new Uint8Array(raw.length)
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i)
  return out
}

async function fetchPicture(p: PendingPicture, archive: () => Promise<PastedPicture[]>): Promise<File | null> {
  if (p.webArchive) {
    const urls = new Set([p.source, ...p.srcset])
    const hit = (await archive()).find((a) => urls.has(a.url))
    if (!hit) return null
    return new File([base64Bytes(hit.data) as BlobPart], pastedFileName(hit.url, hit.mime), { type: hit.mime })
  }
  const answer = await fetch(p.source)
  const blob = await answer.blob()
  if (!blob.type.startsWith('image/')) return null
  return new File([blob], pastedFileName(p.source, blob.type), { type: blob.type })
}

/** A picture of at most 4 KB that is smaller than 2 x 2 pixels is a tracking pixel. */
async function isTinyPixel(file: File): Promise<boolean> {
  if (file.size > 4_096 || typeof createImageBitmap === 'undefined') return false
  try {
    const bitmap = await createImageBitmap(file)
    const tiny = bitmap.width < 2 || bitmap.height < 2
    bitmap.close()
    return tiny
  } catch {
    return true
  }
}

async function settlePending(view: EditorView, report: PasteReport, placed: Map<string, string>): Promise<void> {
  let archived: Promise<PastedPicture[]> | null = null
  // Asked once per batch; a desktop without the command counts as having none.
  const archive = () =>
    (archived ??= isDesktop() ? invoke<PastedPicture[]>('pasteboard_pictures').then((a) => (Array.isArray(a) ? a : []), () => []) : Promise.resolve([]))
  let leftOut = report.leftOut
  for (const p of report.pending) {
    const placeholder = placed.get(p.id)
    if (!placeholder) continue
    let ok = false
    let tracking = false
    try {
      const file = await fetchPicture(p, archive)
      if (file && (await isTinyPixel(file))) tracking = true
      else if (file && isAlive(view)) {
        const stored = await storePicture(file, pictureOptions())
        if (stored && isAlive(view)) {
          const at = findPlaceholder(view.state, placeholder)
          if (at !== null) insertPictureAt(view, at, { src: `ml:img/${stored.uuid}`, alt: p.alt || stored.name })
        }
        ok = !!stored
      }
    } catch (e) {
      console.warn('[image] pasted picture not fetched', e)
    }
    if (isAlive(view)) view.dispatch(view.state.tr.setMeta(pictureUploadsKey, { remove: placeholder } satisfies PlaceholderMeta))
    if (!ok && !tracking) leftOut++
  }
  if (leftOut > 0) imageUploadContext()?.onNotice(i18next.t('media:image.picturesLeftOut'))
}

// ---------------------------------------------------------------------------

export interface PictureUploadsOptions {
  /** Whether the editor stores pictures (not where encrypted media is hidden). */
  canStore: () => boolean
}

/** The placeholders, and the drop and paste paths for pictures. */
export function pictureUploadsPlugin(o: PictureUploadsOptions): Plugin {
  const canStore = () => o.canStore() && imageUploadContext() !== null
  // The report of the paste under way: made by the HTML transform, settled after the paste.
  let pasted: PasteReport | null = null
  let current: EditorView | null = null
  return new Plugin<DecorationSet>({
    key: pictureUploadsKey,
    state: {
      init: () => DecorationSet.empty,
      apply(tr, set) {
        let next = set.map(tr.mapping, tr.doc)
        const meta = tr.getMeta(pictureUploadsKey) as PlaceholderMeta | undefined
        if (meta?.add) {
          const pos = Math.min(meta.add.pos, tr.doc.content.size)
          next = next.add(tr.doc, [Decoration.widget(pos, () => placeholderWidget(meta.add!.name), { id: meta.add.id, side: 1 })])
        }
        if (meta?.remove) next = next.remove(next.find(undefined, undefined, (spec) => spec.id === meta.remove))
        return next
      },
    },
    props: {
      decorations: (state) => pictureUploadsKey.getState(state),
      transformPastedHTML(html) {
        const { html: out, report } = sanitizePastedHtml(html, { canStore: canStore(), refForObjectUrl })
        pasted = report
        return out
      },
      handleDrop(view, event, _slice, moved) {
        if (moved || !canStore()) return false
        const files = [...(event.dataTransfer?.files ?? [])].filter(looksLikePicture)
        if (!files.length) return false
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos ?? view.state.selection.from
        event.preventDefault()
        void storeFilesAt(view, files, at)
        return true
      },
      handlePaste(view, event) {
        const data = event.clipboardData
        if (!data || !canStore()) return false
        const files = [...data.files].filter(looksLikePicture)
        if (!files.length || htmlHasContent(data.getData('text/html'))) return false
        event.preventDefault()
        void storeFilesAt(view, files, view.state.selection.from)
        return true
      },
    },
    appendTransaction(trs, _old, state) {
      const report = pasted
      if (!report || !trs.some((tr) => tr.getMeta('uiEvent') === 'paste' || tr.getMeta('paste'))) return null
      pasted = null
      // The pending pictures become placeholders at their places; the batch then fetches them.
      const found: { pos: number; size: number; pendingId: string }[] = []
      state.doc.descendants((node, pos) => {
        if (node.type.name === 'image' && String(node.attrs.src ?? '').startsWith(PENDING_PREFIX)) found.push({ pos, size: node.nodeSize, pendingId: String(node.attrs.src).slice(PENDING_PREFIX.length) })
        return node.isBlock
      })
      const tr = state.tr
      const placed = new Map<string, string>()
      for (const f of [...found].reverse()) {
        tr.delete(f.pos, f.pos + f.size)
        placed.set(f.pendingId, crypto.randomUUID())
      }
      // Placeholders are added after the deletions, at the mapped places.
      const adds = found.map((f) => ({ pos: tr.mapping.map(f.pos), f }))
      if (!adds.length && !report.leftOut) return null
      queueMicrotask(() => {
        const view = current
        if (!view || !isAlive(view)) return
        for (const a of adds) view.dispatch(view.state.tr.setMeta(pictureUploadsKey, { add: { id: placed.get(a.f.pendingId)!, pos: Math.min(a.pos, view.state.doc.content.size), name: pendingName(report, a.f.pendingId) } } satisfies PlaceholderMeta))
        void settlePending(view, report, placed)
      })
      return tr.docChanged ? tr : null
    },
    view(view) {
      current = view
      return {
        destroy: () => {
          if (current === view) current = null
        },
      }
    },
  })
}

function pendingName(report: PasteReport, id: string): string {
  const p = report.pending.find((x) => x.id === id)
  if (!p) return ''
  return p.webArchive ? pastedFileName(p.source, '') : p.alt || 'image'
}

const PICKER_ACCEPT = 'image/jpeg,image/png,image/webp,image/gif,image/bmp,image/tiff,image/heic,image/heif,.heic,.heif,.tif,.tiff'

/** The format bar's picture button: a file chooser of pictures; each chosen file is stored in turn at the cursor. */
export function pickPictures(editor: Editor): void {
  const input = document.createElement('input')
  input.type = 'file'
  input.accept = PICKER_ACCEPT
  input.multiple = true
  input.className = 'ml-picture-picker'
  input.hidden = true
  input.addEventListener('change', () => {
    const files = [...(input.files ?? [])].filter(looksLikePicture)
    input.remove()
    if (files.length && !editor.isDestroyed) void storeFilesAt(editor.view, files, editor.state.selection.from)
  })
  input.addEventListener('cancel', () => input.remove())
  document.body.append(input)
  input.click()
}
