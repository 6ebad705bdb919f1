/// <reference types="vite/client" />

// Build-time configuration (set in the environment of `vite build`; each has a default). The sync
// service's public key is none of it: the native host serves it in the page (serviceConfig).
interface ImportMetaEnv {
  readonly VITE_APP_ORIGIN?: string
  readonly VITE_SITE_ORIGIN?: string
  readonly VITE_RELEASES_ORIGIN?: string
  readonly VITE_SYNC_ORIGIN?: string
  readonly VITE_AUTH_EMAIL_DOMAIN?: string
  /** Comma-separated account keys, read by the build from VITE_PUBLISHED_KEYS_FILE. */
  readonly VITE_PUBLISHED_KEYS?: string
  readonly VITE_BOT_CHALLENGE_SCRIPT?: string
  readonly VITE_BOT_CHALLENGE_SITE_KEY?: string
  /** The issuer name of two-factor authenticator entries (default "Marrowleaf"). */
  readonly VITE_TOTP_ISSUER?: string
  readonly VITE_DEMO_HOST?: string
  readonly VITE_BETA_HOSTS?: string
  readonly VITE_DEMO_PHRASE?: string
  readonly VITE_ISSUES_URL?: string
}
