// "+ Add a line" between two top-level blocks where the caret cannot go by
// clicking (next to a table, a code block, a rule …): a dashed line across the
// body with a label that inserts an empty paragraph there.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, NodeSelection, TextSelection } from '@tiptap/pm/state'
import type { EditorView } from '@tiptap/pm/view'
import i18next from 'i18next'
import './editingAids.css'

const MIN_GAP = 16
const RULE_GRAB = 4
const TEXT_BLOCKS = new Set(['paragraph', 'heading'])

export interface Gap {
  /** Document position between the two blocks. */
  pos: number
  top: number
  bottom: number
}

/** The gap after top-level block `index` when it offers a line: not between two text blocks, not next to the footnotes. */
function gapAfter(view: EditorView, index: number): Gap | null {
  const doc = view.state.doc
  if (index < 0 || index + 1 >= doc.childCount) return null
  const a = doc.child(index)
  const b = doc.child(index + 1)
  if ((TEXT_BLOCKS.has(a.type.name) && TEXT_BLOCKS.has(b.type.name)) || a.type.name === 'footnotes' || b.type.name === 'footnotes') return null
  let pos = 0
  for (let i = 0; i <= index; i++) pos += doc.child(i).nodeSize
  const above = (view.nodeDOM(pos - a.nodeSize) as HTMLElement | null)?.getBoundingClientRect?.()
  const below = (view.nodeDOM(pos) as HTMLElement | null)?.getBoundingClientRect?.()
  if (!above || !below) return null
  const middle = (above.bottom + below.top) / 2
  const half = Math.max(MIN_GAP, below.top - above.bottom) / 2
  return { pos, top: middle - half, bottom: middle + half }
}

/** The gap under the pointer: only the blocks next to the one nearest the pointer are measured. */
export function gapAt(view: EditorView, x: number, y: number): Gap | null {
  const found = view.posAtCoords({ left: x, top: y })
  if (!found) return null
  const index = view.state.doc.resolve(Math.min(found.pos, view.state.doc.content.size)).index(0)
  for (const i of [index - 1, index]) {
    const gap = gapAfter(view, i)
    if (gap && y >= gap.top && y <= gap.bottom) return gap
  }
  return null
}

class AddLineHint {
  private el: HTMLDivElement | null = null
  private gap: Gap | null = null

  constructor(private view: EditorView) {}

  show(gap: Gap): void {
    this.gap = gap
    if (!this.el) {
      this.el = document.createElement('div')
      this.el.className = 'ml-add-line'
      const button = document.createElement('button')
      button.type = 'button'
      button.textContent = `+ ${i18next.t('editor:addLine.add')}`
      button.addEventListener('mousedown', (e) => {
        e.preventDefault()
        this.insert()
      })
      this.el.append(button)
      document.body.append(this.el)
    }
    const body = this.view.dom.getBoundingClientRect()
    this.el.style.left = `${body.left}px`
    this.el.style.width = `${body.width}px`
    this.el.style.top = `${(gap.top + gap.bottom) / 2}px`
  }

  private insert(): void {
    const gap = this.gap
    if (!gap) return
    const { state } = this.view
    const tr = state.tr.insert(gap.pos, state.schema.nodes.paragraph.create())
    tr.setSelection(TextSelection.create(tr.doc, gap.pos + 1))
    this.hide()
    this.view.dispatch(tr.scrollIntoView())
    this.view.focus()
  }

  hide(): void {
    this.el?.remove()
    this.el = null
    this.gap = null
  }
}

export const AddLine = Extension.create({
  name: 'addLine',
  addProseMirrorPlugins() {
    let hint: AddLineHint | null = null
    return [
      new Plugin({
        key: new PluginKey('addLine'),
        view: (view) => {
          hint = new AddLineHint(view)
          const hide = () => hint?.hide()
          window.addEventListener('scroll', hide, true)
          return {
            update: (_v, prev) => {
              if (_v.state.doc !== prev.doc) hide()
            },
            destroy: () => {
              window.removeEventListener('scroll', hide, true)
              hide()
            },
          }
        },
        props: {
          handleDOMEvents: {
            mousemove: (view, event) => {
              if (!view.editable || (event.target as HTMLElement).closest?.('.ml-add-line')) return false
              const gap = gapAt(view, event.clientX, event.clientY)
              if (gap) hint?.show(gap)
              else hint?.hide()
              return false
            },
            mouseleave: (_view, event) => {
              if (!(event.relatedTarget as HTMLElement | null)?.closest?.('.ml-add-line')) hint?.hide()
              return false
            },
            mousedown: (view, event) => {
              if (event.button !== 0 || !view.editable) return false
              // A click within 4 px of a rule selects it.
              const rule = (event.target as HTMLElement).closest?.('hr') ?? null
              let target: HTMLElement | null = rule
              if (!target)
                for (const hr of view.dom.querySelectorAll(':scope > hr')) {
                  const r = hr.getBoundingClientRect()
                  if (event.clientY >= r.top - RULE_GRAB && event.clientY <= r.bottom + RULE_GRAB) target = hr as HTMLElement
                }
              if (!target) return false
              const pos = view.posAtDOM(target, 0)
              const node = view.state.doc.nodeAt(pos)
              if (node?.type.name !== 'horizontalRule') return false
              event.preventDefault()
              view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, pos)))
              view.focus()
              return true
            },
          },
        },
      }),
    ]
  },
})
