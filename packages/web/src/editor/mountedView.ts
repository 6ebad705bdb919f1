// The editor's view only while it is there. Tiptap throws on reading a view that is not mounted
// yet or already destroyed, and the pane's effects and frames can run on either side of that: a
// note switched or the editor remounted while a busy machine had not run them yet.
import type { Editor } from '@tiptap/core'
import type { EditorView } from '@tiptap/pm/view'

export function mountedView(editor: Editor | null | undefined): EditorView | null {
  if (!editor || editor.isDestroyed) return null
  try {
    const view = editor.view
    // The stand-in view of an unmounted editor throws on `dom`.
    return view.dom ? view : null
  } catch {
    return null
  }
}

/**
 * Runs `attach` on the editor's element as soon as its view is mounted (at once if it is), and
 * again after each remount; the returned function detaches it and stops listening.
 */
export function whenMounted(editor: Editor | null | undefined, attach: (dom: HTMLElement) => (() => void) | void): () => void {
  if (!editor) return () => {}
  let detach: (() => void) | void = undefined
  const run = () => {
    detach?.()
    detach = undefined
    const view = mountedView(editor)
    if (view) detach = attach(view.dom)
  }
  const undo = () => {
    detach?.()
    detach = undefined
  }
  editor.on('mount', run)
  editor.on('unmount', undo)
  run()
  return () => {
    editor.off('mount', run)
    editor.off('unmount', undo)
    undo()
  }
}
