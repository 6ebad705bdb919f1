// Editing a formula's source in place: a field over the formula (a text area for
// block maths); Enter without Shift or leaving commits, Escape cancels, and an
// empty source deletes the formula.
import type { Editor } from '@tiptap/core'
import type { NodeViewRendererProps } from '@tiptap/core'
import type { NodeView } from '@tiptap/pm/view'
import i18next from 'i18next'

export function openMathSource(editor: Editor, getPos: () => number | undefined, anchor: HTMLElement, block: boolean): void {
  const pos = getPos()
  const node = typeof pos === 'number' ? editor.state.doc.nodeAt(pos) : null
  if (!editor.isEditable || !node || typeof pos !== 'number') return
  const field = document.createElement(block ? 'textarea' : 'input') as HTMLInputElement | HTMLTextAreaElement
  field.className = 'ml-math-source'
  field.value = node.attrs.latex
  field.setAttribute('aria-label', i18next.t('editor:math.sourceLabel'))
  if (field instanceof HTMLTextAreaElement) field.rows = Math.max(1, node.attrs.latex.split('\n').length)
  const rect = anchor.getBoundingClientRect()
  Object.assign(field.style, { position: 'fixed', left: `${rect.left}px`, top: `${rect.bottom + 4}px`, minWidth: `${Math.max(160, rect.width)}px`, zIndex: '40' })
  let done = false
  const finish = (commit: boolean) => {
    if (done) return
    done = true
    field.remove()
    const at = getPos()
    const current = typeof at === 'number' ? editor.state.doc.nodeAt(at) : null
    if (!commit || !current || typeof at !== 'number') return void editor.commands.focus()
    const latex = field.value
    const tr = editor.state.tr
    if (!latex.trim()) tr.delete(at, at + current.nodeSize)
    else if (latex !== current.attrs.latex) tr.setNodeAttribute(at, 'latex', latex)
    editor.view.dispatch(tr)
    editor.commands.focus()
  }
  field.addEventListener('keydown', (e) => {
    const key = e as KeyboardEvent
    if (key.key === 'Enter' && !key.shiftKey && !key.isComposing) {
      e.preventDefault()
      finish(true)
    } else if (key.key === 'Escape') {
      e.preventDefault()
      e.stopPropagation()
      finish(false)
    }
  })
  field.addEventListener('blur', () => finish(true))
  document.body.append(field)
  field.focus()
  field.select()
}

/** Wraps the library's formula view so that a click opens the source. */
export function withSourceEditing(
  parent: (props: NodeViewRendererProps) => NodeView,
  editor: Editor,
  block: boolean,
): (props: NodeViewRendererProps) => NodeView {
  return (props) => {
    const view = parent(props)
    const dom = view.dom as HTMLElement
    dom.addEventListener('click', (e) => {
      e.preventDefault()
      openMathSource(editor, props.getPos as () => number | undefined, dom, block)
    })
    return view
  }
}
