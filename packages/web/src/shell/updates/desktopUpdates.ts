// The desktop application's update checks: when to ask the updater, what one
// check does, and the actions of the notice it produces. Every failure is
// logged and leaves the application as it was.
import { installChannel } from '@/lib/installChannel'
import { invoke } from '@/native/core'
import { openUrl } from '@/native/opener'
import { relaunch } from '@/native/process'
import { type Update, check } from '@/native/updater'
import { compareVersions, setVersionFloor, versionFloor } from '@/sync/syncPause'
import { APP_VERSION } from '@/lib/version'
import { isSnoozed, recordUpdateVersion } from './updateInfo'
import { MIGRATION_COMMAND, changelogUrl, downloadsUrl, policyUrl } from './updateLinks'

export type UpdateMode = 'restart' | 'download' | 'scoop'

export interface UpdateNotice {
  version: string
  mode: UpdateMode
  required: boolean
  /** The update to install at restart (restart mode only). */
  update: Update | null
}

export const CHECK_INTERVAL_MS = 43_200_000 // 12 hours between focus-triggered checks
export const RELAUNCH_DELAY_MS = 1_500

/** The floor the platform's update policy names, or null when it names none. */
async function fetchPolicyFloor(): Promise<string | null> {
  const response = await fetch(policyUrl(installChannel()), { cache: 'no-store', headers: { 'cache-control': 'no-cache' } })
  if (!response.ok) throw new Error(`update policy answered ${response.status}`)
  const policy: unknown = await response.json()
  const minVersion = policy && typeof policy === 'object' ? (policy as { minVersion?: unknown }).minVersion : undefined
  return typeof minVersion === 'string' ? minVersion : null
}

/** One check: the notice to show, or null (no update, snoozed, or a logged failure). */
export async function runUpdateCheck(): Promise<UpdateNotice | null> {
  try {
    const selfUpdate = await invoke<unknown>('can_self_update').then((v) => v !== false, () => true)
    const update = await check()
    if (!update) return null
    const { version } = update
    recordUpdateVersion(version)
    if (selfUpdate) {
      // Windows replaces the running executable at restart; elsewhere the new build is installed now.
      if (installChannel() === 'windows') await update.download()
      else await update.downloadAndInstall()
      return { version, mode: 'restart', required: false, update }
    }
    const scoop = await invoke<unknown>('is_scoop_install').then((v) => v === true, () => false)
    if (scoop) return isSnoozed(version) ? null : { version, mode: 'scoop', required: false, update: null }
    const received = await fetchPolicyFloor()
    if (received !== null) setVersionFloor(received)
    const floor = received ?? versionFloor()
    const required = floor !== null && compareVersions(floor, APP_VERSION) > 0
    if (!required && isSnoozed(version)) return null
    return { version, mode: 'download', required, update: null }
  } catch (e) {
    console.warn('[updater] update check failed', e)
    return null
  }
}

/**
 * Checks at once, then on window focus when 12 hours have passed since the last
 * check; once a restart has been offered, never again in this page. A later
 * notice replaces an earlier one. Answers the function that stops it.
 */
export function scheduleUpdateChecks(
  runCheck: () => Promise<UpdateNotice | null>,
  show: (notice: UpdateNotice) => void,
): () => void {
  let lastCheck = Number.NEGATIVE_INFINITY
  let restartOffered = false
  let stopped = false
  const start = () => {
    if (restartOffered || stopped) return
    lastCheck = Date.now()
    void runCheck().then(
      (notice) => {
        if (stopped || !notice) return
        if (notice.mode === 'restart') restartOffered = true
        show(notice)
      },
      (e) => console.warn('[updater] update check failed', e),
    )
  }
  const onFocus = () => {
    if (Date.now() - lastCheck >= CHECK_INTERVAL_MS) start()
  }
  window.addEventListener('focus', onFocus)
  start()
  return () => {
    stopped = true
    window.removeEventListener('focus', onFocus)
  }
}

/**
 * Lets the page flush (its "beforeunload" listeners run), waits 1.5 seconds, then
 * installs the downloaded update (Windows) or relaunches into the installed one.
 */
export async function restartIntoUpdate(update: Update | null): Promise<void> {
  window.dispatchEvent(new Event('beforeunload'))
  await new Promise((resolve) => setTimeout(resolve, RELAUNCH_DELAY_MS))
  try {
    if (installChannel() === 'windows' && update) await update.install()
    else await relaunch()
  } catch (e) {
    console.warn('[updater] relaunch failed', e)
  }
}

export async function copyMigrationCommand(): Promise<void> {
  try {
    await navigator.clipboard.writeText(MIGRATION_COMMAND)
  } catch (e) {
    console.warn('[updater] clipboard write failed', e)
  }
}

export async function openDownloads(): Promise<void> {
  try {
    await openUrl(downloadsUrl())
  } catch (e) {
    console.warn('[updater] open downloads failed', e)
  }
}

export async function openChangelog(): Promise<void> {
  try {
    await openUrl(changelogUrl())
  } catch (e) {
    console.warn('[updater] open changelog failed', e)
  }
}
