// How much of the storage allowance is used, with a refresh that spins for at least 600 ms.
import { ArrowClockwise } from '@phosphor-icons/react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { formatBytes } from '@/lib/formatBytes'

export const MIN_SPIN_MS = 600

/** Percentage used, at most 100; null when there is no allowance. */
export function storagePercent(used: number, max: number): number | null {
  if (!(max > 0)) return null
  return Math.min((Math.max(0, used) / max) * 100, 100)
}

/** A size without a trailing ".0" ("2 MB", "1.5 KB"). */
export const shortBytes = (n: number) => formatBytes(n).replace(/\.0(?= )/, '')

export interface StorageBarProps {
  label: string
  used: number
  max: number
  onRefresh?: () => Promise<unknown> | void
  onOpen?: () => void
}

export function StorageBar({ label, used, max, onRefresh, onOpen }: StorageBarProps) {
  const { t } = useTranslation('common')
  const [spinning, setSpinning] = useState(false)
  const alive = useRef(true)
  useEffect(() => () => void (alive.current = false), [])
  const pct = storagePercent(used, max)
  if (pct === null) return null
  const refresh = async () => {
    if (!onRefresh || spinning) return
    setSpinning(true)
    const started = Date.now()
    try {
      await onRefresh()
    } catch {
      /* the bar keeps the last known numbers */
    }
    const left = MIN_SPIN_MS - (Date.now() - started)
    if (left > 0) await new Promise((r) => setTimeout(r, left))
    if (alive.current) setSpinning(false)
  }
  const text = t('storageBar.usage', { percent: Math.round(pct), used: shortBytes(used), max: shortBytes(max) })
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center gap-2 text-[13px]">
        {onOpen ? (
          <button type="button" onClick={onOpen} className="font-medium text-fg hover:underline">
            {label}
          </button>
        ) : (
          <span className="font-medium text-fg">{label}</span>
        )}
        <span className="ms-auto text-fg-muted tabular-nums">{text}</span>
        {onRefresh && (
          <button type="button" aria-label={t('storageBar.refresh')} onClick={() => void refresh()} className="flex size-6 items-center justify-center rounded-md text-fg-muted hover:bg-fg/8 hover:text-fg">
            <ArrowClockwise aria-hidden="true" size={14} className={spinning ? 'animate-spin' : ''} />
          </button>
        )}
      </div>
      <div role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(pct)} aria-valuetext={text} className="h-1.5 overflow-hidden rounded-full bg-fg/10">
        <div className={`h-full rounded-full ${pct > 80 ? 'bg-amber-500' : 'bg-accent-fill'}`} style={{ width: `${Math.max(pct, 0.5)}%` }} />
      </div>
    </div>
  )
}
