// Opens addresses outside the application. Only web, telephone, SMS and mail
// addresses are opened; anything else (script, file, data addresses …) is
// ignored, so untrusted text in notes can never run code or reach local files.
import { isDesktop } from '@/native/bridge'
import { redactPhrase } from './redact'

const OPENABLE = new Set(['http:', 'https:', 'tel:', 'sms:', 'mailto:'])

type InPlaceHandler = (address: string) => boolean
let inPlaceHandler: InPlaceHandler | null = null

/** The workspace registers the handler that opens its own note links in place. */
export function setInPlaceLinkHandler(handler: InPlaceHandler | null): void {
  inPlaceHandler = handler
}

/** Hands a note link to the workspace; answers whether it opened it in place. */
export function handledInPlace(address: string): boolean {
  return inPlaceHandler?.(address) === true
}

/** The address when it is one we open, else null. */
export function openableAddress(address: string, origin?: string): string | null {
  let text = address.trim()
  if (origin && text.startsWith('/') && !text.startsWith('//') && !text.startsWith('/\\')) text = origin + text
  if (!/^(https?|tel|sms|mailto):/i.test(text)) return null
  try {
    return OPENABLE.has(new URL(text).protocol) ? text : null
  } catch {
    return null
  }
}

/** Raised on the window when the system could not open an address (detail: the address). */
export const OPEN_FAILED_EVENT = 'ml:open-failed'

export async function openExternal(address: string): Promise<void> {
  const desktop = isDesktop()
  const url = openableAddress(address, desktop ? undefined : location.origin)
  if (!url) return
  if (handledInPlace(url)) return
  if (desktop) {
    try {
      const { openUrl } = await import('@/native/opener')
      await openUrl(url)
    } catch (e) {
      console.warn('[links] could not open', redactPhrase(url), e)
      // Said in the window too: a click that opens nothing would otherwise look ignored.
      window.dispatchEvent(new CustomEvent(OPEN_FAILED_EVENT, { detail: url }))
    }
    return
  }
  if (/^https?:/i.test(url)) window.open(url, '_blank', 'noopener,noreferrer')
  else location.href = url
}

interface LinkEvent {
  defaultPrevented: boolean
  button: number
  preventDefault(): void
}

/**
 * The props of a link (an <a> element) to an outside address: a click hands it to
 * `openExternal` instead of following it in the window, and `after` runs once
 * the click is dealt with.
 */
export function outsideLinkProps(address: string, after?: () => void) {
  return {
    target: '_blank',
    rel: 'noopener noreferrer',
    onClick: (e: LinkEvent) => {
      // On the desktop the document's own link listener may have opened it already.
      if (!e.defaultPrevented) {
        e.preventDefault()
        void openExternal(address)
      }
      after?.()
    },
    onAuxClick: (e: LinkEvent) => {
      // A middle click would ask the desktop window for a second window.
      if (e.button !== 1 || !isDesktop()) return
      e.preventDefault()
      void openExternal(address)
    },
  }
}
