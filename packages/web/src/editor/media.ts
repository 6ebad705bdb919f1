// Pictures "![alt](ml:img/<id> "title"){width=N align=…}" and attachments
// "[name|size|mime](ml:file/<id>)": minimal block nodes that read and write
// exactly these forms and show a plain chip.
import { Node } from '@tiptap/core'
import type MarkdownIt from 'markdown-it'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import type Token from 'markdown-it/lib/token.mjs'
import { type MarkdownStorage, attr, oneLine, setupOnce } from './markdownForms'
import { isKeepableLinkAddress } from './linkSafety'
import { type NodeWriter, escapeText } from './markdownWriter'
import { PictureView } from './pictureView'
import { pictureUploadsPlugin } from './pictureUploads'

/** A transparent 1 x 1 GIF: HTML consumers of a copied picture never fetch the reference. */
export const PLACEHOLDER_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'
const ALIGNS = new Set(['left', 'center', 'right', 'justify'])
const FILE_REF = /^ml:file\/[0-9a-f-]{36}$/

// A width that is no number (pasted or typed HTML) is the full width.
const clampWidth = (n: number) => (Number.isFinite(n) ? Math.min(100, Math.max(10, Math.round(n))) : 100)

/** Picture suffixes and attachment links, found after inline parsing. */
function mediaRule(state: StateCore): void {
  for (const block of state.tokens) {
    const children = block.children
    if (block.type !== 'inline' || !children) continue
    for (let i = 0; i < children.length; i++) {
      const t = children[i]
      // A linked picture "[![a](src)](href)": the picture keeps the address, as its link.
      if (t.type === 'link_open' && children[i + 1]?.type === 'image' && children[i + 2]?.type === 'link_close') {
        const href = t.attrGet('href') ?? ''
        if (isKeepableLinkAddress(href)) children[i + 1].attrSet('data-link', href)
        children.splice(i + 2, 1)
        children.splice(i, 1)
        i--
        continue
      }
      if (t.type === 'image') {
        const next = children[i + 1]
        const m = next?.type === 'text' ? /^\{([^}\n]*)\}/.exec(next.content) : null
        if (!m) continue
        const width = /(?:^|\s)width=(\d+)%?(?:\s|$)/.exec(m[1])
        const align = /(?:^|\s)align=(\w+)(?:\s|$)/.exec(m[1])
        if (width) t.attrSet('data-width', String(clampWidth(Number(width[1]))))
        if (align && ALIGNS.has(align[1])) t.attrSet('data-align', align[1])
        next.content = next.content.slice(m[0].length)
      }
      if (t.type === 'link_open' && /^ml:/i.test(t.attrGet('href') ?? '')) {
        let close = i + 1
        while (close < children.length && children[close].type !== 'link_close') close++
        const inner = children.slice(i + 1, close)
        // An escaped character of the name (the writer escapes "[" and "*") is a token of its own.
        const plain = inner.every((c) => c.type === 'text' || c.type === 'text_special')
        const parts = plain ? inner.map((c) => c.content).join('').split('|') : []
        if (parts.length !== 3 || !FILE_REF.test(t.attrGet('href')!)) {
          // No link mark takes a stored-media address: the link stays as its text.
          const title = t.attrGet('title')
          const open = new state.Token('text', '', 0)
          open.content = '['
          const end = new state.Token('text', '', 0)
          end.content = `](${t.attrGet('href')}${title ? ` "${title}"` : ''})`
          children.splice(close, 1, end)
          children.splice(i, 1, open)
          continue
        }
        const html = new state.Token('html_inline', '', 0) as Token
        const [name, size, mime] = parts
        html.content =
          `<a data-attachment="true" data-filename="${attr(name)}" data-filesize="${attr(size)}" ` +
          `data-mimetype="${attr(mime)}" href="${attr(t.attrGet('href')!)}">${attr(name || 'Attachment')}</a>`
        children.splice(i, close - i + 1, html)
      }
    }
  }
}

function setup(md: MarkdownIt): void {
  setupOnce(md, 'media', () => md.core.ruler.after('inline', 'ml_media', mediaRule))
}

const chip = (text: string, kind: string) => {
  const dom = document.createElement('div')
  dom.className = `ml-media-chip ml-media-${kind}`
  dom.contentEditable = 'false'
  dom.textContent = text
  return dom
}

const address = (href: unknown) => String(href ?? '').replace(/[()]/g, '\\$&').replace(/ /g, '%20')

const writeImage: NodeWriter = (state, node) => {
  const { src, alt, title, width, textAlign, link } = node.attrs
  const suffix = [width && width !== 100 ? `width=${width}` : '', textAlign && textAlign !== 'left' ? `align=${textAlign}` : ''].filter(Boolean)
  const titlePart = title ? ` "${escapeText(oneLine(title)).replace(/"/g, '\\"')}"` : ''
  const picture = `![${escapeText(oneLine(alt ?? ''))}](${address(src)}${titlePart})`
  state.write(link ? `[${picture}](${address(link).replace(/"/g, '\\"')})` : picture)
  if (suffix.length) state.append(`{${suffix.join(' ')}}`)
  state.closeBlock(node)
}

export interface ImageOptions {
  /** Whether pictures dropped or pasted here are stored (not in an editor that hides encrypted media). */
  canStore: () => boolean
}

export const Image = Node.create<ImageOptions>({
  name: 'image',
  addOptions() {
    return { canStore: () => true }
  },
  group: 'block',
  atom: true,
  draggable: true,
  addAttributes() {
    return {
      src: { default: null, parseHTML: (el) => el.getAttribute('data-ml-src') ?? el.getAttribute('src') },
      alt: { default: null },
      title: { default: null },
      width: {
        default: 100,
        parseHTML: (el) => {
          const raw = el.getAttribute('data-width') ?? /width:\s*(\d+)%/.exec(el.getAttribute('style') ?? '')?.[1]
          return raw ? clampWidth(Number(raw)) : 100
        },
      },
      textAlign: { default: null, parseHTML: (el) => (ALIGNS.has(el.getAttribute('data-align') ?? '') ? el.getAttribute('data-align') : null) },
      // The address of a linked picture; pasted HTML has the picture inside the link.
      link: {
        default: null,
        parseHTML: (el) => {
          const href = el.getAttribute('data-link') ?? el.closest('a[href]')?.getAttribute('href') ?? null
          return href && isKeepableLinkAddress(href) ? href : null
        },
      },
    }
  },
  parseHTML() {
    return [{ tag: 'img[src]' }, { tag: 'img[data-ml-src]' }]
  },
  renderHTML({ node }) {
    const { src, alt, title, width, textAlign, link } = node.attrs
    return [
      'img',
      {
        src: PLACEHOLDER_GIF,
        'data-ml-src': src,
        alt,
        title,
        ...(link ? { 'data-link': link } : {}),
        ...(width !== 100 ? { 'data-width': String(width) } : {}),
        ...(textAlign ? { 'data-align': textAlign } : {}),
      },
    ]
  },
  addNodeView() {
    return ({ node, view, getPos }) => new PictureView(node, view, getPos)
  },
  addProseMirrorPlugins() {
    return [pictureUploadsPlugin({ canStore: () => this.options.canStore() })]
  },
  addStorage() {
    return { markdown: { serialize: writeImage, parse: { setup } } satisfies MarkdownStorage }
  },
})

const writeAttachment: NodeWriter = (state, node) => {
  const { src, filename, filesize, mimetype } = node.attrs
  state.write(`[${escapeText(filename ?? '')}|${filesize ?? ''}|${mimetype ?? ''}](${src})`)
  state.closeBlock(node)
}

export const Attachment = Node.create({
  name: 'attachment',
  group: 'block',
  atom: true,
  draggable: true,
  addAttributes() {
    return {
      src: { default: null, parseHTML: (el) => el.getAttribute('href') },
      filename: { default: null, parseHTML: (el) => el.getAttribute('data-filename') },
      filesize: { default: null, parseHTML: (el) => el.getAttribute('data-filesize') },
      mimetype: { default: null, parseHTML: (el) => el.getAttribute('data-mimetype') },
    }
  },
  parseHTML() {
    // Only a file of this device with fields "[name|size|mime]" can hold is an attachment: pasted
    // HTML may say anything, and another address or field stays a link or its text.
    const writable = (el: HTMLElement) =>
      FILE_REF.test(el.getAttribute('href') ?? '') &&
      !/[|\r\n]/.test(el.getAttribute('data-filename') ?? '') &&
      [el.getAttribute('data-filesize'), el.getAttribute('data-mimetype')].every((v) => !/[|[\]\\\r\n]/.test(v ?? ''))
    return [{ tag: 'a[data-attachment]', priority: 60, getAttrs: (el) => (writable(el) ? null : false) }]
  },
  renderHTML({ node }) {
    const { src, filename, filesize, mimetype } = node.attrs
    return [
      'a',
      { 'data-attachment': 'true', 'data-filename': filename, 'data-filesize': filesize, 'data-mimetype': mimetype, href: src },
      filename || 'Attachment',
    ]
  },
  addNodeView() {
    return ({ node }) => ({ dom: chip(`📎 ${node.attrs.filename || 'Attachment'} (${node.attrs.filesize ?? ''})`, 'attachment') })
  },
  addStorage() {
    return { markdown: { serialize: writeAttachment } satisfies MarkdownStorage }
  },
})
