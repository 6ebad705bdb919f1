// Footnotes on screen: references numbered by first use (then those inside the
// definitions reached), definitions showing their number with a way back or,
// when unused, a remove button; clicks and keys move between the two.
import type { Editor } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { Plugin, PluginKey, TextSelection, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet, type EditorView, type NodeView } from '@tiptap/pm/view'
import i18next from 'i18next'
import { definitionPos, ensureDefinition, footnoteOrder, footnotesSection } from './footnoteSection'
import { FLASH_MS } from './scrollToNode'

export interface FootnoteNumbers {
  /** Label → number, in order of first use. */
  numbers: Map<string, number>
  /** Labels that have a definition. */
  defined: Set<string>
  decorations: DecorationSet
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
  const { numbers, refs, defs } = footnoteOrder(doc)
  const decorations: Decoration[] = refs.map((r) =>
    Decoration.node(r.pos, r.pos + 1, {}, { number: numbers.get(r.label), missing: !defs.has(r.label) }),
  )
  for (const [label, def] of defs) {
    decorations.push(Decoration.node(def.pos, def.pos + def.node.nodeSize, {}, { number: numbers.get(label) ?? null }))
  }
  const made = { numbers, defined: new Set(defs.keys()), decorations: DecorationSet.create(doc, decorations) }
  numbered.set(doc, made)
  return made
}

/** Whether a change could renumber: it touched a reference or the section. */
function touchesFootnotes(tr: Transaction, before: PMNode): boolean {
  let touched = false
  const after = tr.doc
  const sectionStart = (doc: PMNode) => footnotesSection(doc)?.pos ?? doc.content.size
  tr.mapping.maps.forEach((map, i) => {
    map.forEach((oldFrom, oldTo, newFrom, newTo) => {
      if (touched) return
      const docBefore = i === 0 ? before : tr.docs[i]
      const docAfter = tr.docs[i + 1] ?? after
      if (oldTo >= sectionStart(docBefore) || newTo >= sectionStart(docAfter)) touched = true
      const has = (doc: PMNode, from: number, to: number) => {
        let found = false
        doc.nodesBetween(from, Math.min(to, doc.content.size), (n) => {
          if (n.type.name === 'footnoteReference') found = true
          return !found
        })
        return found
      }
      if (!touched && (has(docBefore, oldFrom, oldTo) || has(docAfter, newFrom, newTo))) touched = true
    })
  })
  return touched
}

export function footnoteNumbersPlugin(): Plugin<FootnoteNumbers> {
  return new Plugin<FootnoteNumbers>({
    key: footnoteNumbersKey,
    state: {
      init: (_, { doc }) => numberFootnotes(doc),
      apply: (tr, value, oldState) => {
        if (!tr.docChanged) return value
        if (touchesFootnotes(tr, oldState.doc)) return numberFootnotes(tr.doc)
        return { ...value, decorations: value.decorations.map(tr.mapping, tr.doc) }
      },
    },
    props: { decorations: (state) => footnoteNumbersKey.getState(state)!.decorations },
    view: (view) => ({ destroy: referenceListeners(view.dom) }),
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

const t = (key: string) => i18next.t(key)

type Decorations = readonly Decoration[]
interface Look {
  number?: number | null
  missing?: boolean
}

/**
 * What a view shows: its number decoration's, else, drawn before the plugin joined the view,
 * the same numbering read from the document (made once for all of them).
 */
function lookOf(view: EditorView, label: string, decorations: Decorations, reference: boolean): Look {
  const deco = decorations.find((d) => 'number' in d.spec)
  if (deco) return deco.spec as Look
  const { numbers, defined } = numberFootnotes(view.state.doc)
  return reference ? { number: numbers.get(label), missing: !defined.has(label) } : { number: numbers.get(label) ?? null }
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

export function referenceView(node: PMNode, view: EditorView, editor: Editor, getPos: () => number | undefined, decorations: Decorations): NodeView {
  // Attributes set as such, and the editor's own `contenteditable` ahead of it: thousands of references open at once.
  const dom = document.createElement('sup')
  dom.setAttribute('class', 'footnote-ref')
  dom.setAttribute('data-type', 'footnoteReference')
  dom.setAttribute('title', '')
  dom.setAttribute('contenteditable', 'false')
  let current = node
  // What is drawn (a new element is not missing), so an update that changes nothing writes nothing.
  let label: string | undefined
  let text: string | undefined
  let missing = false
  const show = (n: PMNode, decos: Decorations) => {
    current = n
    const look = lookOf(view, n.attrs.label, decos, true)
    const nextText = String(look.number ?? n.attrs.label)
    if (label !== n.attrs.label) dom.setAttribute('data-label', (label = n.attrs.label))
    if (text !== nextText) dom.textContent = text = nextText
    if (missing !== !!look.missing) {
      missing = !missing
      dom.classList.toggle('is-missing', missing)
      dom.title = missing ? t('editor:footnote.missing') : ''
    }
  }
  show(node, decorations)
  references.set(dom, { editor, getPos, label: () => current.attrs.label })
  return {
    dom,
    update: (n, decos) => {
      if (n.type !== node.type) return false
      show(n, decos)
      return true
    },
    destroy: () => leaveReference(dom, current.attrs.label),
  }
}

export function definitionView(node: PMNode, view: EditorView, editor: Editor, getPos: () => number | undefined, decorations: Decorations): NodeView {
  const dom = document.createElement('div')
  const number = document.createElement('span')
  const content = document.createElement('div')
  const action = document.createElement('button')
  dom.className = 'footnote'
  dom.dataset.type = 'footnote'
  number.className = 'footnote-number'
  number.contentEditable = 'false'
  content.className = 'footnote-content'
  action.type = 'button'
  action.contentEditable = 'false'
  action.addEventListener('mousedown', (e) => e.preventDefault())
  let current = node
  let used = false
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
  const show = (n: PMNode, decos: Decorations) => {
    current = n
    const { number: num } = lookOf(view, n.attrs.label, decos, false)
    used = num != null
    dom.dataset.label = n.attrs.label
    number.textContent = `${num ?? n.attrs.label}.`
    const empty = n.textContent.trim() === ''
    action.hidden = !used && empty
    action.className = used ? 'footnote-back' : 'footnote-remove'
    action.textContent = used ? '\u21a9\ufe0e' : '\u00d7'
    action.setAttribute('aria-label', t(used ? 'editor:footnote.back' : 'editor:footnote.remove'))
    action.title = t(used ? 'editor:footnote.back' : 'editor:footnote.remove')
    dom.classList.toggle('is-unused', !used)
    dom.title = used ? '' : t('editor:footnote.unused')
  }
  dom.append(number, content, action)
  show(node, decorations)
  const chrome = (target: globalThis.Node) => number.contains(target) || action.contains(target)
  return {
    dom,
    contentDOM: content,
    update: (n, decos) => {
      if (n.type !== node.type) return false
      show(n, decos)
      return true
    },
    stopEvent: (e) => chrome(e.target as globalThis.Node),
    ignoreMutation: (m) => chrome(m.target as globalThis.Node),
  }
}
