// How this copy of the application was installed, for the account's device records.
import { isDesktop } from '@/native/bridge'

export type InstallChannel = 'web' | 'ios' | 'android-play' | 'mac' | 'windows' | 'linux' | 'desktop'

/** localStorage key of the install source tag. */
export const SOURCE_KEY = 'marrowleaf.src'

export function installChannel(): InstallChannel {
  if (!isDesktop()) return 'web'
  const agent = `${navigator.userAgent} ${navigator.platform ?? ''}`
  if (/Mac/i.test(agent)) return 'mac'
  if (/Win/i.test(agent)) return 'windows'
  if (/Linux|X11/i.test(agent)) return 'linux'
  return 'desktop'
}

/** A source tag as stored: 1 to 32 of a–z, 0–9 and "-" after trimming and lower-casing, else null. */
export function cleanSourceTag(text: unknown): string | null {
  if (typeof text !== 'string') return null
  const tag = text.trim().toLowerCase()
  return /^[a-z0-9-]{1,32}$/.test(tag) ? tag : null
}

/** The page's own source tag (meta element "ml-src"), or null. */
export function pageSourceTag(): string | null {
  const meta = document.querySelector<HTMLMetaElement>('meta[name="ml-src"]')
  return meta?.content ?? null
}
