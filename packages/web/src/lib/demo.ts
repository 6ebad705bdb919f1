// Demo mode and the origins of the product's services. The origins and the demo
// phrase are build configuration (VITE_* variables, see vite-env.d.ts); the
// defaults are the maker's own hosts. The sync service's values are read by
// `serviceConfig`.
import { MAKER_SYNC_ORIGIN, serviceConfig } from './serviceConfig'

const env = import.meta.env ?? {}

export const APP_ORIGIN: string = serviceConfig().appOrigin
export const SITE_ORIGIN: string = env.VITE_SITE_ORIGIN || 'https://marrowleaf.app'
export const RELEASES_ORIGIN: string = env.VITE_RELEASES_ORIGIN || 'https://releases.marrowleaf.app'
export const DEMO_HOST: string = env.VITE_DEMO_HOST || 'demo.marrowleaf.app'
export const BETA_HOSTS: readonly string[] = (env.VITE_BETA_HOSTS || 'beta.marrowleaf.app')
  .split(',')
  .map((h) => h.trim().toLowerCase())
  .filter(Boolean)
/** Where translation mistakes and bugs are reported. */
export const ISSUES_URL: string = env.VITE_ISSUES_URL || 'https://github.com/marrowleaf/marrowleaf/issues'

/**
 * The demo account's recovery phrase: a valid 12-word English BIP-39 phrase.
 * Everyone may know it; demo data never leaves the browser.
 */
export const DEMO_PHRASE: string =
  env.VITE_DEMO_PHRASE || 'abandon math mimic master filter design carbon crystal rookie group knife young'

export const DEMO_DB_NAME = 'marrowleaf-demo'
export const DEMO_SUFFIX = '.demo'
export const DEMO_SESSION_FLAG = 'ml:demo-session'

function cached<T>(compute: () => T): () => T {
  let done = false
  let value: T
  return () => {
    if (!done) {
      value = compute()
      done = true
    }
    return value
  }
}

const hostname = () => (typeof location === 'undefined' ? '' : location.hostname.toLowerCase())
const query = (name: string) =>
  typeof location === 'undefined' ? null : new URLSearchParams(location.search).get(name)
export const isDevHost = () => ['localhost', '127.0.0.1', '[::1]'].includes(hostname())
const hostOf = (origin: string) => {
  try {
    return new URL(origin).hostname.toLowerCase()
  } catch {
    return ''
  }
}

export const isDemo = cached(() => hostname() === DEMO_HOST.toLowerCase() || query('demo') === '1')
export const isAppHost = cached(() => hostname() === hostOf(APP_ORIGIN) || (isDevHost() && query('apphost') === '1'))
export const isSiteHost = cached(() => hostname() === hostOf(SITE_ORIGIN) || (isDevHost() && query('apexhost') === '1'))
export const isBetaHost = cached(() => BETA_HOSTS.includes(hostname()) || (isDevHost() && query('betahost') === '1'))
/**
 * The build talks to the maker's sync service, or to this machine's own one (a development
 * build, as scripts/run makes it): not to another deployment, which ships its own updates.
 */
export const isOwnSyncHost = cached(() => {
  const host = hostOf(serviceConfig().origin)
  return host === hostOf(MAKER_SYNC_ORIGIN) || ['localhost', '127.0.0.1', '[::1]'].includes(host)
})

export function isDemoKey(key: string): boolean {
  return key.endsWith(DEMO_SUFFIX)
}

/** A per-device storage key, kept apart in demo mode. */
export function demoKey(key: string): string {
  return isDemo() ? key + DEMO_SUFFIX : key
}

export function orDemo(flag: boolean): boolean {
  return flag || isDemo()
}

function dropDemoKeys(store: Storage): void {
  for (let i = store.length - 1; i >= 0; i--) {
    const key = store.key(i)
    if (key && isDemoKey(key)) store.removeItem(key)
  }
}

/** At the first page of a demo browser session, forget the previous session's demo keys. */
export function resetDemoSession(): void {
  if (!isDemo()) return
  try {
    if (sessionStorage.getItem(DEMO_SESSION_FLAG) !== null) return
  } catch {
    /* no session storage: treat as a first page */
  }
  for (const store of [() => localStorage, () => sessionStorage]) {
    try {
      dropDemoKeys(store())
    } catch {
      /* storage refused */
    }
  }
}

/** True the first time in a browser session (and whenever session storage cannot be used). */
export function firstDemoVisit(): boolean {
  try {
    if (sessionStorage.getItem(DEMO_SESSION_FLAG) !== null) return false
    sessionStorage.setItem(DEMO_SESSION_FLAG, '1')
    return true
  } catch {
    return true
  }
}
