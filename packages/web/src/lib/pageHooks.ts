// Small page-wide hooks installed by the boot: the mobile shells' back action,
// dropped files, and the status-bar tap.

type BackHandler = () => boolean
let backHandler: BackHandler | null = null

declare global {
  interface Window {
    /** Called by mobile shells for their back action; answers whether the page handled it. */
    mlHandleBack?: () => boolean
  }
}

/** The handler that mobile shells call for their back action. */
export function setBackHandler(handler: BackHandler | null): void {
  backHandler = handler
}

export function installBackHook(): void {
  window.mlHandleBack = () => {
    try {
      return backHandler?.() ?? false
    } catch {
      return false
    }
  }
}

const carriesFiles = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].includes('Files')

/**
 * A file dropped where no screen takes it would replace the page: refuse it.
 * Runs in the bubbling phase on the window, after every drop area had its turn.
 */
export function refuseStrayFileDrops(): void {
  window.addEventListener('dragover', (e) => {
    if (e.defaultPrevented || !carriesFiles(e)) return
    e.preventDefault()
    e.dataTransfer!.dropEffect = 'none'
  })
  window.addEventListener('drop', (e) => {
    if (e.defaultPrevented || !carriesFiles(e)) return
    e.preventDefault()
  })
}

/** The nearest ancestor that scrolls vertically, else the document's scrolling element. */
export function scrollParent(element: Element | null): Element {
  for (let el = element; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el)
    if ((overflowY === 'auto' || overflowY === 'scroll') && el.scrollHeight > el.clientHeight) return el
  }
  return document.scrollingElement ?? document.documentElement
}

export const STATUS_BAR_TAP_EVENT = 'ml-status-bar-tap'

export function installStatusBarTap(): void {
  window.addEventListener(STATUS_BAR_TAP_EVENT, () => {
    const middle = document.elementFromPoint(window.innerWidth / 2, window.innerHeight / 2)
    scrollParent(middle).scrollTo({ top: 0, behavior: 'smooth' })
  })
}

