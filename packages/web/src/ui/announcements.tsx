// The dismissible announcement strip: in the application above the workspace, on
// the website under the header. Dismissals are kept per device and shared by both.
import { Megaphone, X } from '@phosphor-icons/react'
import { useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import { readPref, writePref } from '@/lib/localPrefs'
import { outsideLinkProps } from '@/lib/openExternal'
import { SOURCE_REPO_URL } from './projectLinks'

export type AnnouncementSurface = 'app' | 'site'

export interface Announcement {
  id: string
  surface: AnnouncementSurface | 'both'
  textKey: string
  textNarrowKey: string
  ctaKey: string
  ctaNarrowKey: string
  href: string
}

export const ANNOUNCEMENTS: readonly Announcement[] = [
  {
    id: 'oss-launch',
    surface: 'both',
    textKey: 'landing:announcement.ossText',
    textNarrowKey: 'landing:announcement.ossTextNarrow',
    ctaKey: 'landing:announcement.ossCta',
    ctaNarrowKey: 'security:connectedAccounts.providers.github',
    href: SOURCE_REPO_URL,
  },
]

export const DISMISSED_KEY = 'marrowleaf.announcementsDismissed'

/** The dismissed ids; anything but a JSON array of strings reads as none. */
export function dismissedAnnouncements(): string[] {
  try {
    const value: unknown = JSON.parse(readPref(DISMISSED_KEY) ?? '[]')
    return Array.isArray(value) && value.every((v) => typeof v === 'string') ? value : []
  } catch {
    return []
  }
}

const listeners = new Set<() => void>()

/** Adds the id once (storage errors are ignored: the dismissal then lasts for this page). */
export function dismissAnnouncement(id: string): void {
  const ids = dismissedAnnouncements()
  if (!ids.includes(id)) writePref(DISMISSED_KEY, JSON.stringify([...ids, id]))
  pageDismissed.add(id)
  for (const l of listeners) l()
}
const pageDismissed = new Set<string>()

/** The announcement to show on a surface, or null. */
export function currentAnnouncement(surface: AnnouncementSurface, dismissed: readonly string[]): Announcement | null {
  return ANNOUNCEMENTS.find((a) => (a.surface === surface || a.surface === 'both') && !dismissed.includes(a.id)) ?? null
}

let snapshot = ''
function readSnapshot(): string {
  const next = JSON.stringify([...new Set([...dismissedAnnouncements(), ...pageDismissed])])
  if (next !== snapshot) snapshot = next
  return snapshot
}
function subscribe(listener: () => void) {
  listeners.add(listener)
  const onStorage = (e: StorageEvent) => e.key === DISMISSED_KEY && listener()
  window.addEventListener('storage', onStorage)
  return () => {
    listeners.delete(listener)
    window.removeEventListener('storage', onStorage)
  }
}

/** The dismissed ids, kept current across this page and other tabs. */
export function useDismissedAnnouncements(): string[] {
  return JSON.parse(useSyncExternalStore(subscribe, readSnapshot, () => '[]')) as string[]
}

export interface AnnouncementBannerProps {
  surface: AnnouncementSurface
  dismissed: readonly string[]
  onDismiss: (id: string) => void
}

export function AnnouncementBanner({ surface, dismissed, onDismiss }: AnnouncementBannerProps) {
  const { t } = useTranslation()
  const item = currentAnnouncement(surface, dismissed)
  if (!item) return null
  return (
    <div
      role="region"
      aria-label={t(item.textNarrowKey)}
      data-announcement={item.id}
      className={`ml-announcement @container flex items-center gap-3 border-b border-accent/15 bg-accent/8 px-4 py-1.5 text-[13px] text-fg ${surface === 'site' ? 'w-full justify-center' : ''}`}
    >
      <Megaphone aria-hidden="true" size={16} className="shrink-0 text-accent" />
      <span className="min-w-0 truncate">
        <span className="hidden @[36rem]:inline">{t(item.textKey)}</span>
        <span className="@[36rem]:hidden">{t(item.textNarrowKey)}</span>
      </span>
      <a
        href={item.href}
        {...outsideLinkProps(item.href)}
        className="shrink-0 rounded-md bg-accent-fill px-2 py-0.5 text-xs font-semibold text-on-accent hover:bg-accent-fill-hover"
      >
        <span className="hidden @[36rem]:inline">{t(item.ctaKey)}</span>
        <span className="@[36rem]:hidden">{t(item.ctaNarrowKey)}</span>
      </a>
      <button
        type="button"
        aria-label={t('landing:announcement.dismiss')}
        onClick={() => onDismiss(item.id)}
        className={`flex size-6 shrink-0 items-center justify-center rounded-md text-fg-muted hover:bg-fg/8 hover:text-fg ${surface === 'app' ? 'ms-auto' : ''}`}
      >
        <X aria-hidden="true" size={14} weight="bold" />
      </button>
    </div>
  )
}
