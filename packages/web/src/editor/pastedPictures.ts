// Pictures inside pasted HTML. A picture of this application keeps its reference; one this
// editor can store (a data: or blob: address, or a web picture the pasteboard's web archive
// carries) becomes a pending reference "ml:pending/<id>" to be fetched and stored after the
// paste; everything else is left out. Nothing is fetched here: the HTML is read on an inert
// document, never a live element that would load its pictures.
import { parseInert } from './htmlSanitizer'

/** Pictures of one paste taken for storing; later ones are left out. */
export const PASTE_PICTURE_LIMIT = 30
export const PENDING_PREFIX = 'ml:pending/'

export interface PendingPicture {
  id: string
  source: string
  alt: string
  /** The absolute addresses of the picture's `srcset`, for web pictures. */
  srcset: string[]
  /** Whether it is to come from the pasteboard's web archive. */
  webArchive: boolean
}

export interface PasteReport {
  pending: PendingPicture[]
  /** Pictures removed that the user meant to paste (tracking pixels are not counted). */
  leftOut: number
}

export interface SanitizePastedOptions {
  /** Whether this editor stores pictures at all. */
  canStore: boolean
  /** The reference of an object URL this page shows, if it is one. */
  refForObjectUrl?: (url: string) => string | null
  newId?: () => string
  /** The page's address, for resolving relative `srcset` entries of web pictures. */
  baseUrl?: string
}

const WRAPPERS = new Set(['P', 'A', 'SPAN', 'DIV', 'FIGURE', 'PICTURE', 'CENTER', 'FONT', 'B', 'I', 'U', 'EM', 'STRONG'])
const KEEPS_PARENT = 'br, hr, img, svg, video, audio, iframe, input, table'
const isReference = (src: string) => /^ml:(img|file)\//i.test(src)
const isSameOrigin = (src: string) => src.startsWith('/') && !src.startsWith('//')
const isTrackingPixel = (img: Element) => ['width', 'height'].some((a) => ['0', '1'].includes((img.getAttribute(a) ?? '').trim()))

function isEmpty(el: Element): boolean {
  return !(el.textContent ?? '').trim() && !el.querySelector(KEEPS_PARENT)
}

/** Removes the element and every ancestor (below the body) it leaves empty. */
function removeWithEmptyAncestors(el: Element, body: HTMLElement): void {
  let node: Element | null = el
  while (node && node !== body) {
    const parent: Element | null = node.parentElement
    node.remove()
    node = parent && parent !== body && isEmpty(parent) ? parent : null
  }
}

/** Lifts the picture out of wrappers that hold nothing else. */
function unwrap(img: Element, body: HTMLElement): void {
  let parent = img.parentElement
  while (parent && parent !== body && WRAPPERS.has(parent.tagName) && parent.childNodes.length === 1) {
    parent.replaceWith(img)
    parent = img.parentElement
  }
}

function srcsetUrls(srcset: string | null, base: string | undefined): string[] {
  if (!srcset) return []
  const out: string[] = []
  for (const part of srcset.split(',')) {
    const url = part.trim().split(/\s+/)[0]
    if (!url) continue
    try {
      out.push(new URL(url, base).href)
    } catch {
      /* not an address */
    }
  }
  return out
}

/** The HTML with its pictures settled as above, and what is left to fetch. */
export function sanitizePastedHtml(html: string, options: SanitizePastedOptions): { html: string; report: PasteReport | null } {
  if (!/<img/i.test(html)) return { html, report: null }
  const body = parseInert(html)
  const images = [...body.querySelectorAll('img')]
  if (!images.length) return { html, report: null }
  const report: PasteReport = { pending: [], leftOut: 0 }
  const newId = options.newId ?? (() => crypto.randomUUID())
  for (const img of images) {
    const src = (img.getAttribute('data-ml-src') ?? img.getAttribute('src') ?? '').trim()
    if (isReference(src) || isSameOrigin(src)) continue
    const own = src.startsWith('blob:') ? (options.refForObjectUrl?.(src) ?? null) : null
    if (own) {
      img.setAttribute('data-ml-src', own)
      continue
    }
    const storable = /^(data|blob):/i.test(src) || /^https?:\/\//i.test(src)
    const tracking = isTrackingPixel(img)
    if (options.canStore && storable && !tracking && report.pending.length < PASTE_PICTURE_LIMIT) {
      const id = newId()
      const webArchive = /^https?:\/\//i.test(src)
      report.pending.push({ id, source: src, alt: img.getAttribute('alt') ?? '', srcset: webArchive ? srcsetUrls(img.getAttribute('srcset'), options.baseUrl ?? src) : [], webArchive })
      img.removeAttribute('data-ml-src')
      img.setAttribute('src', PENDING_PREFIX + id)
      img.removeAttribute('srcset')
      unwrap(img, body)
      continue
    }
    if (!tracking) report.leftOut++
    removeWithEmptyAncestors(img, body)
  }
  return { html: body.innerHTML, report }
}

/** Whether pasted HTML holds text or a picture of this application (then it is pasted as HTML, not as files). */
export function htmlHasContent(html: string): boolean {
  if (!html) return false
  const body = parseInert(html)
  if ((body.textContent ?? '').trim()) return true
  return [...body.querySelectorAll('img')].some((img) => isReference(img.getAttribute('data-ml-src') ?? img.getAttribute('src') ?? ''))
}
