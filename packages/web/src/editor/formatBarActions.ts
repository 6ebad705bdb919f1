// What each format-bar item does to the editor, and when it shows as active.
// Actions run on pointer down, so they must not move the focus themselves.
import type { Editor } from '@tiptap/core'
import { TextSelection } from '@tiptap/pm/state'
import { insertNow, TAB_SPACES } from './bodyKeys'
import { copyAs } from './editingAids'
import { freshLabel } from './footnotes'
import { ensureDefinition } from './footnoteSection'

export interface BarActionContext {
  onCustomize?: () => void
  onMarkdownView?: () => void
  onCopyAs?: (form: 'plain' | 'markdown') => void
  onLink?: () => void
  onImage?: () => void
  onAttach?: () => void
  onFromFiles?: () => void
  onAudio?: () => void
}

export interface BarAction {
  run(editor: Editor, ctx: BarActionContext): void
  active?(editor: Editor): boolean
}

/** An IME composition in progress is ended first, so the action sees the composed text. */
export function endComposition(editor: Editor): void {
  const view = editor.view
  if (!view.composing) return
  ;(view.dom as HTMLElement).blur()
  view.focus()
}

const chain = (editor: Editor) => editor.chain().focus(undefined, { scrollIntoView: false })

function inList(editor: Editor): boolean {
  return editor.isActive('bulletList') || editor.isActive('orderedList') || editor.isActive('taskList')
}

function listItemType(editor: Editor): string {
  return editor.isActive('taskList') ? 'taskItem' : 'listItem'
}

function formula(editor: Editor, block: boolean): void {
  const { from, to, empty } = editor.state.selection
  const latex = empty ? 'x^2' : editor.state.doc.textBetween(from, to, ' ')
  const c = chain(editor)
  if (!empty) c.deleteSelection()
  if (block) c.insertBlockMath({ latex }).run()
  else c.insertInlineMath({ latex }).run()
}

function addFootnote(editor: Editor): void {
  const taken = new Set<string>()
  editor.state.doc.descendants((node) => {
    if (node.type.name === 'footnoteReference' || node.type.name === 'footnote') taken.add(String(node.attrs.label))
  })
  const label = freshLabel(taken)
  editor.view.focus()
  const { state } = editor
  const tr = state.tr.replaceSelectionWith(state.schema.nodes.footnoteReference.create({ label }), false)
  const caret = tr.selection.from
  const inside = ensureDefinition(tr, label)
  tr.setSelection(TextSelection.near(tr.doc.resolve(inside ?? caret)))
  editor.view.dispatch(tr.scrollIntoView())
}

export const BAR_ACTIONS: Record<string, BarAction> = {
  bold: { run: (e) => chain(e).toggleBold().run(), active: (e) => e.isActive('bold') },
  italic: { run: (e) => chain(e).toggleItalic().run(), active: (e) => e.isActive('italic') },
  underline: { run: (e) => chain(e).toggleUnderline().run(), active: (e) => e.isActive('underline') },
  strike: { run: (e) => chain(e).toggleStrike().run(), active: (e) => e.isActive('strike') },
  tasks: { run: (e) => chain(e).toggleTaskList().run(), active: (e) => e.isActive('taskList') },
  link: { run: (_, ctx) => ctx.onLink?.(), active: (e) => e.isActive('link') },
  notelink: { run: (e) => chain(e).insertContent('[[').run() },
  table: { run: (e) => chain(e).insertTable({ rows: 2, cols: 2, withHeaderRow: true }).run(), active: (e) => e.isActive('table') },
  hr: { run: (e) => chain(e).setHorizontalRule().run() },
  bullets: { run: (e) => chain(e).toggleBulletList().run(), active: (e) => e.isActive('bulletList') },
  numbered: { run: (e) => chain(e).toggleOrderedList().run(), active: (e) => e.isActive('orderedList') },
  indent: {
    run: (e) => {
      if (inList(e)) chain(e).sinkListItem(listItemType(e)).run()
      else chain(e).insertContent(TAB_SPACES).run()
    },
  },
  outdent: {
    run: (e) => {
      if (inList(e)) {
        chain(e).liftListItem(listItemType(e)).run()
        return
      }
      const { $from, empty } = e.state.selection
      if (!empty || !$from.parent.isTextblock) return
      const before = $from.parent.textBetween(0, $from.parentOffset)
      const spaces = /( {1,4})$/.exec(before)?.[1].length ?? (before.startsWith(TAB_SPACES) ? 4 : 0)
      if (spaces) e.view.dispatch(e.state.tr.delete($from.pos - spaces, $from.pos))
    },
  },
  date: { run: (e) => void insertNow(e, false) },
  dateTime: { run: (e) => void insertNow(e, true) },
  quote: { run: (e) => chain(e).toggleBlockquote().run(), active: (e) => e.isActive('blockquote') },
  codeblock: { run: (e) => chain(e).toggleCodeBlock().run(), active: (e) => e.isActive('codeBlock') && !e.isActive('codeBlock', { language: 'copy' }) },
  copybox: { run: (e) => chain(e).toggleCodeBlock({ language: 'copy' }).run(), active: (e) => e.isActive('codeBlock', { language: 'copy' }) },
  kanban: { run: (e) => chain(e).insertKanban().run() },
  inlinecode: { run: (e) => chain(e).toggleCode().run(), active: (e) => e.isActive('code') },
  math: { run: (e) => formula(e, false) },
  blockmath: { run: (e) => formula(e, true) },
  superscript: { run: (e) => chain(e).toggleSuperscript().run(), active: (e) => e.isActive('superscript') },
  subscript: { run: (e) => chain(e).toggleSubscript().run(), active: (e) => e.isActive('subscript') },
  spoiler: { run: (e) => chain(e).toggleSpoiler().run(), active: (e) => e.isActive('spoiler') },
  footnote: { run: (e) => addFootnote(e) },
  copyAsPlain: { run: (e, ctx) => (ctx.onCopyAs ? ctx.onCopyAs('plain') : void copyAs(e, 'plain')) },
  copyAsMarkdown: { run: (e, ctx) => (ctx.onCopyAs ? ctx.onCopyAs('markdown') : void copyAs(e, 'markdown')) },
  customize: { run: (_, ctx) => ctx.onCustomize?.() },
  markdownView: { run: (_, ctx) => ctx.onMarkdownView?.() },
  image: { run: (_, ctx) => ctx.onImage?.() },
  attach: { run: (_, ctx) => ctx.onAttach?.() },
  fromFiles: { run: (_, ctx) => ctx.onFromFiles?.() },
  audio: { run: (_, ctx) => ctx.onAudio?.() },
}
