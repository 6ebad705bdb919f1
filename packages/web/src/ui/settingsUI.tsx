// Building blocks of the settings panes: headings, notes, callouts, status blocks,
// tabs, the two-step reset and small helpers.
import {
  CheckCircle, Copy, Info, Warning, WarningOctagon, type Icon, Check, ArrowCounterClockwise,
} from '@phosphor-icons/react'
import { type ReactNode, useLayoutEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useArmed } from './DeleteButton'
import { SegmentedControl, type SegmentedControlProps } from './SegmentedControl'
import { useCopy } from './useCopy'

export type Tone = 'info' | 'success' | 'warning' | 'danger' | 'neutral'

const TONE_TEXT: Record<Tone, string> = {
  info: 'text-accent',
  success: 'text-success',
  warning: 'text-warning',
  danger: 'text-danger',
  neutral: 'text-fg-muted',
}
const TONE_BOX: Record<Tone, string> = {
  info: 'border-accent/25 bg-accent/6',
  success: 'border-success/25 bg-success/6',
  warning: 'border-warning/30 bg-warning/7',
  danger: 'border-danger/25 bg-danger/6',
  neutral: 'border-divider bg-fg/3',
}
const TONE_ICON: Record<Tone, Icon> = { info: Info, success: CheckCircle, warning: Warning, danger: WarningOctagon, neutral: Info }

/** The heading of a settings section; `setting` is its settings-search anchor. */
export function SectionHeading({ children, description, setting }: { children: ReactNode; description?: ReactNode; setting?: string }) {
  return (
    <div className="mb-2" data-setting={setting}>
      <h3 className="text-[13px] font-semibold tracking-wide text-fg">{children}</h3>
      {description && <p className="mt-0.5 text-[13px] text-fg-muted">{description}</p>}
    </div>
  )
}

/** Title and description of a settings row. */
export function RowTitle({ title, description }: { title: ReactNode; description?: ReactNode }) {
  return (
    <div className="min-w-0 flex-1">
      <div className="text-sm font-medium text-fg">{title}</div>
      {description && <div className="mt-0.5 text-[13px] leading-snug text-fg-muted">{description}</div>}
    </div>
  )
}

/** A quiet explanatory line with an information mark. */
export function InfoNote({ children }: { children: ReactNode }) {
  return (
    <p className="flex items-start gap-1.5 text-xs leading-relaxed text-fg-muted">
      <Info aria-hidden="true" size={14} className="mt-px shrink-0" />
      <span>{children}</span>
    </p>
  )
}

export function ToneIcon({ tone, size = 18, icon }: { tone: Tone; size?: number; icon?: Icon }) {
  const IconComp = icon ?? TONE_ICON[tone]
  return <IconComp aria-hidden="true" size={size} weight="fill" className={`shrink-0 ${TONE_TEXT[tone]}`} />
}

/** A boxed message with a tone, an optional title and an action. */
export function Callout({ tone = 'info', title, action, children }: { tone?: Tone; title?: ReactNode; action?: ReactNode; children?: ReactNode }) {
  return (
    <div role={tone === 'danger' || tone === 'warning' ? 'alert' : 'note'} className={`flex items-start gap-3 rounded-lg border px-3.5 py-3 ${TONE_BOX[tone]}`}>
      <ToneIcon tone={tone} />
      <div className="min-w-0 flex-1 text-[13px] leading-snug text-fg-soft">
        {title && <div className="mb-0.5 font-semibold text-fg">{title}</div>}
        {children}
      </div>
      {action && <div className="shrink-0 self-center">{action}</div>}
    </div>
  )
}

/** A one-line notice inside a pane. */
export function Notice({ tone = 'neutral', children }: { tone?: Tone; children: ReactNode }) {
  return (
    <div role="status" className={`flex items-center gap-2 rounded-md px-2.5 py-1.5 text-[13px] ${TONE_BOX[tone]} border`}>
      <ToneIcon tone={tone} size={15} />
      <span className="text-fg-soft">{children}</span>
    </div>
  )
}

/** A transient message at the foot of the window. */
export function Snackbar({ children, action, tone = 'neutral' }: { children: ReactNode; action?: ReactNode; tone?: Tone }) {
  return (
    <div
      role="status"
      aria-live="polite"
      className="ml-fade-enter fixed bottom-5 left-1/2 z-[90] flex max-w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 items-center gap-3 rounded-xl bg-neutral-900 px-4 py-2.5 text-sm text-white shadow-dialog dark:bg-neutral-700"
    >
      {tone !== 'neutral' && <ToneIcon tone={tone} size={16} />}
      <span className="flex-1">{children}</span>
      {action}
    </div>
  )
}

export function Badge({ tone = 'neutral', children }: { tone?: Tone; children: ReactNode }) {
  const colours: Record<Tone, string> = {
    info: 'bg-accent/12 text-accent',
    success: 'bg-success/12 text-success',
    warning: 'bg-warning/14 text-warning',
    danger: 'bg-danger/12 text-danger',
    neutral: 'bg-fg/8 text-fg-soft',
  }
  return <span className={`inline-flex h-5 items-center rounded-full px-2 text-[11px] font-semibold ${colours[tone]}`}>{children}</span>
}

export function Spinner({ size = 16, label }: { size?: number; label?: string }) {
  const { t } = useTranslation('common')
  return (
    <span role="status" aria-label={label ?? t('loading')} className="inline-flex">
      <span
        aria-hidden="true"
        className="animate-spin rounded-full border-2 border-current border-e-transparent text-accent motion-reduce:animate-[spin_1.6s_linear_infinite]"
        style={{ width: size, height: size }}
      />
    </span>
  )
}

/** A progress bar; `value` from 0 to 1, or null for an unknown amount. */
export function ProgressBar({ value, label, tone = 'info' }: { value: number | null; label?: string; tone?: 'info' | 'warning' | 'danger' }) {
  const pct = value === null ? null : Math.round(Math.min(1, Math.max(0, value)) * 100)
  const fill = tone === 'danger' ? 'bg-danger' : tone === 'warning' ? 'bg-amber-500' : 'bg-accent-fill'
  return (
    <div role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct ?? undefined} className="h-1.5 w-full overflow-hidden rounded-full bg-fg/10">
      <div className={`h-full rounded-full transition-[width] ${fill} ${pct === null ? 'w-1/3 animate-pulse' : ''}`} style={pct === null ? undefined : { width: `${pct}%` }} />
    </div>
  )
}

/** A short status with a tone mark: "Synced", "Offline" … */
export function StatusLine({ tone = 'neutral', children }: { tone?: Tone; children: ReactNode }) {
  const dot: Record<Tone, string> = { info: 'bg-accent', success: 'bg-success', warning: 'bg-warning', danger: 'bg-danger', neutral: 'bg-fg-muted' }
  return (
    <span className="inline-flex items-center gap-1.5 text-[13px] text-fg-soft">
      <span aria-hidden="true" className={`size-2 rounded-full ${dot[tone]}`} />
      {children}
    </span>
  )
}

export function EmptyState({ icon: IconComp, title, children, action }: { icon?: Icon; title: ReactNode; children?: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-2 px-6 py-10 text-center">
      {IconComp && (
        <span className="mb-1 flex size-12 items-center justify-center rounded-2xl bg-fg/6 text-fg-muted">
          <IconComp aria-hidden="true" size={24} />
        </span>
      )}
      <div className="text-sm font-semibold text-fg">{title}</div>
      {children && <div className="max-w-xs text-[13px] text-fg-muted">{children}</div>}
      {action && <div className="mt-2">{action}</div>}
    </div>
  )
}

export function StatTile({ label, value, icon: IconComp, hint }: { label: ReactNode; value: ReactNode; icon?: Icon; hint?: ReactNode }) {
  return (
    <div className="rounded-xl border border-divider bg-surface-1 px-4 py-3">
      <div className="flex items-center gap-1.5 text-xs font-medium text-fg-muted">
        {IconComp && <IconComp aria-hidden="true" size={14} />}
        {label}
      </div>
      <div className="mt-1 text-xl font-semibold text-fg tabular-nums">{value}</div>
      {hint && <div className="mt-0.5 text-xs text-fg-muted">{hint}</div>}
    </div>
  )
}

/** The segmented choice of a settings row (full width). */
export function Segmented<V extends string>(props: SegmentedControlProps<V>) {
  return <SegmentedControl block size="sm" {...props} />
}

export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex h-5 min-w-5 items-center justify-center rounded border border-divider border-b-2 bg-surface-1 px-1 font-sans text-[11px] font-medium text-fg-soft">
      {children}
    </kbd>
  )
}

export function Separator({ className = '' }: { className?: string }) {
  return <hr className={`my-4 border-0 border-t border-divider ${className}`} />
}

/** A button that copies a text and shows a check mark for a moment. */
export function CopyButton({ text, label }: { text: string; label?: string }) {
  const { t } = useTranslation('common')
  const { copy, copiedId } = useCopy()
  const copied = copiedId !== null
  return (
    <button
      type="button"
      onClick={() => void copy(text)}
      className={`inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-xs font-medium transition-colors ${copied ? 'text-success' : 'text-fg-soft hover:bg-fg/6 hover:text-fg'}`}
    >
      {copied ? <Check aria-hidden="true" size={14} weight="bold" /> : <Copy aria-hidden="true" size={14} />}
      {copied ? t('actions.copied') : (label ?? t('actions.copy'))}
    </button>
  )
}

/** At the foot of a pane: the first click arms for 3 seconds, a second click resets. */
export function ResetDefaultsButton({ onReset }: { onReset: () => void }) {
  const { t } = useTranslation('settings')
  const [armed, arm, disarm] = useArmed()
  return (
    <button
      type="button"
      data-ml-armed={armed ? '' : undefined}
      onClick={() => {
        if (armed) {
          disarm()
          onReset()
        } else arm()
      }}
      className={`inline-flex h-8 items-center gap-1.5 rounded-lg px-2.5 text-[13px] font-medium transition-colors ${
        armed ? 'bg-danger/10 text-danger' : 'text-fg-muted hover:bg-fg/6 hover:text-fg'
      }`}
    >
      <ArrowCounterClockwise aria-hidden="true" size={15} />
      {armed ? t('appearance.resetDefaultsConfirm') : t('appearance.resetDefaults')}
    </button>
  )
}

export interface PaneTabMeasure {
  iconWidth: number
  labelWidth: number
  widestWordWidth: number
  /** Left plus right inner spacing of the tab. */
  paddingX: number
}

/**
 * How the pane tabs are laid out: `row` (icon beside the label) when every tab's
 * icon + 6 + label + 16 fits its equal share; `tight` when even the larger of icon
 * and widest word per tab, plus spacing, exceeds the strip.
 */
export function paneTabLayout(tabs: readonly PaneTabMeasure[], innerWidth: number): { row: boolean; tight: boolean } {
  if (tabs.length === 0) return { row: true, tight: false }
  const share = innerWidth / tabs.length
  const row = tabs.every((t) => t.iconWidth + 6 + t.labelWidth + 16 <= share)
  const least = tabs.reduce((sum, t) => sum + Math.max(t.iconWidth, t.widestWordWidth) + t.paddingX, 0)
  return { row, tight: least > innerWidth }
}

export interface PaneTab<V extends string> {
  id: V
  label: string
  icon: Icon
}

let measureCanvas: HTMLCanvasElement | null = null
function textWidth(text: string, font: string): number {
  measureCanvas ??= document.createElement('canvas')
  const ctx = measureCanvas.getContext('2d')
  if (!ctx) return text.length * 7
  ctx.font = font
  return ctx.measureText(text).width
}

/** The tab strip of a settings pane: equal-width columns, laid out by their measured room. */
export function PaneTabs<V extends string>({ tabs, value, onChange, label }: { tabs: readonly PaneTab<V>[]; value: V; onChange: (id: V) => void; label?: string }) {
  const strip = useRef<HTMLDivElement>(null)
  const [layout, setLayout] = useState({ row: true, tight: false })
  useLayoutEffect(() => {
    const el = strip.current
    if (!el) return
    const measure = () => {
      const style = getComputedStyle(el)
      const inner = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
      const first = el.querySelector<HTMLElement>('.ml-pane-tab-label')
      const font = first ? getComputedStyle(first).font : style.font
      const tabEl = el.querySelector<HTMLElement>('[role="tab"]')
      const tabStyle = tabEl ? getComputedStyle(tabEl) : null
      const paddingX = tabStyle ? parseFloat(tabStyle.paddingLeft) + parseFloat(tabStyle.paddingRight) : 16
      setLayout(
        paneTabLayout(
          tabs.map((t) => ({
            iconWidth: 16,
            labelWidth: textWidth(t.label, font),
            widestWordWidth: Math.max(...t.label.split(/\s+/).map((w) => textWidth(w, font))),
            paddingX,
          })),
          inner,
        ),
      )
    }
    measure()
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure)
    ro?.observe(el)
    return () => ro?.disconnect()
  }, [tabs])
  return (
    <div
      ref={strip}
      role="tablist"
      aria-label={label}
      data-row={layout.row ? '' : undefined}
      data-tight={layout.tight ? '' : undefined}
      className="ml-pane-tabs grid auto-cols-fr grid-flow-col gap-0.5 rounded-lg bg-fg/6 p-0.5"
    >
      {tabs.map((tab) => {
        const chosen = tab.id === value
        const IconComp = tab.icon
        return (
          <button
            key={tab.id}
            type="button"
            role="tab"
            aria-selected={chosen}
            onClick={() => onChange(tab.id)}
            className={`flex min-w-0 items-center justify-center rounded-md px-2 py-1.5 text-[13px] font-medium transition-colors ${
              chosen ? 'bg-surface-2 text-fg shadow-sm dark:bg-fg/14' : 'text-fg-muted hover:text-fg'
            }`}
          >
            <IconComp aria-hidden="true" size={16} className="shrink-0" />
            <span className="ml-pane-tab-label truncate">{tab.label}</span>
          </button>
        )
      })}
    </div>
  )
}
