// Tab in the body: after tables, boards and lists have had their turn, Tab
// inserts four spaces in a paragraph or code block and Shift-Tab takes up to
// four spaces back. Tab never moves the focus out of the body.
import { Extension } from '@tiptap/core'

export const TAB_SPACES = '    '

export const BodyKeys = Extension.create({
  name: 'bodyKeys',
  priority: 20,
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
