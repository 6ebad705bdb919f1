// The device-limit dialog: the account's active devices, each with a Remove button that frees
// its slot for this device (the sign-in then goes on), the devices removed lately, the phrase
// of an OAuth sign-in to save before anything else, and a sign-out that keeps unsynced notes.
import { Devices } from '@phosphor-icons/react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { relativeTime } from '@/i18n/intlFormat'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import { useAuth } from './authState'
import { type DeviceRow, shortDeviceId } from './devices'
import { deviceSlots, revokedRows } from './deviceSlots'

function platformLabel(t: (key: string) => string, platform: string): string {
  if (platform === 'desktop') return t('deviceLimit.platformDesktop')
  if (platform === 'web') return t('deviceLimit.platformWeb')
  return platform
}

export default function DeviceLimitModal() {
  const { t } = useTranslation('security')
  const { t: tSettings } = useTranslation('settings')
  const { auth, resolveDeviceLimit, signOut } = useAuth()
  const [removing, setRemoving] = useState<string | null>(null)
  const [signingOut, setSigningOut] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [phraseShown, setPhraseShown] = useState(false)
  if (auth.status !== 'device_limit_reached') return null

  const busy = removing !== null || signingOut
  const slots = deviceSlots(auth.devices, auth.deviceId)
  const active = slots.flatMap((s) => s.rows)
  const revoked = revokedRows(auth.devices)

  const remove = async (row: DeviceRow) => {
    setRemoving(row.device_id)
    setError(null)
    const answer = await resolveDeviceLimit(row.device_id)
    setRemoving(null)
    if (!answer.ok) setError(answer.error ?? t('deviceLimit.noPending'))
  }

  const row = (r: DeviceRow, dimmed: boolean) => (
    <li
      key={r.device_id}
      data-device-id={r.device_id}
      className={`flex items-center gap-3 rounded-lg border border-divider px-3 py-2 ${dimmed ? 'opacity-55' : ''}`}
    >
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium text-fg">
          {r.device_name} <span className="font-mono text-xs text-fg-muted">{shortDeviceId(r.device_id)}</span>
        </p>
        <p className="text-xs text-fg-muted">
          {dimmed
            ? tSettings('devices.removedAt', { time: relativeTime(r.revoked_at!) })
            : t('deviceLimit.lastActive', { platform: platformLabel(t, r.platform), when: relativeTime(r.last_seen_at) })}
        </p>
      </div>
      {!dimmed && (
        <Button size="sm" variant="dangerSoft" disabled={busy} onClick={() => void remove(r)}>
          {removing === r.device_id ? t('deviceLimit.removing') : t('deviceLimit.remove')}
        </Button>
      )}
    </li>
  )

  return (
    <main data-screen="deviceLimit" className="min-h-screen bg-[rgb(var(--ml-surface-0))]">
      <Modal title={t('deviceLimit.title')} icon={Devices} iconClassName="text-warning" width="md">
        <ModalBody>
          <p className="text-sm text-fg-muted">{t('deviceLimit.body', { count: slots.length, limit: auth.limit })}</p>
          <h3 className="mt-4 mb-2 text-xs font-semibold tracking-wide text-fg-muted uppercase">{t('deviceLimit.activeDevices')}</h3>
          <ul className="flex flex-col gap-2" aria-label={t('deviceLimit.activeDevices')}>
            {active.map((r) => row(r, false))}
          </ul>
          {revoked.length > 0 && (
            <>
              <h3 className="mt-4 mb-2 text-xs font-semibold tracking-wide text-fg-muted uppercase">{tSettings('devices.recentlyRemoved')}</h3>
              <ul className="flex flex-col gap-2" aria-label={tSettings('devices.recentlyRemoved')}>
                {revoked.map((r) => row(r, true))}
              </ul>
            </>
          )}
          {error && (
            <p role="alert" className="mt-4 rounded-lg bg-danger/10 px-3 py-2 text-sm text-danger">
              {error}
            </p>
          )}
          {auth.method === 'oauth' && (
            <section className="mt-4 rounded-lg border border-warning/40 bg-warning/8 px-3 py-3">
              <h3 className="text-sm font-semibold text-fg">{t('deviceLimit.saveRecoveryHeading')}</h3>
              <p className="mt-1 text-xs text-fg-muted">{t('deviceLimit.saveRecoveryBody')}</p>
              {phraseShown && (
                <p data-testid="limit-phrase" className="mt-2 rounded bg-surface-1 px-2 py-1.5 font-mono text-sm break-words text-fg" dir="ltr">
                  {auth.phrase}
                </p>
              )}
              <Button size="sm" className="mt-2" onClick={() => setPhraseShown((v) => !v)}>
                {phraseShown ? t('deviceLimit.hidePhrase') : t('deviceLimit.viewRecoveryPhrase')}
              </Button>
            </section>
          )}
          <p className="mt-4 text-xs text-fg-muted">{t('deviceLimit.signOutHint')}</p>
        </ModalBody>
        <ModalActions>
          <Button
            disabled={busy}
            onClick={() => {
              setSigningOut(true)
              void signOut({ keepUnsyncedNotes: true }).finally(() => setSigningOut(false))
            }}
          >
            {t('deviceLimit.signOut')}
          </Button>
        </ModalActions>
      </Modal>
    </main>
  )
}
