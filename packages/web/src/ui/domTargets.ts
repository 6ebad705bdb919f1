// What a pointer or key event landed on, for the kit's menus and shortcuts.

/** An element that takes typed text or rich editing (inputs, text areas, editable content). */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true
  if (target instanceof HTMLInputElement) return isTextInput(target)
  return target instanceof HTMLElement && target.isContentEditable
}

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'])
const isTextInput = (input: HTMLInputElement) => !NON_TEXT_INPUTS.has(input.type)

/** An element whose own context menu (copy, paste, spelling) should win over ours. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (isEditableTarget(target)) return true
  if (!(target instanceof Node)) return false
  const selection = typeof getSelection === 'function' ? getSelection() : null
  return Boolean(selection && !selection.isCollapsed && selection.containsNode(target, true))
}

/** The pointer event comes from a finger or a pen, not a mouse. */
export function isTouchPointer(e: { pointerType?: string; nativeEvent?: { pointerType?: string } }): boolean {
  const type = e.pointerType ?? e.nativeEvent?.pointerType
  return type === 'touch' || type === 'pen'
}

/** A mouse event the browser made up from a touch (a long press gives a synthetic context menu). */
export function isSyntheticPointer(e: MouseEvent | { nativeEvent: MouseEvent }): boolean {
  const ev = 'nativeEvent' in e ? e.nativeEvent : e
  const sourceCaps = (ev as MouseEvent & { sourceCapabilities?: { firesTouchEvents?: boolean } }).sourceCapabilities
  if (sourceCaps?.firesTouchEvents) return true
  return (ev as PointerEvent).pointerType === 'touch'
}

/** Inside an element marked "data-no-app-menu": the application's own context menu stays away. */
export function optsOutOfAppMenu(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[data-no-app-menu]') !== null
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[contenteditable=""]',
  '[contenteditable="true"]',
  '[tabindex]:not([tabindex^="-"])',
].join(',')

/** The visible elements inside `root` that Tab can reach, in document order. */
export function focusableElements(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if (el.closest('[inert]')) return false
    if (el.getAttribute('tabindex')?.startsWith('-')) return false
    return el.getClientRects().length > 0
  })
}
