// Links to the outside world open in the system's browser, mail or phone
// application (desktop and mobile builds), never inside the application's window.
import { isDesktop } from '@/native/bridge'
import { handledInPlace, openExternal } from '@/lib/openExternal'
import { linkModifier } from '@/looks/theme'

const OUTSIDE = /^(https?|mailto|tel|sms):/i
const hasHover = () => typeof matchMedia === 'function' && matchMedia('(hover: hover)').matches
const isMac = () => typeof navigator !== 'undefined' && /Mac/i.test(`${navigator.platform} ${navigator.userAgent}`)

export function onExternalLinkClick(event: MouseEvent, open: (address: string) => void = (a) => void openExternal(a)): void {
  if (event.defaultPrevented || event.button !== 0) return
  const target = event.target instanceof Element ? event.target : null
  const link = target?.closest('a[href]')
  if (!link) return
  const href = link.getAttribute('href') ?? ''
  if (!OUTSIDE.test(href)) return
  const modifierHeld = isMac() ? event.metaKey : event.ctrlKey
  // A plain click in text being edited places the caret; it does not open.
  if (link.closest('[contenteditable="true"]') && hasHover() && !modifierHeld) {
    event.preventDefault()
    return
  }
  event.preventDefault()
  const inEditor = link.closest('.ml-editor, [contenteditable]') !== null
  if (linkModifier() && hasHover() && !modifierHeld && inEditor) return
  if (handledInPlace(href)) return
  open(href)
}

let installed = false

/** Installs the document's capture-phase click listener (desktop only; once). */
export function installExternalLinks(): void {
  if (installed || !isDesktop()) return
  installed = true
  document.addEventListener('click', (e) => onExternalLinkClick(e), { capture: true })
}
