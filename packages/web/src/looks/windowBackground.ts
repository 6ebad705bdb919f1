// The desktop window's own background follows the page's: the host paints it at once and keeps
// it, so that at the next start the window shows the user's colour before the page has drawn.
import { isDesktop } from '@/native/bridge'

export const PAGE_BACKGROUND_EVENT = 'ml-page-background'

let told: string | null = null

/** Tells the host the page's background ("#RRGGBB") when it changed; nothing off the desktop. */
export function tellWindowBackground(background: string, dark: boolean): void {
  if (!isDesktop()) return
  const key = `${background} ${dark}`
  if (key === told) return
  told = key
  void import('@/native/event')
    .then(({ emit }) => emit(PAGE_BACKGROUND_EVENT, { background, dark }))
    .catch(() => {
      // Told again at the next change of the look.
      if (told === key) told = null
    })
}
