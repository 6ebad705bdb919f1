// Keys of the body: the application's own actions from SHORTCUTS (task list,
// callout, date and time), and Tab, which after tables, boards and lists have
// had their turn inserts four spaces in a paragraph or code block (Shift-Tab
// takes up to four back) and never moves the focus out of the body.
import { type Editor, Extension } from '@tiptap/core'
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state'
import { formatDate } from '@/i18n/intlFormat'
import { isShortcut } from '@/lib/shortcutMatch'

export const TAB_SPACES = '    '

/** "[!" in the current empty paragraph, or in a new paragraph after the current block; it opens the callout picker. */
export function insertCalloutMarker(editor: Editor): boolean {
  const { state } = editor
  const { $from } = state.selection
  const tr = state.tr
  if ($from.parent.type.name === 'paragraph' && $from.parent.content.size === 0) tr.insertText('[!')
  else {
    const after = $from.depth > 0 ? $from.after(1) : $from.pos
    tr.insert(after, state.schema.nodes.paragraph.create(null, state.schema.text('[!')))
    tr.setSelection(TextSelection.create(tr.doc, after + 3))
  }
  editor.view.dispatch(tr.scrollIntoView())
  return true
}

/** Types the current date, or date and time, in the user's format. */
export function insertNow(editor: Editor, withTime: boolean): boolean {
  return editor.chain().focus().insertContent(formatDate(new Date(), withTime ? 'dateTime' : 'date')).run()
}

export const BodyKeys = Extension.create({
  name: 'bodyKeys',
  priority: 20,
  addProseMirrorPlugins() {
    const editor = this.editor
    return [
      new Plugin({
        key: new PluginKey('bodyKeys'),
        props: {
          handleKeyDown: (_view, event) => {
            if (!editor.isEditable) return false
            let done = false
            if (isShortcut(event, 'taskList', true)) done = editor.chain().focus().toggleTaskList().run() || true
            else if (isShortcut(event, 'insertCallout', true)) done = insertCalloutMarker(editor)
            else if (isShortcut(event, 'insertDateTime', true)) done = insertNow(editor, true)
            else if (isShortcut(event, 'insertDate', true)) done = insertNow(editor, false)
            if (done) event.preventDefault()
            return done
          },
        },
      }),
    ]
  },
  addKeyboardShortcuts() {
    return {
      Tab: ({ editor }) => {
        const { $from } = editor.state.selection
        if ($from.parent.isTextblock) editor.view.dispatch(editor.state.tr.insertText(TAB_SPACES).scrollIntoView())
        return true
      },
      'Shift-Tab': ({ editor }) => {
        const { $from, empty } = editor.state.selection
        if (!empty || !$from.parent.isTextblock) return true
        const before = $from.parent.textBetween(Math.max(0, $from.parentOffset - 4), $from.parentOffset, '\0', '\0')
        const run = /[ \u00a0]*$/.exec(before)![0].length
        if (run) editor.view.dispatch(editor.state.tr.delete($from.pos - run, $from.pos))
        return true
      },
    }
  },
})
