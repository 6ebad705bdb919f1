// Editing aids of the body: the text put on the clipboard, pasted text in the
// paragraph model of the device, typed arrows and comparison signs, Markdown
// links typed in place, sorting selected lines, and "Copy as".
import { Extension, InputRule, type Editor } from '@tiptap/core'
import { DOMSerializer, Fragment, Slice, type Node as PMNode, type Schema } from '@tiptap/pm/model'
import { Plugin, PluginKey, TextSelection, type EditorState } from '@tiptap/pm/state'
import i18next from 'i18next'
import { lineSpacing } from '@/looks/theme'
import './editingAids.css'
import { linkSelectionAtOnce } from './LinkSheet'
import { separateParagraphs } from './pasteStyles'
import { isUrlLike, markdownCopyText, normalizeAddress, pastedMarkdown, pastedNodes, pastedParagraphs, plainCopyText, type Spacing } from './clipboard'

export const COPY_FORMAT_KEY = 'marrowleaf.copyFormat'
/** Raised on the body by the insert-link shortcut when the link dialog should open. */
export const INSERT_LINK_EVENT = 'ml:insert-link'
export const PASTE_FORMAT_KEY = 'marrowleaf.pasteFormat'

function pref(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export const copyFormat = (): 'markdown' | 'plain' => (pref(COPY_FORMAT_KEY) === 'plain' ? 'plain' : 'markdown')
export const pasteFormat = (): 'formatted' | 'plain' => (pref(PASTE_FORMAT_KEY) === 'plain' ? 'plain' : 'formatted')

/** The selection (or the whole document) as plain text or Markdown. */
export function copyText(editor: Editor, form: 'plain' | 'markdown', spacing: Spacing = lineSpacing()): string {
  const { state } = editor
  const slice = state.selection.empty ? state.doc.slice(0, state.doc.content.size) : state.selection.content()
  return form === 'plain' ? plainCopyText(slice.content, spacing) : markdownCopyText(slice, state.schema, spacing)
}

/** "Copy as plain text" and "Copy as Markdown": whatever the copy format says. */
export async function copyAs(editor: Editor, form: 'plain' | 'markdown'): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(copyText(editor, form))
    return true
  } catch {
    return false
  }
}

// ---------------------------------------------------------------------------
// Inline code copied by a click

/** A click on inline code copies it in a read-only body, or with the modifier key held. */
export function copyInlineCode(editable: boolean, event: MouseEvent): boolean {
  if (event.button !== 0) return false
  const code = (event.target as HTMLElement | null)?.closest?.('code')
  if (!code || code.closest('pre')) return false
  if (editable && !(event.ctrlKey || event.metaKey)) return false
  event.preventDefault()
  const text = code.textContent ?? ''
  void navigator.clipboard?.writeText(text).then(() => {
    const bubble = document.createElement('div')
    bubble.className = 'ml-copied-bubble'
    bubble.setAttribute('role', 'status')
    bubble.textContent = i18next.t('editor:codeBlock.copied')
    bubble.style.left = `${event.clientX}px`
    bubble.style.top = `${event.clientY - 28}px`
    document.body.append(bubble)
    setTimeout(() => bubble.remove(), 1200)
  }, () => {})
  return true
}

// ---------------------------------------------------------------------------
// Typed symbols

export const TYPED_SYMBOLS: Record<string, string> = { '->': '\u2192', '<-': '\u2190', '=>': '\u21d2', '!=': '\u2260', '>=': '\u2265', '<=': '\u2264' }

/** Whether typing a pair at the end of `before` (the block's text before it) may become its symbol. */
export function symbolAllowed(before: string): boolean {
  if ((before.match(/`/g)?.length ?? 0) % 2 === 1) return false
  return !/https?:\/\/\S*$/i.test(before)
}

function symbolRules(enabled: () => boolean): InputRule[] {
  return Object.entries(TYPED_SYMBOLS).map(
    ([pair, symbol]) =>
      new InputRule({
        find: new RegExp(`${pair.replace(/[-[\]{}()*+?.,\\^$|#]/g, '\\$&')}$`),
        handler: ({ state, range }) => {
          if (!enabled()) return null
          const $from = state.doc.resolve(range.from)
          if ($from.parent.type.spec.code || $from.marks().some((m) => m.type.name === 'link' || m.type.name === 'code')) return null
          const before = $from.parent.textBetween(0, $from.parentOffset, '\ufffc', '\ufffc')
          if (!symbolAllowed(before)) return null
          state.tr.insertText(symbol, range.from, range.to)
        },
      }),
  )
}

// ---------------------------------------------------------------------------
// Markdown links typed in place

const TYPED_LINK = /(?:^|[^![])\[([^[\]]+)\]\(([^\s()]+)\)$/

/** The stored address of a typed Markdown link, or null when it stays text. */
export function typedLinkAddress(address: string): string | null {
  if (/^(https?:\/\/|mailto:|tel:)/i.test(address)) return normalizeAddress(address)
  if (/^[a-z][a-z0-9+.-]*:/i.test(address)) return null
  return isUrlLike(address) ? normalizeAddress(address) : null
}

function linkRule(): InputRule {
  return new InputRule({
    find: TYPED_LINK,
    handler: ({ state, range, match }) => {
      const href = typedLinkAddress(match[2])
      const link = state.schema.marks.link
      if (!href || !link) return null
      const whole = match[0]
      const start = range.from + (whole.startsWith('[') ? 0 : 1)
      const text = match[1]
      state.tr.replaceWith(start, range.to, state.schema.text(text, [link.create({ href })]))
      state.tr.removeStoredMark(link)
    },
  })
}

// ---------------------------------------------------------------------------
// Link text that follows its address

const TRAILING_PUNCTUATION = /[.,;:!?]+$/

/**
 * After a typed character that is not white space, next to or inside a link
 * whose text reads as an address: the link grows over the character and its
 * address becomes the new text, while that still reads as an address.
 */
export function followLinkText(state: EditorState, typedAt: number): import('@tiptap/pm/state').Transaction | null {
  const link = state.schema.marks.link
  if (!link || typedAt < 1) return null
  const $pos = state.doc.resolve(typedAt)
  const typed = state.doc.textBetween(typedAt, typedAt + 1)
  if (!typed || /\s/.test(typed)) return null
  // The link is on the character before the typed one (or on the typed one itself).
  const around = [typedAt - 1, typedAt].map((p) => state.doc.resolve(p).marks().find((m) => m.type === link) ?? (state.doc.nodeAt(p)?.marks.find((m) => m.type === link)))
  const mark = around[0] ?? around[1]
  if (!mark) return null
  const start = $pos.start()
  let from = typedAt
  let to = typedAt + 1
  const inLink = (p: number) => !!state.doc.nodeAt(p)?.marks.some((m) => m.eq(mark))
  while (from - 1 >= start && inLink(from - 1)) from--
  while (to < $pos.end() && inLink(to)) to++
  const text = state.doc.textBetween(from, to)
  const before = text.slice(0, typedAt - from) + text.slice(typedAt - from + 1)
  if (!isUrlLike(before.replace(TRAILING_PUNCTUATION, '')) || !isUrlLike(text.replace(TRAILING_PUNCTUATION, ''))) return null
  const href = normalizeAddress(text.replace(TRAILING_PUNCTUATION, ''))
  if (href === mark.attrs.href && inLink(typedAt)) return null
  return state.tr.removeMark(from, to, link).addMark(from, to, link.create({ ...mark.attrs, href }))
}

/**
 * After one character removed from a link whose address its text was: the
 * address follows the shorter text, while that still reads as an address, so a
 * character typed into such a link and removed again leaves it as it was.
 */
export function followLinkDeletion(before: EditorState, state: EditorState, removedAt: number): import('@tiptap/pm/state').Transaction | null {
  const link = state.schema.marks.link
  const mark = link && before.doc.nodeAt(removedAt)?.marks.find((m) => m.type === link)
  if (!mark) return null
  const $old = before.doc.resolve(removedAt)
  let from = removedAt
  let to = removedAt + 1
  const inOld = (p: number) => !!before.doc.nodeAt(p)?.marks.some((m) => m.eq(mark))
  while (from - 1 >= $old.start() && inOld(from - 1)) from--
  while (to < $old.end() && inOld(to)) to++
  const oldText = before.doc.textBetween(from, to).replace(TRAILING_PUNCTUATION, '')
  const text = (before.doc.textBetween(from, removedAt) + before.doc.textBetween(removedAt + 1, to)).replace(TRAILING_PUNCTUATION, '')
  if (normalizeAddress(oldText) !== mark.attrs.href || !isUrlLike(text)) return null
  const href = normalizeAddress(text)
  return href === mark.attrs.href ? null : state.tr.removeMark(from, to - 1, link).addMark(from, to - 1, link.create({ ...mark.attrs, href }))
}

// ---------------------------------------------------------------------------
// Sorting selected lines

export interface SortPlan {
  from: number
  to: number
  blocks: PMNode[]
  descending: boolean
}

const SORTABLE = new Set(['paragraph', 'listItem', 'taskItem'])

function firstLine(node: PMNode): string {
  const block = node.isTextblock ? node : node.firstChild
  if (!block) return ''
  let text = ''
  block.forEach((c) => {
    if (c.isText) text += c.text
    else if (c.type.name === 'hardBreak') text += '\n'
    else text += c.attrs.label || c.attrs.target || c.attrs.latex || c.textContent
  })
  return text.split('\n')[0].trim()
}

/** The blocks a "Sort lines" would reorder, sorted, or null when nothing would be offered. */
export function sortLinesPlan(state: EditorState, language: string, sinkChecked = false): SortPlan | null {
  const { $from, $to, empty } = state.selection
  if (empty) return null
  const depth = $from.sharedDepth($to.pos)
  const parent = $from.node(depth)
  if (parent.isTextblock || parent.type.name === 'tableRow') return null
  let first = $from.index(depth)
  // A selection ending after the last child points one past it.
  let last = Math.min($to.index(depth), parent.childCount - 1)
  const start = $from.start(depth)
  const posOf = (i: number) => {
    let p = start
    for (let k = 0; k < i; k++) p += parent.child(k).nodeSize
    return p
  }
  const selectedBlank = (i: number) => {
    const from = Math.max(posOf(i), $from.pos)
    const to = Math.min(posOf(i) + parent.child(i).nodeSize, $to.pos)
    return !state.doc.textBetween(from, to, '\n', '\ufffc').trim()
  }
  while (first < last && selectedBlank(first)) first++
  while (last > first && selectedBlank(last)) last--
  if (last - first < 1) return null
  const blocks: PMNode[] = []
  for (let i = first; i <= last; i++) blocks.push(parent.child(i))
  const type = blocks[0].type.name
  if (!SORTABLE.has(type) || blocks.some((b) => b.type.name !== type)) return null
  const collator = new Intl.Collator(language, { sensitivity: 'base', numeric: true })
  const keyed = blocks.map((node, i) => ({ node, i, key: firstLine(node), checked: type === 'taskItem' && sinkChecked && !!node.attrs.checked }))
  const compare = (a: (typeof keyed)[number], b: (typeof keyed)[number], sign: number) =>
    Number(a.checked) - Number(b.checked) || (a.key ? 0 : 1) - (b.key ? 0 : 1) || sign * collator.compare(a.key, b.key) || a.i - b.i
  const ascending = [...keyed].sort((a, b) => compare(a, b, 1))
  const isAscending = ascending.every((k, i) => k.i === i)
  const descending = isAscending
  const sorted = descending ? [...keyed].sort((a, b) => compare(a, b, -1)) : ascending
  if (sorted.every((k, i) => k.i === i)) return null
  return { from: posOf(first), to: posOf(last + 1), blocks: sorted.map((k) => k.node), descending }
}

/** Applies a sort plan and selects the sorted blocks. */
export function sortLines(editor: Editor, plan: SortPlan): void {
  const tr = editor.state.tr.replaceWith(plan.from, plan.to, plan.blocks)
  const end = plan.from + plan.blocks.reduce((a, b) => a + b.nodeSize, 0)
  tr.setSelection(TextSelection.between(tr.doc.resolve(plan.from + 1), tr.doc.resolve(end - 1)))
  editor.view.dispatch(tr)
}

// ---------------------------------------------------------------------------

export interface EditingAidsOptions {
  /** The editor's typed-symbols input. */
  typedSymbols: () => boolean
  spacing: () => Spacing
}

const isTopLevel = (state: EditorState) => state.selection.$from.depth <= 1

const attributesOf = (el: Element) => JSON.stringify(Array.from(el.attributes, (a) => [a.name, a.value]))
const isLineParagraph = (node: ChildNode | null): node is HTMLElement =>
  !!node && node.nodeName === 'P' && !(node as HTMLElement).querySelector('br')

/**
 * Line mode: runs of single-line paragraphs with the same attributes become one paragraph
 * marked "data-ml-lines", its lines apart at breaks marked "data-ml-line" (an empty last
 * line ends in a break marked "data-ml-end"), so other applications keep them together.
 */
function joinLines(out: DocumentFragment | HTMLElement): void {
  for (let first = out.firstChild; first; first = first.nextSibling) {
    if (!isLineParagraph(first)) continue
    const run: HTMLElement[] = [first]
    for (let next = first.nextSibling; isLineParagraph(next) && attributesOf(next) === attributesOf(first); next = next.nextSibling) run.push(next)
    if (run.length < 2) continue
    const doc = first.ownerDocument
    const emptyLast = !run[run.length - 1].firstChild
    const joined = first.cloneNode(false) as HTMLElement
    joined.setAttribute('data-ml-lines', '')
    run.forEach((p, i) => {
      if (i > 0) {
        const br = doc.createElement('br')
        br.setAttribute('data-ml-line', '')
        joined.append(br)
      }
      joined.append(...Array.from(p.childNodes))
    })
    if (emptyLast) {
      const end = doc.createElement('br')
      end.setAttribute('data-ml-end', '')
      joined.append(end)
    }
    first.replaceWith(joined)
    run.slice(1).forEach((p) => p.remove())
    first = joined
  }
}

/**
 * The HTML flavour of a copy: every top-level element marked as this editor's
 * own, runs of lines joined in line mode, paragraphs given the spacing's margins,
 * empty paragraphs a line break, and a paragraph holding line breaks and text
 * written as a div marked "data-ml-p".
 */
export function copySerializer(schema: Schema, spacing: () => Spacing): Pick<DOMSerializer, 'serializeFragment'> {
  const base = DOMSerializer.fromSchema(schema)
  return {
    serializeFragment: (fragment, options, target) => {
      const out = base.serializeFragment(fragment, options, target)
      const gap = spacing() === 'normal' ? '0.75em' : '0'
      if (spacing() !== 'normal') joinLines(out)
      for (const el of Array.from(out.childNodes)) {
        if (el.nodeType !== 1) continue
        let element = el as HTMLElement
        if (element.tagName === 'P' && !element.hasAttribute('data-ml-lines') && element.querySelector('br') && element.textContent) {
          const div = element.ownerDocument.createElement('div')
          for (const a of Array.from(element.attributes)) div.setAttribute(a.name, a.value)
          div.setAttribute('data-ml-p', '')
          div.append(...Array.from(element.childNodes))
          element.replaceWith(div)
          element = div
        }
        element.setAttribute('data-ml-copy', '')
        if (element.tagName === 'P' || element.hasAttribute('data-ml-p')) {
          element.style.marginTop = gap
          element.style.marginBottom = gap
          if (!element.firstChild) element.append((element.ownerDocument ?? document).createElement('br'))
        }
      }
      return out
    },
  }
}

/** Top-level paragraphs made only of hard breaks become that many empty paragraphs; only no-break spaces, empty. */
export function cleanPastedBlocks(slice: Slice): Slice {
  let changed = false
  const blocks: PMNode[] = []
  slice.content.forEach((node) => {
    if (node.type.name !== 'paragraph' || node.childCount === 0) return void blocks.push(node)
    let breaks = 0
    let spaces = true
    node.forEach((c) => {
      if (c.type.name === 'hardBreak') breaks++
      else spaces &&= c.isText && /^\u00a0+$/.test(c.text!)
    })
    if (breaks === node.childCount) {
      changed = true
      for (let i = 0; i < breaks; i++) blocks.push(node.type.create())
    } else if (spaces && breaks === 0) {
      changed = true
      blocks.push(node.type.create())
    } else blocks.push(node)
  })
  return changed ? new Slice(Fragment.fromArray(blocks), slice.openStart, slice.openEnd) : slice
}

export const EditingAids = Extension.create<EditingAidsOptions>({
  name: 'editingAids',
  // Ahead of the Markdown bridge, whose copy writes every block as Markdown.
  priority: 150,
  addOptions() {
    return { typedSymbols: () => false, spacing: () => lineSpacing() }
  },
  addInputRules() {
    return [...symbolRules(() => this.options.typedSymbols()), linkRule()]
  },
  addKeyboardShortcuts() {
    // A lone address becomes a link at once; otherwise the format bar opens its link dialog.
    return {
      'Mod-Shift-k': ({ editor }) => {
        if (!editor.isEditable) return false
        if (!linkSelectionAtOnce(editor)) editor.view.dom.dispatchEvent(new CustomEvent(INSERT_LINK_EVENT, { bubbles: true }))
        return true
      },
    }
  },
  addProseMirrorPlugins() {
    const spacing = () => this.options.spacing()
    // The plain-text flavour of the paste under way, for the HTML flavour's blank lines.
    let pastedPlain = ''
    return [
      new Plugin({
        key: new PluginKey('editingAids'),
        appendTransaction: (trs, old, state) => {
          const typing = trs.length === 1 && trs[0].docChanged && trs[0].getMeta('uiEvent') !== 'paste' && state.selection.empty
          if (!typing || trs[0].steps.length !== 1) return null
          const step = trs[0].steps[0].toJSON() as { stepType?: string; from?: number; to?: number; slice?: { content?: { text?: string }[] } }
          const inserted = step.slice?.content?.[0]?.text
          if (step.stepType !== 'replace') return null
          if (!step.slice && step.to === step.from! + 1) return followLinkDeletion(old, state, step.from!)
          if (step.from !== step.to || inserted?.length !== 1) return null
          return followLinkText(state, step.from!)
        },
        props: {
          handleClick: (view, _pos, event) => copyInlineCode(view.editable, event),
          clipboardSerializer: copySerializer(this.editor.schema, spacing) as DOMSerializer,
          clipboardTextSerializer: (slice, view) =>
            copyFormat() === 'plain' ? plainCopyText(slice.content, spacing()) : markdownCopyText(slice, view.state.schema, spacing()),
          transformPastedText: (text, plain, view) => (plain ? text : pastedMarkdown(text, spacing(), isTopLevel(view.state))),
          transformPasted: (slice, view) => (view.dragging ? slice : cleanPastedBlocks(slice)),
          transformPastedHTML: (html, view) => {
            const plain = pastedPlain
            pastedPlain = ''
            return spacing() !== 'normal' && isTopLevel(view.state) && !view.dragging ? separateParagraphs(html, plain) : html
          },
          handleDOMEvents: {
            paste: (_view, event) => {
              pastedPlain = event.clipboardData?.getData('text/plain') ?? ''
              return false
            },
          },
          handlePaste: (view, event) => {
            const data = event.clipboardData
            if (!data || pasteFormat() !== 'plain' || view.state.selection.$from.parent.type.spec.code) return false
            const text = data.getData('text/plain')
            const html = data.getData('text/html')
            if (!text || html.includes('data-ml-copy') || [...data.files].some((f) => !f.type.startsWith('image/'))) return false
            const { state } = view
            const marks = state.selection.$from.marks()
            const nodes = pastedNodes(state.schema, pastedParagraphs(text, spacing()), marks)
            view.dispatch(state.tr.replaceSelection(new Slice(Fragment.fromArray(nodes), 1, 1)).scrollIntoView())
            return true
          },
        },
      }),
    ]
  },
})
