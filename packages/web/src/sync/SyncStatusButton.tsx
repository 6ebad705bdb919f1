// The sync status indicator of the workspace's footer and sidebar: one of eight states, its
// tooltip, and (with an open action) a click that opens the sync settings.
import { ArrowCircleUp, ArrowsClockwise, CloudArrowUp, CloudCheck, CloudSlash, CloudWarning, Database, PauseCircle, WarningCircle, type Icon } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { isDemo } from '@/lib/demo'
import { Tooltip, type TooltipPosition } from '@/ui/Tooltip'
import { usePendingUploadCount } from './pendingUploads'
import { useOutdated, useSyncPaused } from './syncPause'
import { type StatusText, type SyncRunState, type SyncStatusState, syncStatusOf, useUploadsBusy } from './syncStatus'
import { useOnline, useWifiOnly } from './wifiOnly'

const ICONS: Record<SyncStatusState, Icon> = {
  demo: WarningCircle,
  outdated: ArrowCircleUp,
  paused: PauseCircle,
  offline: CloudSlash,
  syncing: ArrowsClockwise,
  notSynced: CloudWarning,
  waitingForWifi: CloudSlash,
  storageFull: Database,
  uploading: CloudArrowUp,
  synced: CloudCheck,
  firstSyncPending: CloudWarning,
  pullFailed: CloudWarning,
}

export interface SyncStatusButtonProps {
  iconSize?: number
  /** Opens the sync settings; without it the indicator only shows. */
  onOpen?: () => void
  tooltipPosition?: TooltipPosition
  ready: boolean
  /** What the run log says (the sync runner's state). */
  run: SyncRunState
}

export function SyncStatusButton({ iconSize = 16, onOpen, tooltipPosition = 'above', ready, run }: SyncStatusButtonProps) {
  const { t } = useTranslation(['settings', 'common'])
  const paused = useSyncPaused()
  const outdated = useOutdated()
  const online = useOnline()
  const busy = useUploadsBusy()
  const uploads = usePendingUploadCount()
  const wifi = useWifiOnly()
  const status = syncStatusOf({ ready, demo: isDemo(), outdated, paused, online, busy, run, uploads, heldForWifi: wifi.held, canOpen: !!onOpen })
  if (!status) return null
  const text = (s: StatusText) => (s.count === undefined ? t(s.key) : t(s.key, { count: s.count }))
  const label = text(status.label)
  const tooltip = status.openHint ? `${text(status.tooltip)} ${t('settings:syncStatus.openHint')}` : text(status.tooltip)
  const IconComp = ICONS[status.state]
  const body = (
    <>
      <IconComp aria-hidden="true" size={iconSize} className={status.spinning ? 'animate-spin' : undefined} />
      <span>{label}</span>
    </>
  )
  const classes = 'inline-flex items-center gap-1.5 rounded-md px-1.5 py-0.5 text-xs text-fg-muted'
  return (
    <Tooltip label={tooltip} position={tooltipPosition} multiline>
      {onOpen ? (
        <button type="button" data-sync-state={status.state} aria-label={text(status.aria)} onClick={onOpen} className={`${classes} hover:bg-fg/8 hover:text-fg`}>
          {body}
        </button>
      ) : (
        <span role="status" data-sync-state={status.state} aria-label={text(status.aria)} className={classes}>
          {body}
        </span>
      )}
    </Tooltip>
  )
}
