// Handlers the live editor registers for shortcut actions, so the palette (and
// anything else that names an action) can run them on the editor in focus.
import type { ShortcutAction } from '@/lib/shortcutMatch'

type Handler = () => void

export const editorHandles = new Map<ShortcutAction, Handler>()

/** Registers a handler; the returned function removes it, if it is still the registered one. */
export function registerEditorHandle(action: ShortcutAction, handler: Handler): () => void {
  editorHandles.set(action, handler)
  return () => {
    if (editorHandles.get(action) === handler) editorHandles.delete(action)
  }
}
