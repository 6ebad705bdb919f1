// The strips above the workspace's panes: the demo invitation, failed pushes and a full storage.
import { Sparkle, Warning, X } from '@phosphor-icons/react'
import { type ReactNode, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { APP_ORIGIN, isDemo, isDevHost } from '@/lib/demo'
import { outsideLinkProps } from '@/lib/openExternal'
import { noticesOf, pushErrorsShown, quotaShown, useFrameNotices } from './frameNotices'
import type { WorkspaceStore } from './workspaceStore'

/** Demo mode shows the invitation, except on a development address. */
export const demoBannerShown = (): boolean => isDemo() && !isDevHost()

function Strip(props: { name: string; tone: 'accent' | 'warning'; icon: ReactNode; children: ReactNode; onDismiss(): void }) {
  const { t } = useTranslation('common')
  const tone = props.tone === 'accent' ? 'border-accent/15 bg-accent/8' : 'border-warning/25 bg-warning/10'
  return (
    <div role="region" aria-label={props.name} className={`@container flex shrink-0 items-center gap-3 border-b px-4 py-1.5 text-[13px] text-fg ${tone}`}>
      {props.icon}
      <div className="flex min-w-0 flex-1 items-center gap-3">{props.children}</div>
      <button
        type="button"
        aria-label={t('updateToast.dismiss')}
        title={t('updateToast.dismiss')}
        onClick={props.onDismiss}
        className="flex size-6 shrink-0 items-center justify-center rounded-md text-fg-muted hover:bg-fg/8 hover:text-fg"
      >
        <X aria-hidden="true" size={14} weight="bold" />
      </button>
    </div>
  )
}

// A dismissal lasts for the page, also across a remount of the workspace.
let demoDismissed = false

/** Hidden by its dismiss button until the page is loaded again. */
export function DemoBanner() {
  const { t } = useTranslation('shell')
  const [dismissed, setDismissed] = useState(demoDismissed)
  if (dismissed || !demoBannerShown()) return null
  const signUp = `${APP_ORIGIN}/`
  return (
    <Strip name={t('demoBanner.title')} tone="accent" icon={<Sparkle aria-hidden="true" size={16} className="shrink-0 text-accent" />} onDismiss={() => setDismissed((demoDismissed = true))}>
      <span className="min-w-0 truncate">
        <strong className="font-semibold">{t('demoBanner.title')}</strong>
        <span className="hidden @[40rem]:inline"> {t('demoBanner.description')}</span>
      </span>
      <a
        href={signUp}
        {...outsideLinkProps(signUp)}
        className="shrink-0 rounded-md bg-accent-fill px-2 py-0.5 text-xs font-semibold text-on-accent hover:bg-accent-fill-hover"
      >
        {t('security:demoTeaser.createAccount')}
      </a>
    </Strip>
  )
}

export function PushErrorBanner({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation('notes')
  const notices = useFrameNotices(store)
  if (!pushErrorsShown(notices)) return null
  const { count, lastMessage } = notices.pushErrors
  return (
    <Strip name={t('banner.pushErrors', { count })} tone="warning" icon={<Warning aria-hidden="true" size={16} className="shrink-0 text-warning" />} onDismiss={() => noticesOf(store).dismissPushErrors()}>
      <span data-testid="push-error-banner" className="min-w-0 truncate">
        {t('banner.pushErrors', { count })}
        {lastMessage && <span className="opacity-80"> {t('banner.lastError', { message: lastMessage })}</span>}
      </span>
    </Strip>
  )
}

/** Until dismissed, or until a quota reading is under the limit again. */
export function QuotaBanner({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation('notes')
  const notices = useFrameNotices(store)
  if (!quotaShown(notices)) return null
  return (
    <Strip name={t('banner.quotaExceededTitle')} tone="warning" icon={<Warning aria-hidden="true" size={16} className="shrink-0 text-warning" />} onDismiss={() => noticesOf(store).dismissQuota()}>
      <span data-testid="quota-banner" className="min-w-0 truncate">
        <strong className="font-semibold">{t('banner.quotaExceededTitle')}</strong> {t('banner.quotaExceeded')}
      </span>
    </Strip>
  )
}

export function FrameBanners({ store }: { store: WorkspaceStore }) {
  return (
    <>
      <DemoBanner />
      <QuotaBanner store={store} />
      <PushErrorBanner store={store} />
    </>
  )
}
