// Footnotes on screen: references numbered by first use (then those inside the
// definitions reached), definitions showing their number with a way back or,
// when unused, a remove button; clicks and keys move between the two.
import type { Editor } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { Plugin, PluginKey, TextSelection, type Transaction } from '@tiptap/pm/state'
import { AttrStep } from '@tiptap/pm/transform'
import type { EditorView, NodeView } from '@tiptap/pm/view'
import i18next from 'i18next'
import { definitionPos, ensureDefinition, footnoteOrder, footnotesSection } from './footnoteSection'
import { FLASH_MS } from './scrollToNode'

export interface FootnoteNumbers {
  /** Label → number, in order of first use. */
  numbers: Map<string, number>
  /** Labels that have a definition. */
  defined: Set<string>
}

export const footnoteNumbersKey = new PluginKey<FootnoteNumbers>('footnoteNumbers')

const numbered = new WeakMap<PMNode, FootnoteNumbers>()

/**
 * Numbers by first use in the text, then through the definitions reached. Made once per
 * document: the plugin's state and the views drawn before the plugin joined share it.
 */
export function numberFootnotes(doc: PMNode): FootnoteNumbers {
  const known = numbered.get(doc)
  if (known) return known
  const { numbers, defs } = footnoteOrder(doc)
  const made = { numbers, defined: new Set(defs.keys()) }
  numbered.set(doc, made)
  return made
}

function sameNumbering(a: FootnoteNumbers, b: FootnoteNumbers): boolean {
  if (a === b) return true
  if (a.numbers.size !== b.numbers.size || a.defined.size !== b.defined.size) return false
  for (const [label, n] of a.numbers) if (b.numbers.get(label) !== n) return false
  for (const label of a.defined) if (!b.defined.has(label)) return false
  return true
}

/** The numbering a view draws: the plugin's, else (drawn before the plugin joined) the document's own. */
function numberingOf(view: EditorView): FootnoteNumbers {
  return footnoteNumbersKey.getState(view.state) ?? numberFootnotes(view.state.doc)
}

/**
 * The footnote views of each editor, redrawn together when the numbering changes. No
 * decoration per reference or definition: tens of thousands of them in one parent cost
 * ProseMirror time quadratic in their count when it draws the document.
 */
interface Drawn {
  show(): void
}

const footnoteViews = new WeakMap<EditorView, Set<Drawn>>()

function drawnIn(view: EditorView, drawn: Drawn): () => void {
  let views = footnoteViews.get(view)
  if (!views) footnoteViews.set(view, (views = new Set()))
  views.add(drawn)
  return () => views.delete(drawn)
}

/**
 * Whether a change in this range can change the numbering: it holds a reference, or it is in
 * the section and not inside one definition's content (a definition came, went or moved).
 */
function touchesRange(doc: PMNode, from: number, to: number): boolean {
  to = Math.min(to, doc.content.size)
  let found = false
  if (to > from) {
    doc.nodesBetween(from, to, (n) => {
      if (n.type.name === 'footnoteReference') found = true
      return !found
    })
  }
  if (found) return true
  const section = footnotesSection(doc)
  if (to < (section?.pos ?? doc.content.size)) return false
  const $from = doc.resolve(from)
  const $to = doc.resolve(to)
  // Section, then definition: a range inside one definition has both ends at depth 2 or deeper in it.
  return !(section && $from.depth >= 2 && $to.depth >= 2 && $from.node(1) === section.node && $from.before(2) === $to.before(2))
}

/** Whether a change could renumber: it touched a reference, a definition's place or a label. */
function touchesFootnotes(tr: Transaction, before: PMNode): boolean {
  for (let i = 0; i < tr.steps.length; i++) {
    const step = tr.steps[i]
    const docBefore = tr.docs[i] ?? before
    const docAfter = tr.docs[i + 1] ?? tr.doc
    // A changed attribute maps no range: a label changed when it was a reference's or a definition's.
    if (step instanceof AttrStep) {
      const name = docBefore.nodeAt(step.pos)?.type.name
      if (name === 'footnoteReference' || name === 'footnote') return true
      continue
    }
    let touched = false
    step.getMap().forEach((oldFrom, oldTo, newFrom, newTo) => {
      touched ||= touchesRange(docBefore, oldFrom, oldTo) || touchesRange(docAfter, newFrom, newTo)
    })
    if (touched) return true
  }
  return false
}

/**
 * Renumbers only when a change could move a number, and the views redraw only when some
 * number, or the set of defined labels, did change: typing in a long note looks at no footnote.
 */
export function footnoteNumbersPlugin(): Plugin<FootnoteNumbers> {
  return new Plugin<FootnoteNumbers>({
    key: footnoteNumbersKey,
    state: {
      init: (_, { doc }) => numberFootnotes(doc),
      apply: (tr, value, oldState) => {
        if (!tr.docChanged || !touchesFootnotes(tr, oldState.doc)) return value
        const next = numberFootnotes(tr.doc)
        return sameNumbering(value, next) ? value : next
      },
    },
    view: (view) => ({
      update: (v, prev) => {
        const now = numberingOf(v)
        if (now === (footnoteNumbersKey.getState(prev) ?? numberFootnotes(prev.doc))) return
        for (const drawn of footnoteViews.get(v) ?? []) drawn.show()
      },
      destroy: referenceListeners(view.dom),
    }),
  })
}

function flash(el: Element | null): void {
  if (!el) return
  el.classList.add('ml-flash')
  setTimeout(() => el.classList.remove('ml-flash'), FLASH_MS)
}

/** Where each jump to a definition came from, so Escape can go back there. */
const cameFrom = new WeakMap<Editor, number>()

/** Puts the caret into a label's definition (made when missing) and flashes it. */
export function jumpToDefinition(editor: Editor, label: string, fromRef?: number): void {
  if (fromRef != null) cameFrom.set(editor, fromRef)
  let inside = 0
  editor.commands.command(({ tr }) => {
    inside = ensureDefinition(tr, label)
    tr.setSelection(TextSelection.near(tr.doc.resolve(inside))).scrollIntoView()
    return true
  })
  editor.view.focus()
  flash((editor.view.domAtPos(inside).node as HTMLElement).parentElement?.closest('.footnote') ?? null)
}

/** Back to the reference a definition was reached from, else its label's first reference. */
export function backToReference(editor: Editor, label: string): void {
  const from = cameFrom.get(editor)
  let pos: number | null = from != null && editor.state.doc.nodeAt(from)?.attrs.label === label ? from : null
  if (pos == null) {
    editor.state.doc.descendants((n, p) => {
      if (pos == null && n.type.name === 'footnoteReference' && n.attrs.label === label) pos = p
      return pos == null && n.type.name !== 'footnotes'
    })
  }
  if (pos == null) return
  editor.chain().setTextSelection(pos + 1).scrollIntoView().run()
  editor.view.focus()
  flash(editor.view.nodeDOM(pos) as Element | null)
}

/** The editor's texts, read once per language: a hostile body draws tens of thousands of definitions. */
const texts = new Map<string, string>()
let textsLanguage: string | undefined
function t(key: string): string {
  if (i18next.language !== textsLanguage) {
    texts.clear()
    textsLanguage = i18next.language
  }
  let text = texts.get(key)
  if (text == null) {
    text = i18next.t(key)
    // Not kept until its translation has loaded.
    if (i18next.exists(key)) texts.set(key, text)
  }
  return text
}

/** A mouse resting this long on a reference shows its definition's text. */
export const HOVER_CARD_MS = 350
const CARD_EDGE = 8

let card: HTMLDivElement | null = null

function hideCard(): void {
  card?.remove()
  card = null
  window.removeEventListener('scroll', hideCard, true)
}

/** The definition's text in a card below the reference (above when there is no room), kept off the window's edges. */
function showCard(ref: HTMLElement, text: string): void {
  hideCard()
  card = document.createElement('div')
  card.className = 'ml-footnote-card'
  card.setAttribute('role', 'tooltip')
  card.textContent = text
  document.body.append(card)
  const at = ref.getBoundingClientRect()
  const { offsetWidth: width, offsetHeight: height } = card
  const below = at.bottom + 4 + height <= window.innerHeight - CARD_EDGE
  card.style.top = `${below ? at.bottom + 4 : Math.max(CARD_EDGE, at.top - 4 - height)}px`
  card.style.left = `${Math.max(CARD_EDGE, Math.min(at.left, window.innerWidth - width - CARD_EDGE))}px`
  window.addEventListener('scroll', hideCard, true)
}

function definitionText(editor: Editor, label: string): string {
  const pos = definitionPos(editor.state.doc, label)
  const def = pos == null ? null : editor.state.doc.nodeAt(pos)
  return def ? def.textBetween(0, def.content.size, '\n', ' ').trim() : ''
}

/** What the shared listeners need of a reference's view. */
interface ReferenceHandle {
  editor: Editor
  getPos: () => number | undefined
  label: () => string
}

/** The views of references by their element: one set of listeners serves them all (tens of thousands in a hostile body). */
const references = new WeakMap<HTMLElement, ReferenceHandle>()

/** The reference drawn at an event's target, with its view. */
function referenceAt(target: EventTarget | null): [HTMLElement, ReferenceHandle] | null {
  const dom = target instanceof Element ? target.closest<HTMLElement>('sup.footnote-ref') : null
  const handle = dom && references.get(dom)
  return handle ? [dom, handle] : null
}

let hover: ReturnType<typeof setTimeout> | undefined
let hovered: HTMLElement | null = null

/** The pointer left a reference, or its view went: no card coming from it, none of its label showing. */
function leaveReference(dom: HTMLElement, label: string): void {
  if (hovered === dom) {
    clearTimeout(hover)
    hovered = null
  }
  if (card?.dataset.label === label) hideCard()
}

/**
 * The references' pointer handling, on the editor's element: a press keeps the selection, a click
 * goes to the definition, a mouse resting on one shows the definition's text. Capturing, so the
 * press is refused before the editor's own handler sees it, as a listener on the reference would.
 */
function referenceListeners(root: HTMLElement): () => void {
  const press = (e: MouseEvent) => void (referenceAt(e.target) && e.preventDefault())
  const click = (e: MouseEvent) => {
    const [, ref] = referenceAt(e.target) ?? []
    const pos = ref?.getPos()
    if (ref && typeof pos === 'number') jumpToDefinition(ref.editor, ref.label(), pos)
  }
  const over = (e: PointerEvent) => {
    const [dom, ref] = referenceAt(e.target) ?? []
    if (!dom || !ref || e.pointerType !== 'mouse' || dom.contains(e.relatedTarget as Node | null)) return
    clearTimeout(hover)
    hovered = dom
    hover = setTimeout(() => {
      hovered = null
      const text = definitionText(ref.editor, ref.label())
      if (!text || !dom.isConnected) return
      showCard(dom, text)
      card!.dataset.label = ref.label()
    }, HOVER_CARD_MS)
  }
  const out = (e: PointerEvent) => {
    const [dom, ref] = referenceAt(e.target) ?? []
    if (dom && ref && !dom.contains(e.relatedTarget as Node | null)) leaveReference(dom, ref.label())
  }
  root.addEventListener('mousedown', press, true)
  root.addEventListener('click', click, true)
  root.addEventListener('pointerover', over, true)
  root.addEventListener('pointerout', out, true)
  return () => {
    root.removeEventListener('mousedown', press, true)
    root.removeEventListener('click', click, true)
    root.removeEventListener('pointerover', over, true)
    root.removeEventListener('pointerout', out, true)
  }
}

/**
 * A reference's view: one object with its methods on the prototype, and only the attributes a
 * reference needs written (a title only when its definition is missing), since a hostile body
 * opens tens of thousands at once.
 */
class ReferenceView implements NodeView, ReferenceHandle {
  readonly dom: HTMLElement
  private drawnLabel = ''
  private drawnText = ''
  private missing = false

  constructor(
    private node: PMNode,
    private readonly view: EditorView,
    readonly editor: Editor,
    readonly getPos: () => number | undefined,
  ) {
    // The editor's own `contenteditable` set ahead of it, as an attribute (no property setter's work).
    const dom = (this.dom = document.createElement('sup'))
    dom.className = 'footnote-ref'
    dom.setAttribute('data-type', 'footnoteReference')
    dom.setAttribute('contenteditable', 'false')
    this.show(node)
    references.set(dom, this)
    drawnIn(view, this)
  }

  label(): string {
    return this.node.attrs.label
  }

  /** Writes only what changed: a renumbering redraws every reference. */
  show(n: PMNode = this.node): void {
    this.node = n
    const { numbers, defined } = numberingOf(this.view)
    const label: string = n.attrs.label
    const text = String(numbers.get(label) ?? label)
    const missing = !defined.has(label)
    if (this.drawnLabel !== label) this.dom.setAttribute('data-label', (this.drawnLabel = label))
    if (this.drawnText !== text) this.dom.textContent = this.drawnText = text
    if (this.missing !== missing) {
      this.missing = missing
      this.dom.classList.toggle('is-missing', missing)
      if (missing) this.dom.title = t('editor:footnote.missing')
      else this.dom.removeAttribute('title')
    }
  }

  update(n: PMNode): boolean {
    if (n.type !== this.node.type) return false
    this.show(n)
    return true
  }

  destroy(): void {
    footnoteViews.get(this.view)?.delete(this)
    leaveReference(this.dom, this.label())
  }
}

export function referenceView(node: PMNode, view: EditorView, editor: Editor, getPos: () => number | undefined): NodeView {
  return new ReferenceView(node, view, editor, getPos)
}

/** From this many definitions, each draws its number and button only when near the view. */
export const LAZY_DEFINITIONS = 200

/** The observers that tell each editor's definitions they came near the view. */
const nearView = new WeakMap<EditorView, IntersectionObserver>()
const onNearView = new WeakMap<Element, () => void>()

/** Runs `draw` once `dom` comes within a screen of the view; at once where the browser cannot tell. */
function whenNearView(view: EditorView, dom: HTMLElement, draw: () => void): () => void {
  if (typeof IntersectionObserver !== 'function') {
    draw()
    return () => {}
  }
  let observer = nearView.get(view)
  if (!observer) {
    const made = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue
          made.unobserve(e.target)
          onNearView.get(e.target)?.()
          onNearView.delete(e.target)
        }
      },
      { rootMargin: '100% 0px' },
    )
    nearView.set(view, (observer = made))
  }
  onNearView.set(dom, draw)
  observer.observe(dom)
  return () => {
    observer.unobserve(dom)
    onNearView.delete(dom)
  }
}

export function definitionView(node: PMNode, view: EditorView, editor: Editor, getPos: () => number | undefined): NodeView {
  const dom = document.createElement('div')
  const content = document.createElement('div')
  dom.className = 'footnote'
  dom.setAttribute('data-type', 'footnote')
  content.className = 'footnote-content'
  dom.append(content)
  let current = node
  let used: boolean | undefined
  let drawnLabel: string | undefined
  let drawnUsed: boolean | undefined
  // The number and the button, once drawn.
  let chrome: { number: HTMLSpanElement; action: HTMLButtonElement; text?: string; hidden?: boolean; used?: boolean } | null = null
  const numberOf = (n: PMNode) => numberingOf(view).numbers.get(n.attrs.label) ?? null
  const drawChrome = () => {
    if (chrome) return
    const number = document.createElement('span')
    const action = document.createElement('button')
    number.className = 'footnote-number'
    number.contentEditable = 'false'
    action.type = 'button'
    action.contentEditable = 'false'
    action.addEventListener('mousedown', (e) => e.preventDefault())
    action.addEventListener('click', () => {
      const pos = getPos()
      if (used) return backToReference(editor, current.attrs.label)
      if (typeof pos !== 'number') return
      editor.commands.command(({ tr }) => {
        const notes = tr.doc.lastChild!
        if (notes.childCount === 1) tr.delete(tr.doc.content.size - notes.nodeSize, tr.doc.content.size)
        else tr.delete(pos, pos + current.nodeSize)
        return true
      })
    })
    dom.insertBefore(number, content)
    dom.append(action)
    chrome = { number, action }
    showChrome(current, numberOf(current))
  }
  const showChrome = (n: PMNode, num: number | null) => {
    if (!chrome) return
    const text = `${num ?? n.attrs.label}.`
    if (chrome.text !== text) chrome.number.textContent = chrome.text = text
    const hidden = num == null && n.textContent.trim() === ''
    if (chrome.hidden !== hidden) chrome.action.hidden = chrome.hidden = hidden
    if (chrome.used === used) return
    chrome.used = used
    const { action } = chrome
    action.className = used ? 'footnote-back' : 'footnote-remove'
    action.textContent = used ? '\u21a9\ufe0e' : '\u00d7'
    action.setAttribute('aria-label', t(used ? 'editor:footnote.back' : 'editor:footnote.remove'))
    action.title = t(used ? 'editor:footnote.back' : 'editor:footnote.remove')
  }
  // Only what changed is written: a renumbering redraws every definition.
  const show = (n: PMNode) => {
    current = n
    const num = numberOf(n)
    used = num != null
    if (drawnLabel !== n.attrs.label) dom.setAttribute('data-label', (drawnLabel = n.attrs.label))
    if (drawnUsed !== used) {
      drawnUsed = used
      dom.classList.toggle('is-unused', !used)
      dom.title = used ? '' : t('editor:footnote.unused')
    }
    showChrome(n, num)
  }
  show(node)
  const forget = drawnIn(view, { show: () => show(current) })
  // A long section lays out only the definitions near the view; their chrome is drawn as they come.
  const section = view.state.doc.lastChild
  const unwatch = section?.type.name === 'footnotes' && section.childCount >= LAZY_DEFINITIONS ? whenNearView(view, dom, drawChrome) : (drawChrome(), () => {})
  const isChrome = (target: globalThis.Node) => !!chrome && (chrome.number.contains(target) || chrome.action.contains(target))
  return {
    dom,
    contentDOM: content,
    update: (n) => {
      if (n.type !== node.type) return false
      show(n)
      return true
    },
    destroy: () => {
      forget()
      unwatch()
    },
    stopEvent: (e) => isChrome(e.target as globalThis.Node),
    ignoreMutation: (m) => isChrome(m.target as globalThis.Node) || (m.type === 'childList' && m.target === dom),
  }
}
