// The native menu bar in the page's language: the host builds it in English and takes
// the labels the page sends ("ml-menu-texts") at start and on every language change.
import i18next from 'i18next'
import { isDesktop } from '@/native/bridge'

export const MENU_TEXTS_EVENT = 'ml-menu-texts'
const PRODUCT_NAME = 'Marrowleaf'

export const MENU_TEXT_KEYS = [
  'about', 'quit', 'edit', 'undo', 'redo', 'cut', 'copy', 'paste', 'selectAll',
  'view', 'fullscreen', 'window', 'minimize', 'zoom', 'closeWindow',
] as const

export type MenuTexts = Record<(typeof MENU_TEXT_KEYS)[number], string>

/** The menu's labels in the current language. */
export function menuTexts(): MenuTexts {
  return Object.fromEntries(
    MENU_TEXT_KEYS.map((key) => [key, i18next.t(`shell:nativeMenu.${key}`, { name: PRODUCT_NAME })]),
  ) as MenuTexts
}

let started = false

/** Sends the labels now and after each language change (desktop only); a failure leaves the menu as it was. */
export function startNativeMenuTexts(): void {
  if (started || !isDesktop()) return
  started = true
  const send = () => {
    void import('@/native/event').then(({ emit }) => emit(MENU_TEXTS_EVENT, menuTexts())).catch(() => {})
  }
  send()
  i18next.on('languageChanged', send)
}
