// The one Markdown writer of the editor: saves, the document cache, `splitParts`
// and copies all go through `serializeMarkdown`. It keeps the node and mark
// writers' calling convention of prosemirror-markdown, but its output is a list of
// pieces with the last characters tracked apart, and emphasis delimiters are moved
// by CommonMark's flanking rules inside the current text block only, so the time
// grows with the document's size, also for one huge paragraph.
import { type Fragment, type Mark, Node as PMNode, type Schema } from '@tiptap/pm/model'
import { outsideFences } from './outline'

export type NodeWriter = (state: WriterState, node: PMNode, parent: PMNode, index: number) => void
type MarkPart = string | ((state: WriterState, mark: Mark, parent: PMNode, index: number) => string)

export interface MarkWriter {
  open: MarkPart
  close: MarkPart
  /** Its delimiters may be opened and closed in any order with other mixable ones. */
  mixable?: boolean
  /** Whitespace at the inner edges is written outside the mark. */
  expelEnclosingWhitespace?: boolean
  /** Its delimiters are emphasis runs: moved inward until CommonMark reads them as such. */
  flanking?: boolean
  /** The HTML written instead of an emphasis run that no move can make CommonMark read. */
  htmlForm?: readonly [open: string, close: string]
  /** false: the text inside is written as it is (innermost mark only). */
  escape?: boolean
}

export interface WriterSpecs {
  nodes: Record<string, NodeWriter>
  marks: Record<string, MarkWriter>
  /** Written for nodes and marks without a writer of their own (their HTML). */
  fallbackNode: NodeWriter
  fallbackMark: (mark: Mark) => MarkWriter
}

const SPECS_KEY = 'mlMarkdownWriter'

/** Makes `serializeMarkdown` know the writers of every document of this schema. */
export function registerWriterSpecs(schema: Schema, specs: WriterSpecs): void {
  schema.cached[SPECS_KEY] = specs
}

function specsOf(schema: Schema): WriterSpecs {
  const specs = schema.cached[SPECS_KEY] as WriterSpecs | undefined
  if (!specs) throw new Error('no Markdown writers registered for this schema')
  return specs
}

interface Emphasis {
  delim: string
  open: number
  close: number
  htmlForm?: readonly [string, string]
}

// CommonMark's whitespace and punctuation, as markdown-it 14 classifies them.
const WHITESPACE = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]/
const PUNCTUATION = /[\p{P}\p{S}]/u
const isSpace = (ch: string) => WHITESPACE.test(ch)
const isPunct = (ch: string) => PUNCTUATION.test(ch)

function lastCodePoint(text: string): string {
  const low = text.charCodeAt(text.length - 1)
  return low >= 0xdc00 && low <= 0xdfff && text.length >= 2 ? text.slice(-2) : text.slice(-1)
}

function firstCodePoint(text: string): string {
  return String.fromCodePoint(text.codePointAt(0)!)
}

export class WriterState {
  /** The output so far, in pieces; joined once at the end. */
  private pieces: string[] = []
  /** The last two characters of the output. */
  private tail = ''
  /**
   * Pieces that hold a mark's delimiter or an inline node's Markdown and nothing
   * else: an emphasis delimiter moved inward never takes characters from them.
   */
  private delimiterPieces = new Set<number>()
  private emphasis: Emphasis[] = []
  delim = ''
  closed: PMNode | null = null
  inAutolink: boolean | undefined = undefined
  atBlockStart = false
  inTightList = false
  /** Inside a table cell, heading or callout title: hard breaks are written as "<br>". */
  inTable = false
  /** A "$" other than the text's follows on the line: a "$" of the text that could open maths is escaped too. */
  dollarAhead = false
  readonly options: { tightLists: boolean; hardBreakNodeName: string }

  constructor(private readonly specs: WriterSpecs) {
    this.options = { tightLists: true, hardBreakNodeName: 'hardBreak' }
  }

  get out(): string {
    return this.pieces.join('')
  }

  /** Appends text to the output as it is. */
  append(text: string): void {
    if (!text) return
    this.pieces.push(text)
    this.tail = text.length >= 2 ? text.slice(-2) : (this.tail + text).slice(-2)
  }

  /** The last characters of the output (at most two). */
  lastChars(): string {
    return this.tail
  }

  atBlank(): boolean {
    return this.tail === '' || this.tail.endsWith('\n')
  }

  flushClose(size = 2): void {
    if (!this.closed) return
    if (!this.atBlank()) this.append('\n')
    if (size > 1) {
      const delimMin = this.delim.replace(/\s+$/, '')
      for (let i = 1; i < size; i++) this.append(delimMin + '\n')
    }
    this.closed = null
  }

  wrapBlock(delim: string, firstDelim: string | null, node: PMNode, f: () => void): void {
    const old = this.delim
    this.write(firstDelim ?? delim)
    this.delim += delim
    f()
    this.delim = old
    this.closeBlock(node)
  }

  ensureNewLine(): void {
    if (!this.atBlank()) this.append('\n')
  }

  write(content?: string): void {
    this.flushClose()
    if (this.delim && this.atBlank()) this.append(this.delim)
    if (content) this.append(content)
  }

  closeBlock(node: PMNode): void {
    this.closed = node
  }

  text(text: string, escape = true): void {
    const lines = text.split('\n')
    for (let i = 0; i < lines.length; i++) {
      this.write()
      // A "!" before a literal "[" would turn it into a picture.
      if (!escape && lines[i][0] === '[' && /(^|[^\\])!$/.test(this.tail)) this.replaceLastChar('\\!')
      this.append(escape ? spaceRuns(this.esc(lines[i], this.atBlockStart)) : lines[i])
      if (i !== lines.length - 1) this.append('\n')
    }
  }

  private replaceLastChar(by: string): void {
    let last = this.pieces.length - 1
    while (last > 0 && !this.pieces[last]) last--
    this.pieces[last] = this.pieces[last].slice(0, -1)
    this.tail = this.tail.slice(0, -1)
    this.append(by)
  }

  render(node: PMNode, parent: PMNode, index: number): void {
    const writer = this.specs.nodes[node.type.name] ?? this.specs.fallbackNode
    writer(this, node, parent, index)
  }

  renderContent(parent: PMNode | Fragment): void {
    parent.forEach((node, _, i) => this.render(node, parent as PMNode, i))
  }

  getMark(name: string, mark?: Mark): MarkWriter {
    return this.specs.marks[name] ?? this.specs.fallbackMark(mark!)
  }

  markString(mark: Mark, open: boolean, parent: PMNode, index: number): string {
    const info = this.getMark(mark.type.name, mark)
    const value = open ? info.open : info.close
    return typeof value === 'string' ? value : value(this, mark, parent, index)
  }

  private markDelimiter(mark: Mark, open: boolean, parent: PMNode, index: number): void {
    const info = this.getMark(mark.type.name, mark)
    const text = this.markString(mark, open, parent, index)
    if (!info.flanking || !text) {
      this.asDelimiter(() => this.text(text, false))
      return
    }
    this.write()
    this.pieces.push('')
    this.delimiterPieces.add(this.pieces.length)
    this.append(text)
    this.pieces.push('')
    if (open) this.emphasis.push({ delim: text, open: this.pieces.length - 2, close: -1, htmlForm: info.htmlForm })
    else {
      for (let i = this.emphasis.length - 1; i >= 0; i--) {
        if (this.emphasis[i].close < 0 && this.emphasis[i].delim === text) {
          this.emphasis[i].close = this.pieces.length - 2
          break
        }
      }
    }
  }

  /** Writes with `f`, in pieces of their own that delimiter moves leave whole. */
  private asDelimiter(f: () => void): void {
    this.pieces.push('')
    const from = this.pieces.length
    f()
    for (let i = from; i < this.pieces.length; i++) this.delimiterPieces.add(i)
    this.pieces.push('')
  }

  /** Writes the inline content of a block, its marks opened and closed as they change. */
  renderInline(parent: PMNode, fromBlockStart = true): void {
    this.atBlockStart = fromBlockStart
    const blockStart = this.pieces.length
    const outerEmphasis = this.emphasis
    this.emphasis = []
    const active: Mark[] = []
    let trailing = ''
    const dollarAhead = dollarsAhead(parent, this.options.hardBreakNodeName)
    const progress = (node: PMNode | null, index: number) => {
      this.dollarAhead = !!dollarAhead?.[index]
      let marks = node ? node.marks : []
      const runMarks = marks
      // A hard break that ends a mark's run is written outside it.
      if (node && node.type.name === this.options.hardBreakNodeName) {
        marks = marks.filter((m) => {
          if (index + 1 === parent.childCount) return false
          const next = parent.child(index + 1)
          return m.isInSet(next.marks) && (!next.isText || /\S/.test(next.text!))
        })
      }
      const inner = marks.length ? marks[marks.length - 1] : null
      const noEsc = !!inner && this.getMark(inner.type.name, inner).escape === false
      const len = marks.length - (noEsc ? 1 : 0)
      // Mixable marks already open keep their place, so a mark that goes on
      // across runs is opened once.
      const mixable = (m: Mark) => !!this.getMark(m.type.name, m).mixable
      let keep = 0
      while (keep < Math.min(active.length, len)) {
        const open = active[keep]
        if (!marks[keep].eq(open)) {
          const at = mixable(open) ? marks.findIndex((m, i) => i > keep && i < len && m.eq(open)) : -1
          if (at < 0 || !marks.slice(keep, at).every(mixable)) break
          marks = marks.slice(0, keep).concat(open, marks.slice(keep, at), marks.slice(at + 1))
        }
        ++keep
      }
      let leading = trailing
      trailing = ''
      if (
        node &&
        node.isText &&
        marks.some((mark) => {
          const info = this.getMark(mark.type.name, mark)
          return info.expelEnclosingWhitespace && !active.some((m, i) => i < keep && m.eq(mark))
        })
      ) {
        const [, lead, rest] = /^(\s*)([\s\S]*)$/.exec(node.text!)!
        if (lead) {
          leading += lead
          node = rest ? (node as PMNode & { withText(t: string): PMNode }).withText(rest) : null
          if (!node) marks = active
        }
      }
      if (
        node &&
        node.isText &&
        marks.some((mark, i) => {
          const info = this.getMark(mark.type.name, mark)
          return info.expelEnclosingWhitespace && !this.isMarkAhead(parent, index + 1, marks.slice(0, i + 1))
        })
      ) {
        const [, rest, trail] = /^([\s\S]*?)(\s*)$/.exec(node.text!)!
        if (trail) {
          trailing = trail
          node = rest ? (node as PMNode & { withText(t: string): PMNode }).withText(rest) : null
          if (!node) marks = active
        }
      }
      if (!node && index < parent.childCount) {
        // A run of only whitespace stays inside the open marks that go on past it
        // (with all marks outside them); the others close before it, so it is not
        // at their inner edge.
        const next = parent.maybeChild(index + 1)?.marks ?? []
        let goesOn = true
        const cut = active.findIndex((m) => {
          goesOn &&= m.isInSet(next)
          return !m.isInSet(runMarks) || (!goesOn && !!this.getMark(m.type.name, m).expelEnclosingWhitespace)
        })
        keep = cut < 0 ? active.length : cut
      }
      while (keep < active.length) this.markDelimiter(active.pop()!, false, parent, index)
      if (leading) this.text(leading)
      if (node) {
        // Emphasis runs open inside the other marks opened with them: next to "==",
        // "||" or a tag they read as emphasis, where outside they might not.
        const opening = marks.slice(active.length, len)
        if (opening.length > 1 && opening.every((m) => this.getMark(m.type.name, m).mixable)) {
          const flanking = (m: Mark) => !!this.getMark(m.type.name, m).flanking
          marks = marks.slice(0, active.length).concat(opening.filter((m) => !flanking(m)), opening.filter(flanking), marks.slice(len))
        }
        while (active.length < len) {
          const add = marks[active.length]
          active.push(add)
          this.markDelimiter(add, true, parent, index)
          this.atBlockStart = false
        }
        if (noEsc && node.isText) {
          const code = this.markString(inner!, true, parent, index) + node.text + this.markString(inner!, false, parent, index + 1)
          this.asDelimiter(() => this.text(code, false))
        } else if (node.isText) this.render(node, parent, index)
        else this.asDelimiter(() => this.render(node!, parent, index))
        if (node.isText && node.nodeSize > 0) this.atBlockStart = false
      }
    }
    parent.forEach((node, _, i) => progress(node, i))
    progress(null, parent.childCount)
    this.atBlockStart = false
    this.dollarAhead = false
    this.settleEmphasis(blockStart)
    this.emphasis = outerEmphasis
  }

  /** The inline Markdown of a block on its own (a table cell), hard breaks as "<br>". */
  inlineToString(node: PMNode): string {
    const sub = new WriterState(this.specs)
    sub.inTable = true
    sub.renderInline(node)
    return sub.out
  }

  isMarkAhead(parent: PMNode, index: number, marks: readonly Mark[]): boolean {
    for (; ; index++) {
      if (index >= parent.childCount) return false
      const next = parent.child(index)
      if (next.type.name !== this.options.hardBreakNodeName) {
        return next.marks.length >= marks.length && marks.every((m, i) => m.eq(next.marks[i]))
      }
      index++
    }
  }

  // --- Emphasis delimiters -------------------------------------------------

  /** The last non-empty piece before `at` within this block, or -1. */
  private pieceBefore(at: number, blockStart: number): number {
    for (let i = at - 1; i >= blockStart; i--) if (this.pieces[i]) return i
    return -1
  }

  /** The character before piece `at` within this block (a space at the block's start). */
  private charBefore(at: number, blockStart: number): string {
    for (let i = at - 1; i >= blockStart; i--) if (this.pieces[i]) return lastCodePoint(this.pieces[i])
    return ' '
  }

  /** The character after piece `at`, past a run of the same marker character. */
  private charAfter(at: number, marker: string): string {
    for (let i = at + 1; i < this.pieces.length; i++) {
      const p = this.pieces[i]
      if (!p) continue
      if (this.delimiterPieces.has(i) && p[0] === marker) continue
      return firstCodePoint(p)
    }
    return ' '
  }

  private nextTextPiece(from: number, step: 1 | -1, stopAt: number): number {
    for (let i = from; step > 0 ? i < stopAt : i > stopAt; i += step) {
      if (!this.pieces[i]) continue
      return this.delimiterPieces.has(i) ? -1 : i
    }
    return -1
  }

  private canOpen(at: number, blockStart: number, marker: string): boolean {
    const last = this.charBefore(at, blockStart)
    const next = this.charAfter(at, marker)
    return !isSpace(next) && (!isPunct(next) || isSpace(last) || isPunct(last))
  }

  private canClose(at: number, blockStart: number, marker: string): boolean {
    const last = this.charBefore(at, blockStart)
    const next = this.charAfter(at, marker)
    return !isSpace(last) && (!isPunct(last) || isSpace(next) || isPunct(next))
  }

  /**
   * Moves each delimiter pair of the block just written inward, a character at a
   * time, until CommonMark accepts the opening (closing) run as such; a pair with
   * nothing left between them is dropped. Moved characters go into the empty
   * pieces kept on either side of every delimiter.
   */
  private settleEmphasis(blockStart: number): void {
    const closers = new Set(this.emphasis.filter((e) => e.close >= 0).map((e) => e.close))
    for (const e of this.emphasis) {
      if (e.close < 0) continue
      const marker = e.delim[0]
      const before = this.pieceBefore(e.open, blockStart)
      if (e.htmlForm && closers.has(before) && this.pieces[before].endsWith(marker)) {
        // Opened where another run of its character closes: both would read as one run.
        ;[this.pieces[e.open], this.pieces[e.close]] = e.htmlForm
        continue
      }
      while (!this.canOpen(e.open, blockStart, marker)) {
        const from = this.nextTextPiece(e.open + 1, 1, e.close)
        if (from < 0) break
        const c = firstCodePoint(this.pieces[from])
        this.pieces[from] = this.pieces[from].slice(c.length)
        this.pieces[e.open - 1] += c
      }
      while (!this.canClose(e.close, blockStart, marker)) {
        const from = this.nextTextPiece(e.close - 1, -1, e.open)
        if (from < 0) break
        const c = lastCodePoint(this.pieces[from])
        this.pieces[from] = this.pieces[from].slice(0, -c.length)
        this.pieces[e.close + 1] = c + this.pieces[e.close + 1]
      }
      if (this.nextTextPiece(e.open + 1, 1, e.close) < 0 && !this.hasTextBetween(e.open, e.close)) {
        this.pieces[e.open] = ''
        this.pieces[e.close] = ''
      } else if (e.htmlForm && !(this.canOpen(e.open, blockStart, marker) && this.canClose(e.close, blockStart, marker))) {
        // Next to another mark's delimiter or an inline node no move helps.
        ;[this.pieces[e.open], this.pieces[e.close]] = e.htmlForm
      }
    }
    for (let i = this.pieces.length - 1; i >= 0 && i >= blockStart; i--) {
      if (this.pieces[i]) {
        this.tail = (this.pieces[i - 1] ?? '').slice(-1) + this.pieces[i]
        this.tail = this.tail.slice(-2)
        break
      }
    }
  }

  private hasTextBetween(open: number, close: number): boolean {
    for (let i = open + 1; i < close; i++) if (this.pieces[i]) return true
    return false
  }

  // --- Lists and text ------------------------------------------------------

  renderList(node: PMNode, delim: string, firstDelim: (index: number) => string): void {
    // Adjacent lists differ in their marker or delimiter already.
    if (this.closed && this.closed.type === node.type) this.flushClose(2)
    else if (this.inTightList) this.flushClose(1)
    const isTight = node.attrs.tight ?? this.options.tightLists
    const prevTight = this.inTightList
    this.inTightList = isTight
    node.forEach((child, _, i) => {
      if (i && isTight) this.flushClose(1)
      this.wrapBlock(delim, firstDelim(i), node, () => this.render(child, node, i))
    })
    this.inTightList = prevTight
  }

  esc(text: string, startOfLine = false, more = false): string {
    return escapeText(text, startOfLine, more, this.dollarAhead)
  }

  repeat(text: string, n: number): string {
    return text.repeat(Math.max(0, n))
  }
}

const SPACE_RUN = /[ \u00a0]{2,}/g

/** Two or more spaces are written as one space and no-break spaces, so they read back as typed. */
export function spaceRuns(text: string): string {
  return text.replace(SPACE_RUN, (run) => ' ' + '\u00a0'.repeat(run.length - 1))
}

const ENTITY = /&(?=[a-zA-Z][a-zA-Z0-9]*;|#[0-9]+;|#[xX][0-9a-fA-F]+;)/g
/** An "&" that the text after this run could turn into an entity. */
const OPEN_ENTITY = /&(?=(?:[a-zA-Z][a-zA-Z0-9]*|#[0-9]*|#[xX][0-9a-fA-F]*)?$)/

/** A "$" that is not the text's: of inline maths, code, or an address or other attribute. */
function hasOwnDollar(node: PMNode): boolean {
  if (node.type.name === 'inlineMath') return true
  if (node.marks.some((m) => JSON.stringify(m.attrs).includes('$'))) return true
  if (node.isText) return node.marks.some((m) => m.type.name === 'code') && node.text!.includes('$')
  return JSON.stringify(node.attrs).includes('$')
}

/**
 * For each child of a block whose text has a "$": whether a "$" other than the
 * text's stands in it or after it on its line (before the next hard break); else null.
 */
function dollarsAhead(parent: PMNode, hardBreak: string): boolean[] | null {
  let text = false
  parent.forEach((child) => (text ||= child.isText && child.text!.includes('$')))
  if (!text) return null
  const ahead: boolean[] = new Array(parent.childCount)
  let seen = false
  for (let i = parent.childCount - 1; i >= 0; i--) {
    const child = parent.child(i)
    if (child.type.name === hardBreak) seen = false
    else seen ||= hasOwnDollar(child)
    ahead[i] = seen
  }
  return ahead
}

/**
 * Whether the "$" at `at` could close inline maths or, at a line's start, open
 * block maths. The reader's `inlineMathAt` pairs an opening "$" with the first
 * "$" after it, so maths needs a closing one: with every such "$" of the text
 * escaped, only a "$" of other content can close, and where one follows
 * (`dollarAhead`) a "$" that could open is escaped as well. Past the run's ends
 * the neighbours are unknown: a "$" there counts as either.
 */
function dollarMayDelimitMaths(text: string, at: number, startOfLine: boolean, dollarAhead: boolean): boolean {
  const after = text[at + 1]
  if (startOfLine && at === 0 && (after === undefined || after === '$')) return true
  if (dollarAhead && (after === undefined || !/\s/.test(after))) return true
  const before = at > 0 ? text[at - 1] : startOfLine ? ' ' : 'x'
  return !/\s/.test(before) && !/[0-9]/.test(after ?? '')
}

/**
 * Escapes a plain text run so that it reads back as the same text; with
 * `more`, inline content follows the run, so an "&" open at its end is escaped too.
 */
export function escapeText(text: string, startOfLine = false, more = false, dollarAhead = false): string {
  const alnum = /[\p{L}\p{N}]/u
  let out = text
    // Underscores stay only inside a word, where they cannot be emphasis.
    .replace(/_+/g, (run: string, i: number, all: string) =>
      alnum.test(all[i - 1] ?? '') && alnum.test(all[i + run.length] ?? '') ? run : run.replace(/_/g, '\\_'),
    )
    .replace(ENTITY, '&amp;')
  if (more) out = out.replace(OPEN_ENTITY, '&amp;')
  out = out
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/[`*\\~[\]]/g, (m: string, i: number, all: string) => (m === '\\' && all[i + 1] === '_' ? m : '\\' + m))
    .replace(/=(?==[^ =])/g, '\\=')
    .replace(/\$/g, (m: string, i: number, all: string) => (dollarMayDelimitMaths(all, i, startOfLine, dollarAhead) ? '\\$' : m))
  if (startOfLine) {
    out = out
      .replace(/^(\+(?= |$)|[-*>])/, '\\$&')
      .replace(/^(#{1,6})(?= |$)/, '\\$1')
      .replace(/^(\d+)([.)])(?= |$)/, '$1\\$2')
      .replace(/^=+$/, '\\$&')
  }
  return out
}

/** The Markdown of a document or fragment of an editor's schema. */
export function serializeMarkdown(content: PMNode | Fragment): string {
  const schema = content instanceof PMNode ? content.type.schema : (content.firstChild?.type.schema ?? null)
  if (!schema) return ''
  const state = new WriterState(specsOf(schema))
  state.renderContent(content)
  return finishMarkdown(state.out)
}

const MEDIA_REF = String.raw`(?:!\[[^\]\n]*\]\(ml:(?:img|file)\/[^)\s]+(?:\s+"[^"\n]*")?\)(?:\{[^}\n]*\})?|\[[^\]\n|]*\|[^\]\n|]*\|[^\]\n]*\]\(ml:file\/[^)\s]+\))`
const MEDIA_GAP = new RegExp(`(${MEDIA_REF})\\n{3,}(?=${MEDIA_REF})`, 'g')

/** Three or more newlines between adjacent media references become one blank line. */
export function shrinkMediaGaps(text: string): string {
  return text.includes('ml:') ? text.replace(MEDIA_GAP, '$1\n\n') : text
}

const EMPTY_TASK_MARK = /^([ \t]*[-*+] \[[ xX]\] )\u200b$/gm

/** The clean-ups after writing: the empty task line's marker (not in code) and media gaps. */
export function finishMarkdown(text: string): string {
  return shrinkMediaGaps(outsideFences(text, (t) => t.replace(EMPTY_TASK_MARK, '$1')))
}
