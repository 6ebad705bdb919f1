// Opening links by clicking them in the body. With "marrowleaf.linkModifier"
// on, a plain click on a device with hover only places the caret and Ctrl
// (Cmd on Apple systems) opens; a local opener (the Markdown folder view) may
// take a link first; otherwise the system browser opens it.
import { Extension, type Editor } from '@tiptap/core'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { isTouchOnly } from '@/lib/inputProbes'
import { openExternal } from '@/lib/openExternal'
import { isDesktop } from '@/native/bridge'

export const LINK_MODIFIER_KEY = 'marrowleaf.linkModifier'

export type LocalLinkOpener = (href: string) => boolean

const localOpeners = new WeakMap<Editor, LocalLinkOpener>()

/** A function that may open a link itself (true when it did); null removes it. */
export function setLocalLinkOpener(editor: Editor, opener: LocalLinkOpener | null): void {
  if (opener) localOpeners.set(editor, opener)
  else localOpeners.delete(editor)
}

export function linkModifierOn(): boolean {
  try {
    return localStorage.getItem(LINK_MODIFIER_KEY) === '1'
  } catch {
    return false
  }
}

/** Opens a link through the local opener, else outside the application (the body menu's "Open link"). */
export function openLink(editor: Editor, href: string): void {
  if (localOpeners.get(editor)?.(href)) return
  void openExternal(href)
}

export const LinkOpening = Extension.create({
  name: 'linkOpening',
  addProseMirrorPlugins() {
    const editor = this.editor
    return [
      new Plugin({
        key: new PluginKey('linkOpening'),
        props: {
          handleClick: (view, _pos, event) => {
            if (event.button !== 0) return false
            const anchor = (event.target as HTMLElement | null)?.closest?.('a[href]') as HTMLAnchorElement | null
            if (!anchor || !view.dom.contains(anchor)) return false
            const href = anchor.getAttribute('href') ?? ''
            const modifier = event.ctrlKey || event.metaKey
            const hover = !isTouchOnly()
            if (linkModifierOn() && hover && !modifier) {
              // Only the caret moves; a read-only body swallows the click.
              if (!view.editable) event.preventDefault()
              return !view.editable
            }
            if (localOpeners.get(editor)?.(href)) {
              event.preventDefault()
              return true
            }
            if (!isDesktop() || (view.editable && hover)) {
              event.preventDefault()
              void openExternal(href)
              return true
            }
            // Read-only bodies in the desktop application leave the click to the page.
            return false
          },
        },
      }),
    ]
  },
})
