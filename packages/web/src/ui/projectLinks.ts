// The project's outside addresses used by the feedback dialog and the banner.
// They are build configuration (VITE_* variables) with the maker's addresses as defaults.
import { ISSUES_URL } from '@/lib/demo'
import { type InstallChannel, installChannel } from '@/lib/installChannel'
import { APP_VERSION } from '@/lib/version'

const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {}

export const SOURCE_REPO_URL: string = env.VITE_SOURCE_REPO_URL || ISSUES_URL.replace(/\/issues\/?$/, '')
/** Where the community talks about the recovery phrase (the Phrase tab links to it). */
export const PHRASE_DISCUSSION_URL: string = env.VITE_PHRASE_DISCUSSION_URL || `${SOURCE_REPO_URL}/discussions`
export const SECURITY_CONTACT_URL: string = env.VITE_SECURITY_CONTACT_URL || 'mailto:security@marrowleaf.app'

export interface SocialLink {
  id: string
  /** The network's own name: not translated. */
  name: string
  href: string
}

export const SOCIAL_LINKS: readonly SocialLink[] = [
  { id: 'mastodon', name: 'Mastodon', href: 'https://mastodon.social/@marrowleaf' },
  { id: 'bluesky', name: 'Bluesky', href: 'https://bsky.app/profile/marrowleaf.app' },
  { id: 'reddit', name: 'Reddit', href: 'https://www.reddit.com/r/marrowleaf' },
  { id: 'youtube', name: 'YouTube', href: 'https://www.youtube.com/@marrowleaf' },
  { id: 'discord', name: 'Discord', href: 'https://discord.gg/marrowleaf' },
]

/** How bug reports name the platform (the "where" field of the report form). */
export const PLATFORM_NAMES: Partial<Record<InstallChannel, string>> = {
  web: 'In a browser',
  mac: 'Mac app',
  windows: 'Windows app',
  linux: 'Linux app',
  ios: 'iPhone or iPad app',
  'android-play': 'Android app (from Google Play)',
}

/** The issue tracker's bug form with the version and, when known, the platform filled in. */
export function newBugUrl(channel: InstallChannel = installChannel()): string {
  const url = new URL(`${ISSUES_URL.replace(/\/$/, '')}/new`)
  url.searchParams.set('template', 'bug_report.yml')
  url.searchParams.set('version', APP_VERSION)
  const where = PLATFORM_NAMES[channel]
  if (where) url.searchParams.set('where', where)
  return url.toString()
}
