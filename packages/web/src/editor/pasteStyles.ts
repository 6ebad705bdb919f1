// Pasted HTML is parsed in an inert document (no script runs, nothing loads) and
// cleaned like HTML in bodies before the editor reads it; it keeps a text colour,
// font, size or highlight only when it is one of the editor's own, and other style
// values are dropped. A typed text holding a newline (some input methods insert it
// in one go) is pasted instead.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { HIGHLIGHT_COLORS, NOTE_FONTS, TEXT_COLORS, TEXT_SIZES } from './editorColors'
import { cleanTree, parseInert, RENDERED, type SanitizeOptions } from './htmlSanitizer'

const squash = (v: string) => v.replace(/["'\s]/g, '').toLowerCase()
const COLORS = new Set(TEXT_COLORS.map((c) => c.value.toLowerCase()))
const FONTS = new Map(NOTE_FONTS.map((f) => [squash(f.value), f.value]))
const SIZES = new Set<string>(TEXT_SIZES.map((s) => s.value))
const HIGHLIGHTS = new Set(HIGHLIGHT_COLORS.flatMap((c) => (c.value ? [squash(c.value)] : [])))

/** The style of a pasted element with only the editor's own values left. */
export function pastedStyle(style: string, tag: string): string {
  const kept: string[] = []
  for (const part of style.split(';')) {
    const colon = part.indexOf(':')
    if (colon < 0) continue
    const prop = part.slice(0, colon).trim().toLowerCase()
    const value = part.slice(colon + 1).trim()
    if (prop === 'color' && COLORS.has(value.toLowerCase())) kept.push(`color: ${value.toLowerCase()}`)
    else if (prop === 'font-family' && FONTS.has(squash(value))) kept.push(`font-family: ${FONTS.get(squash(value))}`)
    else if (prop === 'font-size' && SIZES.has(value)) kept.push(`font-size: ${value}`)
    else if (prop === 'background-color' && tag === 'mark' && HIGHLIGHTS.has(squash(value))) kept.push(`background-color: ${value}`)
    else if (prop === 'text-align') kept.push(`text-align: ${value}`)
  }
  return kept.join('; ')
}

// Pictures and files already in this device's store load nothing from elsewhere.
const OWN_PICTURE = /^ml:img\/[0-9a-f-]{36}$/
const OWN_FILE = /^ml:file\/[0-9a-f-]{36}$/
const PASTED: SanitizeOptions = { keepClass: RENDERED.keepClass, keepData: true, keepHref: (href) => OWN_FILE.test(href) }

/** A copy of the element under another tag name, with its attributes and children. */
function retagged(el: Element, tag: string, children: Node[] = Array.from(el.childNodes)): HTMLElement {
  const out = el.ownerDocument.createElement(tag)
  for (const a of Array.from(el.attributes)) out.setAttribute(a.name, a.value)
  out.append(...children)
  return out
}

/** The paragraphs a copy of this editor wrote as divs ("data-ml-p") or joined as lines ("data-ml-lines"). */
function restoreParagraphs(body: HTMLElement): void {
  for (const div of Array.from(body.querySelectorAll('div[data-ml-p]'))) {
    const p = retagged(div, 'p')
    p.removeAttribute('data-ml-p')
    div.replaceWith(p)
  }
  for (const joined of Array.from(body.querySelectorAll('p[data-ml-lines]'))) {
    const lines: Node[][] = [[]]
    for (const child of Array.from(joined.childNodes)) {
      if (child.nodeName === 'BR' && (child as Element).hasAttribute('data-ml-line')) lines.push([])
      else if (!(child.nodeName === 'BR' && (child as Element).hasAttribute('data-ml-end'))) lines[lines.length - 1].push(child)
    }
    joined.replaceWith(
      ...lines.map((line) => {
        // An empty line keeps its break, so it stays an empty paragraph (below).
        const p = retagged(joined, 'p', line.length ? line : [joined.ownerDocument.createElement('br')])
        p.removeAttribute('data-ml-lines')
        return p
      }),
    )
  }
}

const MEDIA = 'img, picture, video, audio, svg, canvas, iframe, object, embed, input, hr'
const BLOCK = new Set(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'TABLE', 'PRE', 'BLOCKQUOTE', 'SECTION', 'FIGURE', 'DL', 'DETAILS', 'HR'])
const emptyParagraphs = (doc: Document, n: number) => Array.from({ length: n }, () => doc.createElement('p'))

/**
 * Blank lines of other applications: paragraph and line separators become breaks, a paragraph
 * or div without text or media becomes as many empty paragraphs as it holds breaks (one for a
 * no-break space), and a break between two blocks becomes an empty paragraph.
 */
function keepBlankLines(body: HTMLElement): void {
  const doc = body.ownerDocument
  const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT)
  const separated: Text[] = []
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (/[\u2028\u2029]/.test(n.nodeValue ?? '')) separated.push(n as Text)
  for (const text of separated) {
    const parts = (text.nodeValue ?? '').split(/([\u2028\u2029])/)
    text.replaceWith(
      ...parts.flatMap((part): Node[] => {
        if (part === '\u2028') return [doc.createElement('br')]
        if (part === '\u2029') return [doc.createElement('br'), doc.createElement('br')]
        return part ? [doc.createTextNode(part)] : []
      }),
    )
  }
  for (const block of Array.from(body.querySelectorAll('p, div')).reverse()) {
    if ([...block.querySelectorAll('*')].some((el) => BLOCK.has(el.nodeName)) || block.querySelector(MEDIA)) continue
    const text = block.textContent ?? ''
    if (text.replace(/\u00a0/g, '').trim()) continue
    const breaks = block.querySelectorAll('br').length || (text.includes('\u00a0') ? 1 : 0)
    block.replaceWith(...emptyParagraphs(doc, breaks))
  }
  for (const br of Array.from(body.querySelectorAll('br'))) {
    const sibling = (dir: 'previousSibling' | 'nextSibling') => {
      let n = br[dir]
      while (n && n.nodeType === 3 && !n.nodeValue?.trim()) n = n[dir]
      return n
    }
    const [before, after] = [sibling('previousSibling'), sibling('nextSibling')]
    if (before && after && BLOCK.has(before.nodeName) && BLOCK.has(after.nodeName)) br.replaceWith(...emptyParagraphs(doc, 1))
  }
}

const SIMPLE_WRAPPERS = new Set(['DIV', 'SPAN', 'B', 'SECTION', 'ARTICLE', 'MAIN', 'FONT', 'CENTER'])
const lastLine = (text: string) => text.trim().split('\n').at(-1)!.trim()
const firstLine = (text: string) => text.trim().split('\n')[0].trim()

/**
 * Line mode: two adjacent paragraphs with text, inside nothing but simple wrappers, get an
 * empty paragraph between them when the HTML sets a margin between them or the plain-text
 * flavour shows a blank line between their texts.
 */
export function separateParagraphs(html: string, plain: string): string {
  const body = parseInert(html)
  const simple = (p: Element) => {
    for (let up = p.parentElement; up && up !== body; up = up.parentElement) if (!SIMPLE_WRAPPERS.has(up.nodeName)) return false
    return true
  }
  const margin = (value: string) => (parseFloat(value) || 0) > 0
  const text = plain.replace(/\r\n?/g, '\n')
  const blankBetween = (a: string, b: string) => {
    const at = a && b ? text.indexOf(a) : -1
    if (at < 0) return false
    const rest = text.slice(at + a.length)
    return /^[ \t]*\n[ \t]*\n/.test(rest) && rest.trimStart().startsWith(b)
  }
  let changed = false
  for (const a of Array.from(body.querySelectorAll('p'))) {
    const b = a.nextElementSibling
    if (!b || b.nodeName !== 'P' || !a.textContent?.trim() || !b.textContent?.trim() || !simple(a)) continue
    const styled = margin((a as HTMLElement).style.marginBottom) || margin((b as HTMLElement).style.marginTop)
    if (!styled && !blankBetween(lastLine(a.textContent), firstLine(b.textContent))) continue
    // With its break, so that it stays a line where empty blocks are counted by their breaks.
    const gap = body.ownerDocument.createElement('p')
    gap.append(body.ownerDocument.createElement('br'))
    a.after(gap)
    changed = true
  }
  return changed ? body.innerHTML : html
}

export function filterPastedHtml(html: string): string {
  const body = parseInert(html)
  restoreParagraphs(body)
  keepBlankLines(body)
  // Other pictures are not stored yet: each leaves its alt text in its place.
  for (const img of Array.from(body.querySelectorAll('img'))) {
    if (!OWN_PICTURE.test(img.getAttribute('data-ml-src') ?? img.getAttribute('src') ?? '')) img.replaceWith(img.getAttribute('alt') ?? '')
  }
  cleanTree(body, PASTED)
  for (const el of Array.from(body.querySelectorAll('[style]'))) {
    const style = pastedStyle(el.getAttribute('style') ?? '', el.localName)
    if (style) el.setAttribute('style', style)
    else el.removeAttribute('style')
  }
  return body.innerHTML
}

export const PasteStyles = Extension.create({
  name: 'pasteStyles',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('pasteStyles'),
        props: {
          transformPastedHTML: (html) => filterPastedHtml(html),
          handleTextInput: (view, _from, _to, text) => {
            if (!text.includes('\n')) return false
            view.pasteText(text.replace(/^(?:[ \t]*\n)+|(?:\n[ \t]*)+$/g, ''))
            return true
          },
        },
      }),
    ]
  },
})
