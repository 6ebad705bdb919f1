// The pop-up of the editor's suggestion lists ("[[" note links, the "[!"
// callout picker): rows or cells under the caret (or above it, when asked and
// there is more room there), one of them selected, keys and mouse to pick.
import type { PluginKey } from '@tiptap/pm/state'
import type { EditorView } from '@tiptap/pm/view'
import { type SuggestionKeyDownProps, type SuggestionProps, exitSuggestion } from '@tiptap/suggestion'

const ROOM_BELOW = 420
const MIN_HEIGHT = 120
const EDGE = 12

export interface SuggestionPopupOptions<T> {
  /** The suggestion plugin's key: losing the focus ends the suggestion. */
  pluginKey: PluginKey
  className: string
  label?: string
  testId?: string
  /** The element of one item (the pop-up adds its role, selection and click). */
  render(item: T): HTMLElement
  /** The text shown in place of an empty list. */
  empty?: () => string
  /** Items that can be picked; the others are headers and notes. */
  pickable?: (item: T) => boolean
  /** The index selected when the items change, from the one selected before (-1 at the start). */
  select(items: readonly T[], previous: number): number
  /** The index after an arrow key, or null when the pop-up does not use that key. */
  move(index: number, items: readonly T[], key: string, view: EditorView): number | null
  /** The keys that pick the selected item. */
  pickKeys: readonly string[]
  /** Run by a pick key with nothing selected. */
  pickNothing?: (props: SuggestionProps<T, T>) => void
  /** Above the caret when there is more room there (else always below). */
  flip?: boolean
}

function place(dom: HTMLElement, rect: DOMRect, flip: boolean): void {
  const below = window.innerHeight - rect.bottom - EDGE
  const above = rect.top - EDGE
  const down = !flip || below >= ROOM_BELOW || below > above
  dom.style.maxHeight = flip ? `${Math.max(MIN_HEIGHT, down ? below : above)}px` : ''
  dom.style.top = down ? `${rect.bottom + 4}px` : ''
  dom.style.bottom = down ? '' : `${window.innerHeight - rect.top + 4}px`
  dom.style.left = `${Math.max(EDGE, Math.min(rect.left, window.innerWidth - dom.offsetWidth - 8))}px`
}

/** The `render` of a suggestion plugin. */
export function suggestionPopup<T>(options: SuggestionPopupOptions<T>) {
  const pickable = options.pickable ?? (() => true)
  return () => {
    let dom: HTMLDivElement | null = null
    let items: readonly T[] = []
    let selected = -1
    let current: SuggestionProps<T, T> | null = null
    const pick = (item: T | undefined) => {
      if (!current) return
      if (item !== undefined && pickable(item)) current.command(item)
      else options.pickNothing?.(current)
    }
    const draw = () => {
      if (!dom) return
      if (!items.length && options.empty) {
        const none = document.createElement('div')
        none.className = `${options.className}-none`
        none.textContent = options.empty()
        dom.replaceChildren(none)
        return
      }
      dom.replaceChildren(
        ...items.map((item, i) => {
          const el = options.render(item)
          if (i === selected) el.classList.add('is-selected')
          if (pickable(item)) {
            el.setAttribute('role', 'option')
            el.setAttribute('aria-selected', String(i === selected))
            el.addEventListener('mousedown', (e) => {
              e.preventDefault()
              pick(item)
            })
          }
          return el
        }),
      )
    }
    const update = (props: SuggestionProps<T, T>) => {
      current = props
      items = props.items
      selected = options.select(items, selected)
      draw()
      const rect = props.clientRect?.()
      if (dom && rect) place(dom, rect, !!options.flip)
    }
    let offBlur = () => {}
    const close = () => {
      dom?.remove()
      dom = null
      offBlur()
    }
    return {
      onStart: (props: SuggestionProps<T, T>) => {
        const blur = () => exitSuggestion(props.editor.view, options.pluginKey)
        props.editor.on('blur', blur)
        offBlur = () => void props.editor.off('blur', blur)
        dom = document.createElement('div')
        dom.className = options.className
        dom.setAttribute('role', 'listbox')
        if (options.label) dom.setAttribute('aria-label', options.label)
        if (options.testId) dom.dataset.testid = options.testId
        document.body.append(dom)
        selected = -1
        update(props)
      },
      onUpdate: update,
      onKeyDown: ({ event, view }: SuggestionKeyDownProps) => {
        if (event.key === 'Escape') {
          close()
          return true
        }
        if (options.pickKeys.includes(event.key)) {
          if (items[selected] === undefined && !options.pickNothing) return false
          pick(items[selected])
          return true
        }
        const next = options.move(selected, items, event.key, view)
        if (next == null) return false
        selected = next
        draw()
        return true
      },
      onExit: close,
    }
  }
}
