// The native widgets (the menu bar, dialogs) in the page's colour mode: the page tells the host
// "light" or "dark" as the user chose it, "auto" while it follows the system ("ml-theme"), at
// start and on every change of the mode.
import { isDesktop } from '@/native/bridge'
import { resolvedMode, subscribeTheme, themeMode } from '@/looks/theme'

export const THEME_EVENT = 'ml-theme'

export type NativeThemeMode = 'auto' | 'light' | 'dark'

/** What the host is told: the mode as chosen, the system's look left to the host under "auto". */
export function nativeThemeMode(): NativeThemeMode {
  return themeMode() === 'auto' ? 'auto' : resolvedMode()
}

let started = false

/** Tells the host now and after each change (desktop only); a failure leaves the widgets as they were. */
export function startNativeTheme(): void {
  if (started || !isDesktop()) return
  started = true
  let told: NativeThemeMode | null = null
  const send = () => {
    const mode = nativeThemeMode()
    if (mode === told) return
    told = mode
    void import('@/native/event').then(({ emit }) => emit(THEME_EVENT, mode)).catch(() => {})
  }
  send()
  subscribeTheme(send)
}
