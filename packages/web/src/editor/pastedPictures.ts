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
const KEEPER_TAGS = new Set(['BR', 'HR', 'IMG', 'SVG', 'VIDEO', 'AUDIO', 'IFRAME', 'INPUT', 'TABLE'])
const isReference = (src: string) => /^ml:(img|file)\//i.test(src)
// "/\\host" is read as "//host" by the address parser, so it is another site too.
const isSameOrigin = (src: string) => src.startsWith('/') && !/^\/[/\\]/.test(src)
const isTrackingPixel = (img: Element) => ['width', 'height'].some((a) => ['0', '1'].includes((img.getAttribute(a) ?? '').trim()))
// The parser reads a start tag "image" as "img"; this check only spares HTML without pictures a parse.
const MAY_HOLD_PICTURE = /<im(?:g|age)\b/i

function hasContent(node: ChildNode): boolean {
  if (node.nodeType === 3) return !!(node.textContent ?? '').trim()
  if (node.nodeType !== 1) return false
  const el = node as Element
  return KEEPER_TAGS.has(el.tagName.toUpperCase()) || !!el.querySelector(KEEPS_PARENT) || !!(el.textContent ?? '').trim()
}

/**
 * Removes the pictures and every ancestor (below the body) they leave empty: no text and none of
 * the elements above. Ancestors are judged once, deepest first, after all removals, so a paste
 * of thousands of pictures in one block costs a walk of it, not one walk per picture.
 */
function removeWithEmptyAncestors(images: Element[], body: HTMLElement): void {
  const depth = new Map<Element, number>()
  for (const img of images) {
    const chain: Element[] = []
    let node = img.parentElement
    while (node && node !== body && !depth.has(node)) {
      chain.push(node)
      node = node.parentElement
    }
    let d = node && node !== body ? depth.get(node)! : 0
    for (let i = chain.length - 1; i >= 0; i--) depth.set(chain[i], ++d)
    img.remove()
  }
  const emptied = new Set<Element>()
  for (const el of [...depth.keys()].sort((a, b) => depth.get(b)! - depth.get(a)!)) {
    // Children judged before (deeper) and kept hold content; others are looked at here, once.
    const kept = [...el.childNodes].some((child) => (depth.has(child as Element) ? !emptied.has(child as Element) : hasContent(child)))
    if (!kept) emptied.add(el)
  }
  for (const el of emptied) if (!el.parentElement || !emptied.has(el.parentElement)) el.remove()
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
  if (!MAY_HOLD_PICTURE.test(html)) return { html, report: null }
  const body = parseInert(html)
  const images = [...body.querySelectorAll('img')]
  if (!images.length) return { html, report: null }
  const report: PasteReport = { pending: [], leftOut: 0 }
  const newId = options.newId ?? (() => crypto.randomUUID())
  const removed: Element[] = []
  const pending: Element[] = []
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
      pending.push(img)
      continue
    }
    if (!tracking) report.leftOut++
    removed.push(img)
  }
  removeWithEmptyAncestors(removed, body)
  for (const img of pending) unwrap(img, body)
  return { html: body.innerHTML, report }
}

/** Whether pasted HTML holds text or a picture of this application (then it is pasted as HTML, not as files). */
export function htmlHasContent(html: string): boolean {
  if (!html) return false
  const body = parseInert(html)
  if ((body.textContent ?? '').trim()) return true
  return [...body.querySelectorAll('img')].some((img) => isReference(img.getAttribute('data-ml-src') ?? img.getAttribute('src') ?? ''))
}
