// The update notice, shared by every update path (and by other notices that
// need the same shape): bottom right on wide windows, full width at the bottom
// on narrow ones, always above the safe area. A required update is drawn in
// amber and can be neither dismissed nor put off with the changelog.
import { ArrowCircleUp, type Icon, WarningCircle, X } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'

export interface UpdateToastProps {
  version: string
  actionLabel: string
  onAction: () => void
  /** Shows the changelog link (not for a required update). */
  onChangelog?: () => void
  /** Shows the dismiss button (not for a required update). */
  onDismiss?: () => void
  required?: boolean
  /** The download's size; shown in whole MB after the version. */
  sizeBytes?: number
  /** In place of "Update available" / "Update required". */
  title?: string
  icon?: Icon
  /** In place of the version line's text. */
  meta?: ReactNode
  secondaryAction?: { label: string; onClick: () => void }
}

/** "v1.2.0" and, when known, " · 48 MB". */
export function versionLine(version: string, sizeBytes?: number): string {
  const size = sizeBytes !== undefined && Number.isFinite(sizeBytes) && sizeBytes > 0 ? ` · ${Math.round(sizeBytes / 1_000_000)} MB` : ''
  return `v${version}${size}`
}

export function UpdateToast({
  version, actionLabel, onAction, onChangelog, onDismiss, required = false, sizeBytes, title, icon, meta, secondaryAction,
}: UpdateToastProps) {
  const { t } = useTranslation('common')
  const IconComp = icon ?? (required ? WarningCircle : ArrowCircleUp)
  const tone = required ? 'text-amber-600 dark:text-amber-400' : 'text-accent'
  const heading = title ?? t(required ? 'updateToast.required' : 'updateToast.available')
  return (
    <div
      role="status"
      aria-live="polite"
      data-update-toast={required ? 'required' : 'available'}
      className="ml-fade-enter fixed inset-x-0 bottom-[env(safe-area-inset-bottom)] z-[85] sm:inset-x-auto sm:right-4 sm:bottom-[calc(env(safe-area-inset-bottom)+1rem)] sm:w-[22rem]"
    >
      <div className="flex items-start gap-3 border-t border-divider bg-surface-2 p-3 text-fg shadow-pop sm:rounded-xl sm:border">
        <IconComp aria-hidden="true" size={22} weight="fill" className={`mt-0.5 shrink-0 ${tone}`} />
        <div className="min-w-0 flex-1">
          <p className={`text-sm font-semibold ${tone}`}>{heading}</p>
          <p className="mt-0.5 text-[13px] text-fg-muted">
            {meta ?? versionLine(version, sizeBytes)}
            {onChangelog && !required && (
              <>
                {' · '}
                <button type="button" onClick={onChangelog} className="underline underline-offset-2 hover:text-fg focus-visible:outline-2 focus-visible:outline-accent">
                  {t('updateToast.changelog')}
                </button>
              </>
            )}
          </p>
          <div className="mt-2 flex flex-wrap gap-2">
            <Button
              size="sm"
              variant="primary"
              onClick={onAction}
              className={required ? '!bg-amber-500 hover:!bg-amber-600 !text-white' : ''}
            >
              {actionLabel}
            </Button>
            {secondaryAction && (
              <Button size="sm" variant="secondary" onClick={secondaryAction.onClick}>
                {secondaryAction.label}
              </Button>
            )}
          </div>
        </div>
        {onDismiss && !required && (
          <button
            type="button"
            onClick={onDismiss}
            aria-label={t('updateToast.dismiss')}
            title={t('updateToast.dismiss')}
            className="inline-flex size-7 shrink-0 items-center justify-center rounded-lg text-fg-muted transition-colors hover:bg-fg/8 hover:text-fg focus-visible:outline-2 focus-visible:outline-accent"
          >
            <X aria-hidden="true" size={16} />
          </button>
        )}
      </div>
    </div>
  )
}
