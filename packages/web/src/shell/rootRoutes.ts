// Which top-level screen the page shows: the root's order of precedence, and the
// App root's order inside the sign-in provider.
import type { AuthStatus } from '@/account/authState'
import type { LanguageCode } from '@/i18n/languageTags'

export type RootScreen = 'catalog' | 'about' | 'burn' | 'app'

export interface PageAddress {
  pathname: string
  search: string
  hash: string
}

export const trimTrailingSlashes = (path: string) => path.replace(/\/+$/, '') || '/'

export function rootScreen(address: PageAddress, demo: boolean, desktop: boolean): RootScreen {
  if (address.hash === '#ui-catalog' && demo) return 'catalog'
  if (new URLSearchParams(address.search).has('about-window') && desktop) return 'about'
  if (trimTrailingSlashes(address.pathname) === '/burn') return 'burn'
  return 'app'
}

/** The sign-in provider's states. */
export type SignInStatus = AuthStatus

export type AppScreen =
  | 'onboarding'
  | 'lockScreen'
  | 'oauthFailed'
  | 'spinner'
  | 'deviceLimit'
  | 'workspace'
  | 'siteHost'

export interface AppRootInput {
  languagePath: LanguageCode | null
  locked: boolean
  status: SignInStatus
  phraseStored: boolean
  native: boolean
  oauthReturn: boolean
  demo: boolean
  /** The page is served from the public website's host. */
  siteHost: boolean
}

export function appRootScreen(i: AppRootInput): AppScreen {
  if (i.languagePath) return 'onboarding'
  if (i.locked) return 'lockScreen'
  if (i.status === 'oauth_hydrate_failed') return 'oauthFailed'
  if (i.status === 'loading' && (i.phraseStored || i.native || i.oauthReturn || i.demo)) return 'spinner'
  if (i.status === 'onboarding' || i.status === 'oauth_custody_choice' || i.status === 'loading') return 'onboarding'
  if (i.status === 'device_limit_reached') return 'deviceLimit'
  // The website's host points to the application's host instead; the desktop build never does.
  if (i.siteHost && !i.native) return 'siteHost'
  return 'workspace'
}

/** The address carries the return of an OAuth sign-in. */
export function isOAuthReturn(address: PageAddress): boolean {
  return address.hash.includes('access_token=') || new URLSearchParams(address.search).has('code')
}

export const isSignedIn = (s: SignInStatus) => s === 'authenticated' || s === 'device_limit_reached'
