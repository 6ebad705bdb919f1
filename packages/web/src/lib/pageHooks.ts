// Small page-wide hooks installed by the boot: the mobile shells' back action,
// dropped files, the status-bar tap, and presses after a drag in WebKitGTK.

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


/** A pointerdown standing for a mouse press that came without one. */
export function pointerDownFor(press: MouseEvent, pointerId: number): PointerEvent {
  return new PointerEvent('pointerdown', {
    bubbles: true, cancelable: true, composed: true, view: press.view,
    pointerId, pointerType: 'mouse', isPrimary: true, width: 1, height: 1, pressure: 0.5,
    button: press.button, buttons: press.buttons, detail: press.detail,
    clientX: press.clientX, clientY: press.clientY, screenX: press.screenX, screenY: press.screenY,
    ctrlKey: press.ctrlKey, shiftKey: press.shiftKey, altKey: press.altKey, metaKey: press.metaKey,
  })
}

/**
 * WebKitGTK ends a drag and drop without the pointerup of the press that began it
 * and then sends the next press as a mousedown alone, so grips, strips and every
 * other pointer handler would miss the first press after each drag. A mouse press
 * that comes without its pointerdown gets one, with the id the pointer moves carry
 * (the grips match their moves by it).
 */
export function restorePressesAfterDrags(trusted: (e: Event) => boolean = (e) => e.isTrusted): void {
  let pressed = false
  let mouseId = 1
  const seen = (e: PointerEvent) => {
    if (!trusted(e)) return
    // A touch's mousedown comes after its pointerup: only a mouse press ends there.
    if (e.type === 'pointerdown') pressed = true
    if (e.pointerType !== 'mouse') return
    mouseId = e.pointerId
    if (e.type === 'pointerup') pressed = false
  }
  for (const type of ['pointerdown', 'pointermove', 'pointerup'] as const) window.addEventListener(type, seen, true)
  window.addEventListener(
    'mousedown',
    (e) => {
      if (!trusted(e)) return
      if (pressed) {
        pressed = false
        return
      }
      e.target?.dispatchEvent(pointerDownFor(e, mouseId))
    },
    true,
  )
}

/**
 * `hidden` when the page is hidden, `leaving` before it unloads (beforeunload and pagehide);
 * answers the removal. Editors keep their pending text through both.
 */
export function onPageLeave(hidden: () => void, leaving: () => void): () => void {
  const onHide = () => {
    if (document.visibilityState === 'hidden') hidden()
  }
  window.addEventListener('beforeunload', leaving)
  window.addEventListener('pagehide', leaving)
  document.addEventListener('visibilitychange', onHide)
  return () => {
    window.removeEventListener('beforeunload', leaving)
    window.removeEventListener('pagehide', leaving)
    document.removeEventListener('visibilitychange', onHide)
  }
}
