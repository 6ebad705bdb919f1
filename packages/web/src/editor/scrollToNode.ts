// Scrolls to a node that may still be laid out (pictures load, code highlights):
// again on every frame until its top has stayed put for a few frames, then it flashes.
import type { Editor } from '@tiptap/core'
import { mountedView } from './mountedView'

const STEADY_FRAMES = 5
const MAX_MS = 1200
export const FLASH_MS = 1700

export function scrollNodeIntoPlace(editor: Editor, pos: number, block: ScrollLogicalPosition): void {
  const started = performance.now()
  let lastTop: number | null = null
  let steady = 0
  const step = () => {
    const el = mountedView(editor)?.nodeDOM(pos) as HTMLElement | null | undefined
    if (!el) return
    el.scrollIntoView({ block })
    const top = el.getBoundingClientRect().top
    steady = lastTop != null && Math.abs(top - lastTop) <= 1 ? steady + 1 : 0
    lastTop = top
    if (steady >= STEADY_FRAMES || performance.now() - started > MAX_MS) {
      el.classList.add('ml-flash')
      setTimeout(() => el.classList.remove('ml-flash'), FLASH_MS)
      return
    }
    requestAnimationFrame(step)
  }
  requestAnimationFrame(step)
}
