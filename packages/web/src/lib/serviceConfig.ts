// The deployment's sync service, as the build was configured (VITE_* settings, which CMake
// passes from its ML_* settings; see vite-env.d.ts), and its public client key, which the bundle
// never carries: the native host serves the app page with it (a meta element, see
// src/assets/asset_serving.hpp), so a new key rebuilds nothing of the front end. The one reader
// of these values: the service frame, the sign-in and the host probes all ask here.

/** The maker's own sync service; a build may point at another one. */
export const MAKER_SYNC_ORIGIN = 'https://sync.marrowleaf.app'
export const MAKER_APP_ORIGIN = 'https://app.marrowleaf.app'
export const DEFAULT_AUTH_EMAIL_DOMAIN = 'accounts.marrowleaf.invalid'
export const DEFAULT_TOTP_ISSUER = 'Marrowleaf'

export interface BotChallenge {
  /** Address of the widget's script. */
  script: string
  siteKey: string
}

export interface ServiceConfig {
  origin: string
  /** The public client key; empty when the build has none (sign-in is then refused). */
  publicKey: string
  /** Domain of the phrase accounts' sign-in addresses; the service is started with the same. */
  authEmailDomain: string
  /** The application's web origin: OAuth sign-ins return to its "/auth/desktop" or "/auth/callback". */
  appOrigin: string
  /** Account keys whose phrases are published (lower-case hex). */
  publishedKeys: ReadonlySet<string>
  /** The bot-challenge widget, when the deployment asks for one. */
  botChallenge: BotChallenge | null
  /** The name authenticator apps show beside this deployment's codes. */
  totpIssuer: string
}

const text = (v: string | null | undefined) => v?.trim() ?? ''

/** The name of the app page's meta element that holds the sync service's public key. */
export const SYNC_KEY_META = 'marrowleaf-sync-key'

/** The key of the head's element as it stands; none outside a page (workers, Node) or without it. */
function headKey(): string {
  if (typeof document === 'undefined' || !document.head) return ''
  for (const el of Array.from(document.head.children)) {
    if (el.localName === 'meta' && el.getAttribute('name') === SYNC_KEY_META) return text(el.getAttribute('content'))
  }
  return ''
}

// Read once, when this module first runs (the page is parsed by then: its scripts are modules),
// and never again: a later change of the document (an element a note or a frame puts in, or a
// changed attribute) must not redirect the service's key.
let servedKey = headKey()

/** Tests only: read the key again from the head, as a page served with another key would. */
export function rereadServedKey(): void {
  servedKey = headKey()
}

/** The deployment's values, the key as the page was served with it. */
export function serviceConfig(): ServiceConfig {
  const env: Partial<ImportMetaEnv> = import.meta.env ?? {}
  const script = text(env.VITE_BOT_CHALLENGE_SCRIPT)
  const siteKey = text(env.VITE_BOT_CHALLENGE_SITE_KEY)
  return {
    origin: text(env.VITE_SYNC_ORIGIN) || MAKER_SYNC_ORIGIN,
    publicKey: servedKey,
    authEmailDomain: text(env.VITE_AUTH_EMAIL_DOMAIN) || DEFAULT_AUTH_EMAIL_DOMAIN,
    appOrigin: text(env.VITE_APP_ORIGIN) || MAKER_APP_ORIGIN,
    publishedKeys: new Set(
      text(env.VITE_PUBLISHED_KEYS)
        .split(',')
        .map((k) => k.trim().toLowerCase())
        .filter(Boolean),
    ),
    botChallenge: script && siteKey ? { script, siteKey } : null,
    totpIssuer: text(env.VITE_TOTP_ISSUER) || DEFAULT_TOTP_ISSUER,
  }
}

/** Sign-in needs a service with a key: a build without one says so instead of failing later. */
export const SERVICE_NOT_CONFIGURED = 'The sync service is not configured for this build.'
