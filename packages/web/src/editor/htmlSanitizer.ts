// Cleaning HTML that comes from note bodies before it is shown: HTML is parsed
// in an inert document (never assigned to a live element), and only the tags
// and attributes the editor and the renderer write survive. The output reaches
// other users' shares on our origin, exports and the print view.
import { isProtocolRelative, schemeView } from './linkSafety'

/** Elements removed with everything inside them. */
const DROP = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'link', 'meta', 'base',
  'form', 'noscript', 'template', 'dialog', 'svg', 'canvas', 'audio', 'video', 'source', 'track', 'portal',
  'textarea', 'select', 'button', 'option', 'title', 'head', 'xmp', 'plaintext', 'noembed', 'noframes',
  'maction', 'mglyph', 'annotation-xml', 'semantics-xml',
])

const HTML_TAGS = [
  'a', 'abbr', 'b', 'blockquote', 'br', 'caption', 'code', 'col', 'colgroup', 'dd', 'del', 'details', 'div',
  'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img', 'input',
  'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 's', 'section', 'small', 'span', 'strike', 'strong',
  'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'u', 'ul',
]
// The MathML that KaTeX writes.
const MATH_TAGS = [
  'math', 'semantics', 'annotation', 'mrow', 'mi', 'mo', 'mn', 'ms', 'mtext', 'mspace', 'msup', 'msub',
  'msubsup', 'mfrac', 'msqrt', 'mroot', 'mtable', 'mtr', 'mtd', 'munder', 'mover', 'munderover', 'mstyle',
  'mpadded', 'mphantom', 'menclose', 'merror', 'mlabeledtr', 'mprescripts', 'none', 'mmultiscripts',
]
const ALLOWED_TAGS = new Set([...HTML_TAGS, ...MATH_TAGS])

const GLOBAL_ATTRS = new Set(['class', 'style', 'title', 'id', 'role', 'lang', 'dir', 'aria-hidden', 'aria-label'])
const TAG_ATTRS: Record<string, Set<string>> = {
  a: new Set(['href', 'target', 'rel']),
  img: new Set(['src', 'alt', 'width', 'height']),
  td: new Set(['colspan', 'rowspan']),
  th: new Set(['colspan', 'rowspan']),
  col: new Set(['span']),
  ol: new Set(['start']),
  details: new Set(['open']),
  input: new Set(['type', 'checked', 'disabled']),
}
const MATH_ATTRS = new Set([
  'display', 'xmlns', 'mathvariant', 'stretchy', 'fence', 'separator', 'lspace', 'rspace', 'accent',
  'accentunder', 'columnalign', 'rowspacing', 'columnspacing', 'columnlines', 'rowlines', 'frame',
  'scriptlevel', 'displaystyle', 'minsize', 'maxsize', 'movablelimits', 'symmetric', 'largeop', 'width',
  'height', 'depth', 'voffset', 'linethickness', 'notation', 'mathcolor', 'mathbackground', 'encoding',
])

const ID = /^fn\d+-(?:ref-)?\d+(?:-\d+)?$/
const ROLES = new Set(['doc-endnotes', 'doc-backlink', 'doc-noteref', 'math', 'presentation'])

// Properties that could lift content out of its place or over the page.
const BAD_PROPERTIES = new Set([
  'position', 'z-index', 'top', 'right', 'bottom', 'left', 'inset', 'transform', 'translate', 'rotate',
  'scale', 'offset', 'offset-path', 'offset-distance', 'offset-position', 'offset-anchor', 'offset-rotate',
  'pointer-events', 'behavior', '-moz-binding',
])

function decodeCssEscapes(text: string): string {
  return text.replace(/\\([0-9a-fA-F]{1,6})\s?|\\([\s\S])/g, (_, hex: string | undefined, ch: string | undefined) =>
    hex ? String.fromCodePoint(Math.min(parseInt(hex, 16), 0x10ffff) || 0xfffd) : (ch ?? ''),
  )
}

/** A style attribute without comments, positioning declarations and anything holding "url(". */
export function cleanStyle(style: string): string {
  const kept: string[] = []
  for (const declaration of style.replace(/\/\*[\s\S]*?(\*\/|$)/g, '').split(';')) {
    const colon = declaration.indexOf(':')
    if (colon < 0) continue
    const property = decodeCssEscapes(declaration.slice(0, colon)).trim().toLowerCase().replace(/^-(?:webkit|moz|ms|o)-/, '')
    const value = declaration.slice(colon + 1).trim()
    const decoded = decodeCssEscapes(value).toLowerCase().replace(/\s+/g, '')
    if (!property || !value || BAD_PROPERTIES.has(property) || property.startsWith('offset-')) continue
    if (decoded.includes('url(') || decoded.includes('expression(') || decoded.includes('image-set(')) continue
    kept.push(`${property}: ${value}`)
  }
  return kept.join('; ')
}

const LINK_OK = /^(?:https?:|mailto:|tel:|#|[^:]*$)/i
const PICTURE_OK = /^(?:https?:|data:image\/(?:png|jpe?g|gif|webp|avif|bmp);|ml:img\/|[^:]*$)/i

export interface SanitizeOptions {
  /** Classes kept (the strict pass for HTML in bodies keeps only the spoiler's). */
  keepClass: (name: string) => boolean
  /** Keep "data-" attributes (plain values the editor's nodes read from pasted HTML). */
  keepData?: boolean
  /** Link addresses kept although their scheme is none of the web's (the device's own store). */
  keepHref?: (href: string) => boolean
}

const RENDERER_CLASS = /^(?:ml-[a-z0-9-]+|footnotes|footnote-(?:ref|backref|item)|hljs(?:-[\w-]+)?|language-[\w-]+|katex[\w-]*)$/

export const RENDERED: SanitizeOptions = { keepClass: (c) => RENDERER_CLASS.test(c) }
export const BODY_HTML: SanitizeOptions = { keepClass: (c) => c === 'ml-spoiler' || c === 'ml-spoiler-text' }

function cleanElement(el: Element, options: SanitizeOptions): void {
  const tag = el.localName.toLowerCase()
  for (const { name, value } of Array.from(el.attributes)) {
    const lower = name.toLowerCase()
    if (options.keepData && lower.startsWith('data-')) continue
    const allowed = GLOBAL_ATTRS.has(lower) || TAG_ATTRS[tag]?.has(lower) || (MATH_TAGS.includes(tag) && MATH_ATTRS.has(lower))
    if (!allowed) {
      el.removeAttribute(name)
      continue
    }
    if (lower === 'style') {
      const style = cleanStyle(value)
      if (style) el.setAttribute('style', style)
      else el.removeAttribute(name)
    } else if (lower === 'class') {
      const classes = value.split(/\s+/).filter((c) => c && options.keepClass(c))
      if (classes.length) el.setAttribute('class', classes.join(' '))
      else el.removeAttribute(name)
    } else if (lower === 'id' && !ID.test(value)) el.removeAttribute(name)
    else if (lower === 'role' && !ROLES.has(value)) el.removeAttribute(name)
    else if (lower === 'href' && !LINK_OK.test(schemeView(value)) && !options.keepHref?.(value)) el.setAttribute('href', '#')
    else if (lower === 'src' && (!PICTURE_OK.test(schemeView(value)) || isProtocolRelative(value))) el.removeAttribute(name)
    else if (lower === 'target' && value !== '_blank') el.removeAttribute(name)
  }
  if (tag === 'a') el.setAttribute('rel', 'noopener noreferrer')
  if (tag === 'img' && !el.hasAttribute('src')) el.remove()
}

function cleanChildren(parent: ParentNode, options: SanitizeOptions): void {
  for (const node of Array.from(parent.childNodes)) {
    if (node.nodeType === 8 /* comment */ || node.nodeType === 7 /* processing instruction */) {
      node.remove()
      continue
    }
    if (node.nodeType !== 1) continue
    const el = node as Element
    const tag = el.localName.toLowerCase()
    if (DROP.has(tag) || (tag === 'input' && el.getAttribute('type')?.toLowerCase() !== 'checkbox')) {
      el.remove()
      continue
    }
    cleanChildren(el, options)
    if (!ALLOWED_TAGS.has(tag)) {
      // Unknown elements give way to their (clean) content.
      el.replaceWith(...Array.from(el.childNodes))
      continue
    }
    cleanElement(el, options)
  }
}

/** Parses HTML in an inert document (no script runs, nothing loads) and returns its body. */
export function parseInert(html: string): HTMLElement {
  return new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html').body
}

/** Cleans a parsed tree in place. */
export function cleanTree(body: HTMLElement, options: SanitizeOptions = RENDERED): HTMLElement {
  cleanChildren(body, options)
  return body
}

export function sanitizeToBody(html: string, options: SanitizeOptions = RENDERED): HTMLElement {
  return cleanTree(parseInert(html), options)
}

export function sanitizeHtml(html: string, options: SanitizeOptions = RENDERED): string {
  return sanitizeToBody(html, options).innerHTML
}
