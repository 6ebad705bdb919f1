// Where the update flow sends the user, and its configuration: the update
// policy documents on the release origin and the package-manager migration
// command (VITE_UPDATE_POLICY_ORIGIN, VITE_UPDATE_MIGRATE_COMMAND at build time).
import { RELEASES_ORIGIN } from '@/lib/demo'
import { siteHomeUrl, siteUrl } from '@/i18n/siteLinks'

const env = import.meta.env ?? {}

/** What "Copy command" puts on the clipboard: moves a package-manager install to the official installer. */
export const MIGRATION_COMMAND: string =
  env.VITE_UPDATE_MIGRATE_COMMAND || 'scoop uninstall marrowleaf; winget install --id Marrowleaf.Marrowleaf -e'

const POLICY_ORIGIN: string = env.VITE_UPDATE_POLICY_ORIGIN || RELEASES_ORIGIN

/** The website's changelog page. */
export function changelogUrl(): string {
  return siteUrl('/changelog')
}

/** The website's home page of the current language, at its downloads section. */
export function downloadsUrl(): string {
  return `${siteHomeUrl()}#downloads`
}

/** The update policy of a platform ("mac", "windows", "linux" …), fetched afresh each time. */
export function policyUrl(platform: string, now = Date.now()): string {
  return `${POLICY_ORIGIN}/policy/${encodeURIComponent(platform)}.json?t=${now}`
}
