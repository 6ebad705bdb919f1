// `UpdateNotices` (import { UpdateNotices } from '@/shell/updates/UpdateNotices'; no
// props): rendered by AppRoot above every screen. On the desktop it schedules
// the updater's checks (only with the maker's own sync service) and shows their
// notice; on the web, outside demo mode, it watches "/version.json" for a newer
// deployment.
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isDemo, isOwnSyncHost } from '@/lib/demo'
import { isDesktop } from '@/native/bridge'
import { compareVersions } from '@/sync/syncPause'
import { UpdateToast } from './UpdateToast'
import {
  type UpdateNotice, copyMigrationCommand, openChangelog, openDownloads, restartIntoUpdate, runUpdateCheck,
  scheduleUpdateChecks,
} from './desktopUpdates'
import { snoozeVersion } from './updateInfo'
import { changelogUrl } from './updateLinks'
import { startVersionPoll } from './versionPoll'

export function UpdateNotices() {
  if (isDesktop()) return isOwnSyncHost() ? <DesktopUpdateNotice /> : null
  return isDemo() ? null : <WebUpdateNotice />
}

const ACTION_KEYS = { restart: 'updateToast.restart', scoop: 'updateToast.copyCommand', download: 'updateToast.download' } as const

export function DesktopUpdateNotice() {
  const { t } = useTranslation('common')
  const [notice, setNotice] = useState<UpdateNotice | null>(null)
  const restarting = useRef(false)

  useEffect(() => scheduleUpdateChecks(runUpdateCheck, setNotice), [])

  if (!notice) return null
  const onAction = () => {
    if (notice.mode === 'scoop') void copyMigrationCommand()
    else if (notice.mode === 'download') void openDownloads()
    else if (!restarting.current) {
      restarting.current = true
      void restartIntoUpdate(notice.update).finally(() => (restarting.current = false))
    }
  }
  const onDismiss = () => {
    setNotice(null)
    if (notice.mode !== 'restart') snoozeVersion(notice.version)
  }
  return (
    <UpdateToast
      version={notice.version}
      required={notice.required}
      actionLabel={t(ACTION_KEYS[notice.mode])}
      onAction={onAction}
      onChangelog={() => void openChangelog()}
      onDismiss={onDismiss}
    />
  )
}

export function WebUpdateNotice() {
  const { t } = useTranslation('common')
  const [deployed, setDeployed] = useState<string | null>(null)
  const [dismissed, setDismissed] = useState<string | null>(null)

  useEffect(
    () => startVersionPoll((version) => setDeployed((known) => (known && compareVersions(known, version) >= 0 ? known : version))),
    [],
  )

  // A dismissed version stays hidden for this page; a still newer one shows again.
  if (!deployed || (dismissed && compareVersions(deployed, dismissed) <= 0)) return null
  return (
    <UpdateToast
      version={deployed}
      actionLabel={t('updateToast.refresh')}
      onAction={() => location.reload()}
      onChangelog={() => void window.open(changelogUrl(), '_blank', 'noopener,noreferrer')}
      onDismiss={() => setDismissed(deployed)}
    />
  )
}
