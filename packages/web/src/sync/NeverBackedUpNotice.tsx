// The warning inside delete confirmations for items that exist only on this device.
import { Warning } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { db } from '@/store/db'
import { isNeverBackedUp } from './neverBackedUp'
import { useLiveQuery } from './useLiveQuery'

export interface NeverBackedUpNoticeProps {
  ids: readonly string[]
  /** Items whose latest push failed. */
  failedIds?: ReadonlySet<string>
}

export function NeverBackedUpNotice({ ids, failedIds }: NeverBackedUpNoticeProps) {
  const { t } = useTranslation('common')
  const key = ids.join(',')
  const rows = useLiveQuery(() => db.notes.bulkGet([...ids]), [key])
  if (!rows) return null
  const live = rows.filter((r) => r && !r.deleted)
  const never = live.filter((r) => isNeverBackedUp(r!)).length
  const failed = live.filter((r) => !isNeverBackedUp(r!) && r!.dirty !== 0 && failedIds?.has(r!.id)).length
  if (!never && !failed) return null
  return (
    <div role="note" className="mt-3 flex items-start gap-2 rounded-lg bg-warning/10 px-3 py-2 text-sm text-fg">
      <Warning aria-hidden="true" size={16} className="mt-0.5 shrink-0 text-warning" />
      <div>
        {never > 0 && <p>{never === 1 && ids.length === 1 ? t('neverBackedUp.one') : t('neverBackedUp.some', { count: never })}</p>}
        {failed > 0 && <p>{failed === 1 && ids.length === 1 ? t('neverBackedUp.changesOne') : t('neverBackedUp.changesSome', { count: failed })}</p>}
      </div>
    </div>
  )
}
