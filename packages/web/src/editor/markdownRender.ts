// Note bodies as self-contained HTML for exports, printing, shares and the clip
// preview: the editor's dialect, every style inline, nothing that could run.
// The last step keeps only the tags and attributes this renderer writes.
import i18next from 'i18next'
import { LINK_SCAN, scanLinks } from '@/lib/linkScan'
import { linkDisplayText } from '@/store/noteLinks'
import { CALLOUT_ENGLISH, CALLOUT_LINE, type CalloutType, calloutColor, calloutKeyword, isLabelColor } from './calloutKeywords'
import { BODY_HTML, cleanTree, parseInert, sanitizeHtml } from './htmlSanitizer'
import { isProtocolRelative, schemeView } from './linkSafety'
import { inlineMathAt } from './math'
import { CELL_FILLS } from './editorColors'
import { isDelimiterRow, readTableFillComment, readTableWidthComment, tableCells, fillOf } from './tableDelimiterRow'
import { MIN_COLUMN_PX, evaluateGrid, formatValue, widthsFromDelimiterRow } from './tableFormula'

type Katex = typeof import('katex').default
type Highlight = (code: string, language: string) => string | null

let katex: Katex | null = null
let highlight: Highlight | null = null

/** Loads what a body needs: KaTeX for "$", the grammars for a fence with a language. */
export async function prepareRenderer(markdown: string): Promise<void> {
  const jobs: Promise<void>[] = []
  if (markdown.includes('$') && !katex) jobs.push(import('katex').then((m) => void (katex = m.default)))
  if (/```[^\s`]/.test(markdown) && !highlight) {
    jobs.push(
      import('./markdownHighlight').then(async (m) => {
        await m.prepareHighlighter()
        highlight = m.highlightCode
      }),
    )
  }
  await Promise.all(jobs)
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

const unescapeHtml = (text: string) =>
  text.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&#39;/g, "'").replace(/&amp;/g, '&')

function mathHtml(latex: string, display: boolean): string | null {
  if (!katex) return null
  try {
    return katex.renderToString(latex, { displayMode: display, output: 'mathml', throwOnError: false, trust: false })
  } catch {
    return null
  }
}

// --- Protected pieces ------------------------------------------------------

interface Context {
  pieces: string[]
  notes: Footnotes | null
  favicons: boolean
}

const mark = (ctx: Context, html: string, block = false) => {
  ctx.pieces.push(html)
  return `\u0001${block ? 'B' : ''}${ctx.pieces.length - 1}\u0002`
}
const BLOCK_MARK = /^\s*\u0001B(\d+)\u0002\s*$/

function restore(html: string, ctx: Context): string {
  let out = html
  for (let round = 0; round < 4 && out.includes('\u0001'); round++) {
    out = out.replace(/\u0001B?(\d+)\u0002/g, (_, i) => ctx.pieces[Number(i)] ?? '')
  }
  return out
}

// --- Footnotes -------------------------------------------------------------

interface Footnotes {
  doc: number
  defs: Map<string, string>
  order: string[]
  number: Map<string, number>
  seen: Map<string, number>
}

let renderedWithNotes = 0

const DEF_LINE = /^ {0,3}\[\^([^\]\s]+)\]:[ \t]?(.*)$/
const REF = /\[\^([^\]\s]+)\](?!:)/g

/** Takes the definitions out of the text, turns inline notes into definitions and numbers the references. */
function collectFootnotes(text: string): { text: string; notes: Footnotes } {
  const lines = text.split('\n')
  const kept: string[] = []
  const defs = new Map<string, string>()
  const defOrder: string[] = []
  let fence = false
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]
    if (/^\s*```/.test(line)) fence = !fence
    const m = fence ? null : DEF_LINE.exec(line)
    if (!m) {
      kept.push(line)
      continue
    }
    const body = [m[2]]
    let j = i + 1
    for (; j < lines.length; j++) {
      const next = lines[j]
      if (next.trim() && !/^\s/.test(next) && !startsBlock(next) && !DEF_LINE.test(next)) body.push(next)
      else break
    }
    // Further paragraphs indented four spaces or a tab after blank lines.
    for (;;) {
      let k = j
      while (k < lines.length && !lines[k].trim()) k++
      if (k >= lines.length || !/^( {4}|\t)/.test(lines[k])) break
      body.push('')
      for (; k < lines.length && (/^( {4}|\t)/.test(lines[k]) || (!lines[k].trim() && /^( {4}|\t)/.test(lines[k + 1] ?? ''))); k++) {
        body.push(lines[k].replace(/^( {4}|\t)/, ''))
      }
      j = k
    }
    if (!defs.has(m[1])) {
      defs.set(m[1], body.join('\n'))
      defOrder.push(m[1])
    }
    i = j - 1
  }
  let rest = kept.join('\n')
  // Inline notes become definitions with fresh labels.
  const fresh = () => {
    let max = 0
    for (const label of defs.keys()) if (/^\d{1,9}$/.test(label)) max = Math.max(max, Number(label))
    let n = max + 1
    while (defs.has(String(n))) n++
    return String(n)
  }
  rest = rest.replace(/(^|[^\\])\^\[([^\]\n]+)\]/g, (_, before: string, note: string) => {
    const label = fresh()
    defs.set(label, note)
    defOrder.push(label)
    return `${before}[^${label}]`
  })
  const order: string[] = []
  const reach = (source: string) => {
    for (const m of source.replace(/`[^`\n]*`/g, '').matchAll(REF)) {
      if (defs.has(m[1]) && !order.includes(m[1])) order.push(m[1])
    }
  }
  reach(rest)
  for (let i = 0; i < order.length; i++) reach(defs.get(order[i])!)
  const number = new Map(order.map((label, i) => [label, i + 1]))
  const notes: Footnotes = { doc: ++renderedWithNotes, defs, order: [...order, ...defOrder.filter((l) => !number.has(l))], number, seen: new Map() }
  return { text: rest, notes }
}

function footnoteRef(ctx: Context, label: string): string | null {
  const notes = ctx.notes
  const n = notes?.number.get(label)
  if (!notes || n == null) return null
  const occurrence = (notes.seen.get(label) ?? 0) + 1
  notes.seen.set(label, occurrence)
  const k = notes.doc
  return `<sup class="footnote-ref"><a href="#fn${k}-${n}" id="fn${k}-ref-${n}-${occurrence}">${n}</a></sup>`
}

function footnoteSection(ctx: Context): string {
  const notes = ctx.notes!
  const k = notes.doc
  const items = notes.order.map((label, i) => {
    const used = notes.number.get(label)
    let body = renderBlocks(notes.defs.get(label)!, ctx)
    if (used != null) {
      const back = `<a href="#fn${k}-ref-${used}-1" class="footnote-backref" role="doc-backlink">\u21a9\ufe0e</a>`
      const at = body.lastIndexOf('</p>')
      body = at >= 0 ? `${body.slice(0, at)} ${back}${body.slice(at)}` : `${body} ${back}`
    }
    return `<li id="fn${k}-${used ?? i + 1}">${body}</li>`
  })
  return `<section class="footnotes" role="doc-endnotes"><hr /><ol>${items.join('')}</ol></section>`
}

// --- Inline ----------------------------------------------------------------

const ESCAPABLE = new Set('\\`*_{}[]()#+-.!|~>='.split(''))

/** Code spans, escapes, maths and footnote references become protected pieces. */
function protectInline(src: string, ctx: Context): string {
  let out = ''
  for (let i = 0; i < src.length; i++) {
    const ch = src[i]
    if (ch === '\\' && ESCAPABLE.has(src[i + 1])) {
      out += mark(ctx, escapeHtml(src[i + 1]))
      i++
      continue
    }
    if (ch === '`') {
      const run = /^`+/.exec(src.slice(i))![0]
      const close = src.indexOf(run, i + run.length)
      if (close > i + run.length && !src.slice(i + run.length, close).includes('\n')) {
        let code = src.slice(i + run.length, close)
        if (run.length > 1 && code.startsWith(' ') && code.endsWith(' ')) code = code.slice(1, -1)
        out += mark(ctx, `<code>${escapeHtml(code)}</code>`)
        i = close + run.length - 1
        continue
      }
      out += run
      i += run.length - 1
      continue
    }
    if (ch === '$' && katex) {
      const found = inlineMathAt(src, i)
      const html = found && mathHtml(found.latex, false)
      if (found && html) {
        out += mark(ctx, html)
        i = found.end - 1
        continue
      }
    }
    if (ch === '[' && src[i + 1] === '^' && ctx.notes) {
      const m = /^\[\^([^\]\s]+)\](?![:(])/.exec(src.slice(i))
      const html = m && footnoteRef(ctx, m[1])
      if (m && html) {
        out += mark(ctx, html)
        i += m[0].length - 1
        continue
      }
    }
    out += ch
  }
  return out
}

const COLOR = /^(?:#[0-9a-f]{3,4}|#[0-9a-f]{6}|#[0-9a-f]{8}|(?:rgba?|hsla?)\([\d.,%\s/]+\))$/i
const SIZE = /^\d+(?:\.\d+)?(?:em|rem|px|%)$/
const FAMILY = /^[\w\s,'"-]+$/

/** The editor's span style, keeping only a checked colour, size and font. */
function spanStyle(style: string): string {
  const kept: string[] = []
  for (const part of style.split(';')) {
    const colon = part.indexOf(':')
    if (colon < 0) continue
    const prop = part.slice(0, colon).trim().toLowerCase()
    const value = part.slice(colon + 1).trim()
    if ((prop === 'color' && COLOR.test(value)) || (prop === 'font-size' && SIZE.test(value)) || (prop === 'font-family' && FAMILY.test(value))) {
      kept.push(`${prop}: ${value}`)
    }
  }
  return kept.join('; ')
}

/** The editor's own inline HTML (escaped by now) back as tags, with checked styles. */
function restoreEditorHtml(text: string, ctx: Context): string {
  const stack: { tag: string; kept: boolean }[] = []
  return text.replace(/&lt;(\/?)(span|u|sup|sub|mark|br)((?: style=&quot;[^&]*&quot;)?)\s*\/?&gt;/g, (all, slash: string, tag: string, attrs: string) => {
    if (tag === 'br') return slash ? all : mark(ctx, '<br />')
    if (slash) {
      const top = stack[stack.length - 1]
      if (!top || top.tag !== tag) return all
      stack.pop()
      return top.kept ? mark(ctx, `</${tag}>`) : ''
    }
    const style = /style=&quot;([^&]*)&quot;/.exec(attrs)?.[1] ?? ''
    if (tag === 'span') {
      const clean = spanStyle(style)
      stack.push({ tag, kept: !!clean })
      return clean ? mark(ctx, `<span style="${clean}">`) : ''
    }
    if (tag === 'mark') {
      const bg = /background-color:\s*([^;]+)/.exec(style)?.[1]?.trim()
      stack.push({ tag, kept: true })
      return mark(ctx, bg && COLOR.test(bg) ? `<mark style="background-color: ${bg}">` : '<mark>')
    }
    stack.push({ tag, kept: true })
    return mark(ctx, `<${tag}>`)
  })
}

const PICTURE_OK = /^(?:data:image\/|ml:img\/|https?:\/\/)/i
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i

function pictures(text: string, ctx: Context): string {
  const matches = scanLinks(text, LINK_SCAN.renderPictures)
  let out = ''
  let at = 0
  for (const m of matches) {
    out += text.slice(at, m.start)
    at = m.end
    // Escapes inside the address are its characters ("\\" a backslash).
    const address = schemeView(unescapeHtml(restore(m.target, ctx)))
    if ((!PICTURE_OK.test(address) && HAS_SCHEME.test(address)) || isProtocolRelative(address)) continue
    const width = /(?:^|\s)width=(\d+)%?/.exec(m.suffix ?? '')?.[1]
    const align = /(?:^|\s)align=(center|right)/.exec(m.suffix ?? '')?.[1]
    let style = 'max-width: 100%; border-radius: 4px'
    if (width) style += `; width: ${Math.min(100, Math.max(1, Number(width)))}%`
    const img = `<img src="${escapeHtml(address)}" alt="${m.text}" style="${style}" />`
    out += mark(ctx, align ? `<div style="text-align: ${align}">${img}</div>` : img)
  }
  return out + text.slice(at)
}

const ATTACHMENT_TITLE =
  'This attachment is encrypted and only accessible within Marrowleaf. Use the full backup (zip) export to include file attachments.'

function attachments(text: string, ctx: Context): string {
  return text.replace(/\[([^\]|]*)\|([^\]|]*)\|([^\]]*)\]\(ml:file\/[0-9a-f-]{36}\)/g, (_, name: string, size: string) =>
    mark(
      ctx,
      `<span title="${ATTACHMENT_TITLE}" style="display: inline-block; padding: 2px 8px; border-radius: 6px; background: #f1f3f5; color: #495057">` +
        `\u{1f4ce} ${name.trim()} (${size.trim()})</span>`,
    ),
  )
}

function wikiLinks(text: string, ctx: Context): string {
  return text.replace(/(^|[^!])\[\[([^\]|\n]+)(?:\|([^\]\n]*))?\]\]/g, (all, before: string, target: string, label?: string) => {
    const t = unescapeHtml(target).trim()
    if (!t) return all
    const shown = label?.trim() ? label.trim() : escapeHtml(linkDisplayText(t))
    return before + mark(ctx, `<em>${shown}</em>`)
  })
}

const LINK_SCHEMES = /^(?:https?|mailto|tel):/i

/** The opening tag of a link (its address checked) and the site icon that goes before its text. */
function linkOpen(ctx: Context, rawAddress: string): { anchor: string; icon: string } {
  const stripped = unescapeHtml(rawAddress).replace(/[\u0000-\u001f\u007f-\u009f]/g, '')
  const view = schemeView(stripped)
  const href = !view ? '#' : HAS_SCHEME.test(view) && !LINK_SCHEMES.test(view) ? '#' : stripped
  let icon = ''
  if (ctx.favicons && /^https?:/i.test(view)) {
    try {
      const domain = encodeURIComponent(new URL(view).hostname)
      icon = `<img src="/favicon?domain=${domain}" alt="" width="14" height="14" style="vertical-align: -2px; margin-inline-end: 4px" />`
    } catch {
      icon = ''
    }
  }
  return { anchor: mark(ctx, `<a href="${escapeHtml(href)}" target="_blank" rel="noopener noreferrer">`), icon }
}

function links(text: string, ctx: Context): string {
  const close = () => mark(ctx, '</a>')
  let out = ''
  let at = 0
  for (const m of scanLinks(text, { notAfterBang: true, balanced: true })) {
    // The address, without a title after it; escapes inside it are its characters.
    const address = restore(m.target, ctx).replace(/\s+&quot;[^\n]*&quot;\s*$/, '')
    const { anchor, icon } = linkOpen(ctx, address)
    out += text.slice(at, m.start) + anchor + (icon ? mark(ctx, icon) : '') + m.text + close()
    at = m.end
  }
  out += text.slice(at)
  // An autolink keeps the site icon and the address's first character on one line.
  out = out.replace(/&lt;(https?:\/\/[^\s&]+(?:&amp;[^\s&]+)*)&gt;/g, (_, url: string) => {
    const { anchor, icon } = linkOpen(ctx, url)
    return anchor + mark(ctx, `<span style="white-space: nowrap">${icon}${url.slice(0, 1)}</span>${url.slice(1)}`) + close()
  })
  return out.replace(/&lt;([^\s@&<>]+@[^\s@&<>]+\.[^\s@&<>]+)&gt;/g, (_, mail: string) =>
    mark(ctx, `<a href="mailto:${mail}" rel="noopener noreferrer">${mail}</a>`),
  )
}

function emphasis(text: string): string {
  return text
    .replace(/==(?![\s=])([\s\S]+?)==/g, '<mark>$1</mark>')
    .replace(/(?<![|\\])\|\|(?![\s|])([^|\n]*?[^\s|\\])\|\|(?!\|)/g, '<span class="ml-spoiler ml-spoiler-text" style="background: #495057; color: #495057; border-radius: 3px">$1</span>')
    .replace(/\*\*\*(?![\s*])([\s\S]+?)\*\*\*/g, '<strong><em>$1</em></strong>')
    .replace(/\*\*(?![\s*])([\s\S]+?)\*\*/g, '<strong>$1</strong>')
    .replace(/(?<!\*)\*(?![\s*])([^*]+?)\*(?!\*)/g, '<em>$1</em>')
    .replace(/(?<![\p{L}\p{N}_])__(?!\s)([\s\S]+?)__(?![\p{L}\p{N}_])/gu, '<strong>$1</strong>')
    .replace(/(?<![\p{L}\p{N}_])_(?![\s_])([^_]+?)_(?![\p{L}\p{N}_])/gu, '<em>$1</em>')
    .replace(/~~(?!\s)([\s\S]+?)~~/g, '<del>$1</del>')
}

function renderInline(src: string, ctx: Context): string {
  let s = protectInline(src.replace(/&nbsp;/g, '\u00a0'), ctx)
  s = escapeHtml(s).replace(/&amp;(amp|lt|gt|quot|apos);/g, '&$1;')
  s = pictures(s, ctx)
  s = attachments(s, ctx)
  s = wikiLinks(s, ctx)
  s = links(s, ctx)
  s = restoreEditorHtml(s, ctx)
  s = emphasis(s)
  return s.replace(/\n/g, '<br />')
}

// --- Blocks ----------------------------------------------------------------

const HTML_BLOCK = /^\s*<(table|div|details|figure|p|h[1-6]|ul|ol)(?=[\s>/])/i
const CLOSING_ONLY = /^\s*<\/(table|div|details|figure|thead|tbody|tfoot|tr|th|td)>\s*$/i
const HEADING = /^(#{1,6}) (.*)$/
const RULE = /^ *([-*_])(?: *\1){2,} *$/
const LIST_ITEM = /^([ \t]*)(?:([-*+])|(\d+)\.)[ \t]+(.*)$/
const TASK_BOX = /^\[([ xX])\][ \t]+/

function startsBlock(line: string): boolean {
  return (
    HTML_BLOCK.test(line) ||
    HEADING.test(line) ||
    RULE.test(line) ||
    line.startsWith('>') ||
    /^(?:[-*+]|\d+\.)[ \t]/.test(line) ||
    (line.trim().startsWith('|') && line.trim().endsWith('|') && line.trim().length > 1) ||
    BLOCK_MARK.test(line)
  )
}

const CELL_BORDER = 'border: 1px solid #d4d4d4; padding: 6px 10px'
const TABLE_STYLE = 'border-collapse: collapse; width: 100%; margin: 1em 0'

function styleHtmlBlock(html: string): string {
  const body = parseInert(html)
  // The editor's task lists become checklists before the attributes that mark them are cleaned away.
  for (const list of Array.from(body.querySelectorAll('ul[data-type="taskList"]'))) {
    const items = Array.from(list.children).map((li) => {
      const checked = li.getAttribute('data-checked') === 'true'
      const align = /text-align:\s*(center|right|justify)/.exec(li.querySelector('p')?.getAttribute('style') ?? '')?.[1] ?? ''
      return checklistItem(checked, sanitizeHtml(li.innerHTML, BODY_HTML), align)
    })
    const rebuilt = parseInert(`<ul style="list-style: none; padding-left: 0.25em">${items.join('')}</ul>`).firstElementChild!
    list.replaceWith(body.ownerDocument.importNode(rebuilt, true))
  }
  cleanTree(body, BODY_HTML)
  for (const table of Array.from(body.querySelectorAll('table'))) {
    table.setAttribute('style', [TABLE_STYLE, table.getAttribute('style')].filter(Boolean).join('; '))
    for (const cell of Array.from(table.querySelectorAll('th, td'))) {
      if (cell.getAttribute('style')) continue
      cell.setAttribute('style', CELL_BORDER + (cell.localName === 'th' ? '; text-align: left; font-weight: 600' : ''))
    }
  }
  return body.innerHTML
}

function checklistItem(checked: boolean, content: string, align = ''): string {
  const box =
    `<span style="display: inline-block; width: 14px; height: 14px; margin-right: 6px; vertical-align: -2px; ` +
    `border: 1px solid ${checked ? '#1e40af' : '#a3a3a3'}; border-radius: 3px; text-align: center; font-size: 11px; line-height: 14px; ` +
    `background: ${checked ? '#1e40af' : 'transparent'}; color: #ffffff">${checked ? '\u2713' : ''}</span>`
  const text = checked ? `<span style="text-decoration: line-through; color: #a3a3a3">${content}</span>` : content
  return `<li${align ? ` style="text-align: ${align}"` : ''}>${box}${text}</li>`
}

interface ListItem {
  indent: number
  numbered: boolean
  task: boolean
  checked: boolean
  lines: string[]
  children: string[]
}

function itemOf(line: string): Omit<ListItem, 'lines' | 'children'> & { text: string } | null {
  const m = LIST_ITEM.exec(line)
  if (!m) return null
  const text = m[4]
  const task = !m[3] && TASK_BOX.exec(text)
  return {
    indent: m[1].replace(/\t/g, '    ').length,
    numbered: !!m[3],
    task: !!task,
    checked: !!task && task[1] !== ' ',
    text: task ? text.slice(task[0].length) : text,
  }
}

function renderList(lines: string[], start: number, ctx: Context): { html: string; next: number } {
  const first = itemOf(lines[start])!
  const items: ListItem[] = []
  let i = start
  while (i < lines.length) {
    const line = lines[i]
    const it = itemOf(line)
    if (it && it.indent === first.indent) {
      if (it.numbered !== first.numbered || it.task !== first.task) break
      items.push({ ...it, lines: [it.text], children: [] })
      i++
      continue
    }
    const indent = line.replace(/\t/g, '    ').search(/\S/)
    if (!line.trim()) {
      // Blank lines between items of the same kind keep the list going.
      let k = i
      while (k < lines.length && !lines[k].trim()) k++
      const next = k < lines.length ? itemOf(lines[k]) : null
      if (next && next.indent === first.indent && next.numbered === first.numbered && next.task === first.task) {
        i = k
        continue
      }
      break
    }
    if (indent <= first.indent || !items.length) break
    if (it) {
      const nested = renderList(lines, i, ctx)
      items[items.length - 1].children.push(nested.html)
      i = nested.next
      continue
    }
    items[items.length - 1].lines.push(line.trim())
    i++
  }
  const body = items
    .map((item) => {
      const text = item.lines.map((l, k) => (k < item.lines.length - 1 ? l.replace(/\\$/, '').replace(/[ \t]+$/, '') : l)).join('\n')
      const aligned = /^<p style="text-align: (center|right|justify);?">([\s\S]*)<\/p>$/.exec(text.trim())
      const content = aligned ? sanitizeHtml(aligned[2], BODY_HTML) : renderInline(text, ctx)
      const inner = content + item.children.join('')
      if (item.task) return checklistItem(item.checked, inner, aligned?.[1])
      return `<li${aligned ? ` style="text-align: ${aligned[1]}"` : ''}>${inner}</li>`
    })
    .join('')
  const html = first.task ? `<ul style="list-style: none; padding-left: 0.25em">${body}</ul>` : first.numbered ? `<ol>${body}</ol>` : `<ul>${body}</ul>`
  return { html, next: i }
}

function renderTable(lines: string[], start: number, ctx: Context): { html: string; next: number } {
  let i = start
  const rows: string[] = []
  while (i < lines.length && lines[i].trim().startsWith('|') && lines[i].trim().endsWith('|')) rows.push(lines[i++].trim())
  const hasHeader = rows.length > 1 && isDelimiterRow(rows[1])
  const aligns = hasHeader ? tableCells(rows[1]).map((c) => (c.startsWith(':') && c.endsWith(':') ? 'center' : c.endsWith(':') ? 'right' : '')) : []
  const widths = hasHeader ? widthsFromDelimiterRow(rows[0], rows[1]) : null
  let width: number | null = null
  let fills: ReturnType<typeof readTableFillComment> = null
  if (i < lines.length && readTableWidthComment(lines[i]) != null) width = readTableWidthComment(lines[i++])
  else if (i < lines.length && /^<!--\s*table-width:/.test(lines[i].trim())) i++
  if (i < lines.length && readTableFillComment(lines[i])) fills = readTableFillComment(lines[i++])
  const body = hasHeader ? [rows[0], ...rows.slice(2)] : rows
  // Formula cells show their result; errors show their source.
  const cells = body.map(tableCells)
  const results = evaluateGrid(cells.map((row) => row.map((c) => c.replace(/\\\|/g, '|'))))
  const language = i18next.language || 'en'
  const cell = (text: string, r: number, c: number, header: boolean) => {
    const tag = header ? 'th' : 'td'
    const fill = fills ? fillOf(fills, r, c) : null
    const style = [CELL_BORDER, header ? 'text-align: left; font-weight: 600' : '', aligns[c] ? `text-align: ${aligns[c]}` : '', isLabelColor(fill) ? `background-color: ${CELL_FILLS[fill]}` : '']
      .filter(Boolean)
      .join('; ')
    const result = results[r]?.[c]
    const shown = result && 'value' in result ? escapeHtml(formatValue(result.value, language)) : renderInline(text.replace(/\\\|/g, '|'), ctx)
    return `<${tag} style="${style}">${shown}</${tag}>`
  }
  const htmlRows = cells.map((row, r) => `<tr>${row.map((c, k) => cell(c, r, k, hasHeader && r === 0)).join('')}</tr>`)
  const colgroup = widths ? `<colgroup>${widths.map((w) => `<col style="width: ${w}%" />`).join('')}</colgroup>` : ''
  // As in the editor: every column keeps a least width, and a table wider than the page scrolls sideways in its wrapper.
  const columns = cells.reduce((n, row) => Math.max(n, row.length), 0)
  const style = `border-collapse: collapse; width: ${width ?? 100}%; min-width: ${columns * MIN_COLUMN_PX}px${widths ? '; table-layout: fixed' : ''}`
  const table = `<table style="${style}">${colgroup}<tbody>${htmlRows.join('')}</tbody></table>`
  return { html: `<div class="ml-table-scroll" style="overflow-x: auto; max-width: 100%; margin: 1em 0">${table}</div>`, next: i }
}

function renderCallout(quoteLines: string[], ctx: Context): string | null {
  const m = CALLOUT_LINE.exec(quoteLines[0])
  if (!m) return null
  const [, word, meta, fold, titleText] = m
  const type = calloutKeyword(word) as CalloutType
  const color = calloutColor(type, meta ?? null)
  const body = quoteLines.slice(1).map((l) => l.replace(/^> ?/, '')).join('\n')
  const title = titleText.trim() ? renderInline(titleText.trim(), ctx) : escapeHtml(CALLOUT_ENGLISH[type])
  const frames: string[] = ['margin: 0.75em 0']
  if (type === 'box') frames.push('border: 1px solid rgba(128, 128, 128, 0.35)', 'border-radius: 6px', 'padding: 0')
  else if (type === 'panel' || type === 'kanban') frames.push('border: 1px solid rgba(128, 128, 128, 0.35)', 'border-radius: 6px', 'background: rgba(128, 128, 128, 0.06)')
  else if (color) {
    const [r, g, b] = [1, 3, 5].map((k) => parseInt(color.slice(k, k + 2), 16))
    frames.push(`border: 1px solid ${color}`, `border-left: 3px solid ${color}`, 'border-radius: 6px', `background: rgba(${r}, ${g}, ${b}, 0.09)`)
  }
  const summaryStyle = `cursor: pointer; padding: 6px 10px; list-style: none${type === 'box' ? '; background: rgba(128, 128, 128, 0.08)' : ''}`
  const bodyStyle = type === 'kanban' ? 'display: grid; grid-template-columns: repeat(auto-fit, minmax(180px, 1fr)); gap: 8px; padding: 6px 10px' : 'padding: 0 10px 6px'
  return (
    `<details class="ml-callout ml-callout-${type}"${fold === '-' ? '' : ' open'} style="${frames.join('; ')}">` +
    `<summary class="ml-callout-summary" style="${summaryStyle}">\u25be <strong${color ? ` style="color: ${color}"` : ''}>${title}</strong></summary>` +
    `<div class="ml-callout-body" style="${bodyStyle}">${renderBlocks(body, ctx)}</div></details>`
  )
}

function extractFences(text: string, ctx: Context): string {
  return text.replace(/```([^\n]*)\n([\s\S]*?)```/g, (_all, info: string, code: string, offset: number) => {
    const lineStart = text.lastIndexOf('\n', offset - 1) + 1
    const prefix = text.slice(lineStart, offset)
    const quoted = prefix !== '' && /^[ \t>]*$/.test(prefix)
    // The closing fence's own prefix is not code.
    let body = quoted ? code.replace(/\n[ \t>]*$/, '') : code.replace(/\n$/, '')
    if (quoted && body.split('\n').every((l) => !l.trim() || l.startsWith(prefix))) {
      body = body
        .split('\n')
        .map((l) => l.slice(prefix.length))
        .join('\n')
    }
    const language = info.trim().split(/\s+/)[0] ?? ''
    const highlighted = language && highlight ? highlight(body, language) : null
    return mark(ctx, `<pre style="overflow-x: auto"><code>${highlighted ?? escapeHtml(body)}</code></pre>`, true)
  })
}

function extractBlockMath(text: string, ctx: Context): string {
  return text.replace(/^\$\$([\s\S]*?)\$\$[ \t]*$/gm, (all, latex: string) => {
    if (!latex.trim()) return all
    const html = mathHtml(latex, true)
    return html ? mark(ctx, `<div style="text-align: center; margin: 1em 0">${html}</div>`, true) : all
  })
}

function renderBlocks(src: string, ctx: Context): string {
  const lines = src.split('\n')
  const out: string[] = []
  let i = 0
  let previous = ''
  while (i < lines.length) {
    const line = lines[i]
    if (!line.trim()) {
      i++
      continue
    }
    const marker = BLOCK_MARK.exec(line)
    if (marker) {
      out.push(line.trim())
      i++
    } else if (HTML_BLOCK.test(line)) {
      const tag = HTML_BLOCK.exec(line)![1].toLowerCase()
      let end = i
      while (end < lines.length && !lines[end].toLowerCase().includes(`</${tag}`)) end++
      out.push(styleHtmlBlock(lines.slice(i, Math.min(end, lines.length - 1) + 1).join('\n')))
      i = end + 1
    } else if (CLOSING_ONLY.test(line)) {
      i++
    } else if (HEADING.test(line)) {
      const [, hashes, text] = HEADING.exec(line)!
      out.push(`<h${hashes.length}>${renderInline(text.trim(), ctx)}</h${hashes.length}>`)
      i++
    } else if (RULE.test(line)) {
      out.push('<hr />')
      i++
    } else if (line.startsWith('>')) {
      const quote: string[] = []
      while (i < lines.length && lines[i].startsWith('>')) quote.push(lines[i++])
      out.push(
        renderCallout(quote, ctx) ??
          `<blockquote style="margin: 0.75em 0; padding-left: 1em; border-left: 3px solid #d4d4d4; color: #525252">${renderBlocks(quote.map((l) => l.replace(/^> ?/, '')).join('\n'), ctx)}</blockquote>`,
      )
    } else if (itemOf(line)?.indent === 0) {
      const list = renderList(lines, i, ctx)
      out.push(list.html)
      i = list.next
    } else if (/^( {4}|\t)/.test(line) && !itemOf(previous)) {
      const code: string[] = []
      while (i < lines.length && (/^( {4}|\t)/.test(lines[i]) || (!lines[i].trim() && /^( {4}|\t)/.test(lines[i + 1] ?? '')))) {
        code.push(lines[i++].replace(/^( {4}|\t)/, ''))
      }
      out.push(`<pre style="overflow-x: auto"><code>${escapeHtml(code.join('\n'))}</code></pre>`)
    } else if (line.trim().startsWith('|') && line.trim().endsWith('|') && line.trim().length > 1) {
      const table = renderTable(lines, i, ctx)
      out.push(table.html)
      i = table.next
    } else {
      const para: string[] = [line]
      i++
      while (i < lines.length && lines[i].trim() && !startsBlock(lines[i])) para.push(lines[i++])
      const text = para.map((l, k) => (k < para.length - 1 ? l.replace(/(?<!\\)\\$/, '').replace(/[ \t]+$/, '') : l)).join('\n')
      out.push(`<p>${renderInline(text, ctx)}</p>`)
    }
    previous = lines[i - 1] ?? ''
  }
  return out.join('\n')
}

function faviconsOn(): boolean {
  try {
    return typeof localStorage === 'undefined' || localStorage.getItem('marrowleaf.favicons') !== '0'
  } catch {
    return true
  }
}

export interface RenderOptions {
  /**
   * Pictures of other sites: kept (exports, whose document's policy keeps them from loading), or
   * held (the print view, shares): each shows its alternative text, and nothing is fetched from
   * its site until the reader asks for the pictures (`showHeldPictures`).
   */
  remotePictures?: 'keep' | 'hold'
}

/** The class of a held picture; its address waits in `data-ml-src`. */
export const HELD_PICTURE_CLASS = 'ml-held-picture'

/** Each picture of another site, kept without its source until the reader asks for it. */
function holdRemotePictures(html: string): string {
  const body = parseInert(html)
  for (const img of Array.from(body.querySelectorAll('img'))) {
    const src = img.getAttribute('src') ?? ''
    if (!/^https?:/i.test(schemeView(src))) continue
    img.removeAttribute('src')
    img.setAttribute('data-ml-src', src)
    img.classList.add(HELD_PICTURE_CLASS)
  }
  return body.innerHTML
}

/**
 * The reader's choice: the held pictures under `root` load. Written without outside names, so a
 * page that shows the HTML elsewhere (a print frame) can run it as it is.
 */
export function showHeldPictures(root: ParentNode): number {
  let shown = 0
  for (const img of Array.from(root.querySelectorAll('img.ml-held-picture[data-ml-src]'))) {
    const src = img.getAttribute('data-ml-src') ?? ''
    // Only what the renderer held: an address of the web.
    if (!/^https?:\/\//i.test(src.replace(/[\s\u0000-\u001f\u007f-\u009f]+/g, ''))) continue
    img.removeAttribute('data-ml-src')
    img.classList.remove('ml-held-picture')
    img.setAttribute('src', src)
    shown++
  }
  return shown
}

/** A body as HTML; may throw. */
export function renderMarkdownHtml(markdown: string, options: RenderOptions = {}): string {
  let text = markdown.replace(/\r\n?/g, '\n').replace(/[\u0001\u0002]/g, '')
  const ctx: Context = { pieces: [], notes: null, favicons: faviconsOn() }
  text = extractFences(text, ctx)
  if (text.includes('[^') || text.includes('^[')) {
    const collected = collectFootnotes(text)
    text = collected.text
    ctx.notes = collected.notes
  }
  text = extractBlockMath(text, ctx)
  let html = renderBlocks(text, ctx)
  if (ctx.notes && ctx.notes.order.length) html += footnoteSection(ctx)
  const clean = sanitizeHtml(restore(html, ctx))
  return options.remotePictures === 'hold' ? holdRemotePictures(clean) : clean
}

/** A body as HTML; on any error its text, preformatted. */
export function renderMarkdown(markdown: string, options: RenderOptions = {}): string {
  try {
    return renderMarkdownHtml(markdown, options)
  } catch (e) {
    console.warn('[render] falling back to plain text:', e)
    return `<pre>${escapeHtml(markdown)}</pre>`
  }
}

/** In the tight and compact spacings, consecutive paragraphs alike become lines of one paragraph. */
export function maybePlainRender(html: string, spacing: string): string {
  if (spacing === 'normal') return html
  return html.replace(/<p([^>]*)>([\s\S]*?)<\/p>(?:\s*<p\1>([\s\S]*?)<\/p>)+/g, (run, attrs: string) => {
    const parts = [...run.matchAll(/<p[^>]*>([\s\S]*?)<\/p>/g)].map((m) => m[1])
    return `<p${attrs}>${parts.join('<br />')}</p>`
  })
}

