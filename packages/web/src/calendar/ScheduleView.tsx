// The schedule page of the item menu: a month grid picks the day; with a day come the all-day
// switch, the start and end times, the repeat of events and the alerts. A change made on one
// occurrence of a repeating item asks whether it is for that one, the following or all.
import { ArrowLeft, Bell, Gear, Trash } from '@phosphor-icons/react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { formatLocale, localDay, weekStartFor } from '@/i18n/intlFormat'
import { parseTimeInput, scheduleOf, type EventAlert } from '@/journal/schedule'
import type { NoteRecord } from '@/store/notesRepo'
import { getSettings } from '@/store/userSettings'
import { calendarAlertsOf } from '@/store/userSettingsShape'
import { MonthGrid } from '@/ui/MonthGrid'
import { entryDay, typeOf } from '@/ui/notesViewUtils'
import type { RepeatScope, WorkspaceStore } from '@/workspace/workspaceStore'
import type { OccurrenceChange } from '@/journal/schedule'
import {
  MAX_ALERTS, REPEAT_PRESETS, TIMED_ALERT_PRESETS, alertText, allDayPresets, applyPreset, customAlert,
  intlScheduleFormat, presetOf, presetRule, repeatText, sameAlert, sortAlerts, type AlertUnit, type RepeatPreset,
} from './scheduleText'

export interface ScheduleViewProps {
  item: NoteRecord
  store: WorkspaceStore
  /** The occurrence shown (a repeating item opened at one of its days). */
  occurrence?: string
  onBack: () => void
  onReminderSettings?: () => void
}

type Change = OccurrenceChange & { day?: string }

export function ScheduleView({ item, store, occurrence, onBack, onReminderSettings }: ScheduleViewProps) {
  const { t } = useTranslation(['shell', 'common'])
  const type = typeOf(item)
  const journal = type === 'journal'
  const schedule = scheduleOf(item.trackers, type, journal ? entryDay(item) : undefined)
  const shown = occurrence ?? schedule?.day ?? null
  const today = localDay(Date.now())
  const [focus, setFocus] = useState(shown ?? today)
  const [asking, setAsking] = useState<Change | null>(null)
  const [notice, setNotice] = useState<string | null>(null)
  const [amount, setAmount] = useState('30')
  const [unit, setUnit] = useState<AlertUnit>(schedule?.time ? 'minutes' : 'days')
  const fmt = intlScheduleFormat(formatLocale())
  const translate = (key: string, options?: Record<string, unknown>) => t(key, options) as string

  const apply = async (change: Change, scope?: RepeatScope) => {
    const result = await store.applyScheduleChange(item.id, shown ?? change.day ?? today, change, scope)
    setAsking(result === 'ask' ? change : null)
  }

  const allDay = !schedule?.time
  // Alerts that are still the defaults of the other kind become this kind's defaults.
  const swapDefaults = (to: 'timed' | 'allDay'): Change => {
    const defaults = calendarAlertsOf(getSettings().calendar)
    const from: EventAlert[] = to === 'timed' ? defaults.allDay : defaults.timed
    const now = schedule?.alerts ?? []
    const same = now.length === from.length && now.every((a, i) => sameAlert(a, from[i]))
    return same ? { alerts: to === 'timed' ? defaults.timed : defaults.allDay } : {}
  }
  const alerts = schedule?.alerts ?? []
  const setAlerts = (next: EventAlert[]) => {
    if (next.length > MAX_ALERTS) return setNotice(t('shell:alerts.max'))
    setNotice(null)
    void apply({ alerts: sortAlerts(next) })
  }
  const toggleAlert = (a: EventAlert) =>
    setAlerts(alerts.some((x) => sameAlert(x, a)) ? alerts.filter((x) => !sameAlert(x, a)) : [...alerts, a])
  const presets: EventAlert[] = allDay ? allDayPresets(alerts) : TIMED_ALERT_PRESETS.map((before) => ({ before }))
  const others = alerts.filter((a) => !presets.some((p) => sameAlert(p, a)))

  const timeField = (label: string, value: string | undefined, commit: (v: string | null) => void, testid: string, clearable = false) => (
    <label className="flex items-center justify-between gap-2">
      <span>{label}</span>
      <input
        key={value ?? ''}
        data-testid={testid}
        defaultValue={value ? fmt.time(value) : ''}
        className="w-24 rounded border border-divider bg-transparent px-1 py-0.5 text-end"
        onKeyDown={(e) => e.key === 'Enter' && (e.currentTarget as HTMLInputElement).blur()}
        onBlur={(e) => {
          const text = e.currentTarget.value.trim()
          if (!text) return clearable ? commit(null) : undefined
          const parsed = parseTimeInput(text)
          if (parsed && parsed !== value) commit(parsed)
        }}
      />
    </label>
  )

  return (
    <div data-testid="schedule-view" className="flex flex-col gap-2 px-2 py-1.5">
      <button type="button" role="menuitem" onClick={onBack} className="-mx-2 flex items-center gap-2 rounded-md px-2 py-1.5 text-start outline-none hover:bg-fg/8 focus-visible:bg-fg/8">
        <ArrowLeft aria-hidden="true" size={16} />
        {t(journal ? 'shell:noteOptionsMenu.entryDate' : 'shell:noteOptionsMenu.schedule')}
      </button>
      <MonthGrid
        focus={focus}
        weekStart={weekStartFor()}
        selected={shown}
        today={today}
        onFocus={setFocus}
        onPick={(day) => {
          if (day === shown) return
          if (journal) void apply({ shiftDays: 0, day })
          else void apply({ day })
        }}
      />
      {asking && (
        <div role="group" data-testid="repeat-scope" aria-label={t('shell:repeat.changeTitle')} className="flex flex-col gap-1 rounded-md border border-divider p-2">
          <p className="font-medium">{t('shell:repeat.changeTitle')}</p>
          {(['this', 'following', 'all'] as const).map((scope) => (
            <button key={scope} type="button" role="menuitem" data-scope={scope} className="rounded px-2 py-1 text-start hover:bg-fg/8" onClick={() => void apply(asking, scope)}>
              {t(scope === 'this' ? 'shell:repeat.thisOccurrence' : scope === 'following' ? 'shell:repeat.thisAndFollowing' : 'shell:repeat.allOccurrences')}
            </button>
          ))}
          <button type="button" className="rounded px-2 py-1 text-start text-fg-muted hover:bg-fg/8" onClick={() => setAsking(null)}>
            {t('common:actions.cancel')}
          </button>
        </div>
      )}
      {schedule && !journal && (
        <>
          <label className="flex items-center justify-between gap-2">
            <span>{t('shell:calendar.allDay')}</span>
            <input
              type="checkbox"
              role="switch"
              data-testid="schedule-all-day"
              checked={allDay}
              onChange={(e) => void apply(e.target.checked ? { time: null, ...swapDefaults('allDay') } : { time: '09:00', timeEnd: '10:00', ...swapDefaults('timed') })}
            />
          </label>
          {!allDay && timeField(t('shell:noteOptionsMenu.starts'), schedule.time, (v) => void apply({ time: v }), 'schedule-start')}
          {!allDay && timeField(t('shell:noteOptionsMenu.endsAt'), schedule.timeEnd, (v) => void apply({ timeEnd: v }), 'schedule-end', true)}
          {type === 'event' && (
            <label className="flex items-center justify-between gap-2">
              <span>{t('shell:repeat.title')}</span>
              <select
                data-testid="schedule-repeat"
                className="max-w-40 rounded border border-divider bg-surface-2 px-1 py-0.5"
                value={presetOf(schedule.repeat, schedule.day) ?? ''}
                onChange={(e) => {
                  const next = applyPreset(schedule.repeat, e.target.value as RepeatPreset, schedule.day)
                  if (next !== schedule.repeat) void apply({ repeat: next })
                }}
              >
                {presetOf(schedule.repeat, schedule.day) === null && schedule.repeat && (
                  <option value="">{repeatText(schedule.repeat, schedule.day, translate, fmt)}</option>
                )}
                {REPEAT_PRESETS.map((p) => {
                  const rule = presetRule(p, schedule.day)
                  return (
                    <option key={p} value={p}>
                      {rule ? repeatText(rule, schedule.day, translate, fmt) : t('shell:repeat.never')}
                    </option>
                  )
                })}
              </select>
            </label>
          )}
          <div role="group" aria-label={t('shell:alerts.title')} data-testid="schedule-alerts" className="flex flex-col gap-0.5">
            <p className="flex items-center gap-1 font-medium"><Bell aria-hidden="true" size={14} />{t('shell:alerts.title')}</p>
            {presets.map((a) => {
              const on = alerts.some((x) => sameAlert(x, a))
              return (
                <button key={JSON.stringify(a)} type="button" role="menuitemcheckbox" aria-checked={on} data-alert={JSON.stringify(a)} onClick={() => toggleAlert(a)} className="flex items-center gap-2 rounded px-1 py-0.5 text-start hover:bg-fg/8">
                  <span aria-hidden="true" className={`size-3 rounded-sm border ${on ? 'border-accent-fill bg-accent-fill' : 'border-divider'}`} />
                  {alertText(a, translate, fmt)}
                </button>
              )
            })}
            {others.map((a) => (
              <span key={JSON.stringify(a)} className="flex items-center justify-between gap-2 px-1">
                {alertText(a, translate, fmt)}
                <button type="button" aria-label={t('common:actions.delete')} className="rounded p-0.5 hover:bg-fg/8" onClick={() => toggleAlert(a)}>
                  <Trash aria-hidden="true" size={12} />
                </button>
              </span>
            ))}
            <form
              className="mt-1 flex items-center gap-1"
              aria-label={t('shell:alerts.custom')}
              onSubmit={(e) => {
                e.preventDefault()
                const made = customAlert(Number(amount), unit, allDay, alerts.find((a): a is { days: number; at: string } => 'days' in a)?.at)
                if (!made) return
                setNotice(made.capped ? t('shell:alerts.weeksCap') : null)
                if (!alerts.some((x) => sameAlert(x, made.alert))) setAlerts([...alerts, made.alert])
              }}
            >
              <input type="number" min={0} max={999} value={amount} aria-label={t('shell:alerts.custom')} data-testid="custom-alert-amount" onChange={(e) => setAmount(e.target.value)} className="w-14 rounded border border-divider bg-transparent px-1 py-0.5" />
              <select value={unit} data-testid="custom-alert-unit" onChange={(e) => setUnit(e.target.value as AlertUnit)} className="rounded border border-divider bg-surface-2 px-1 py-0.5">
                {(allDay ? (['days', 'weeks'] as const) : (['minutes', 'hours', 'days', 'weeks'] as const)).map((u) => (
                  <option key={u} value={u}>{t(`shell:alerts.unit${u[0].toUpperCase()}${u.slice(1)}`)}</option>
                ))}
              </select>
              <button type="submit" data-testid="custom-alert-add" className="rounded px-2 py-0.5 hover:bg-fg/8">{t('shell:alerts.add')}</button>
            </form>
            {notice && <p role="status" data-testid="schedule-notice" className="text-xs text-fg-muted">{notice}</p>}
          </div>
          <button type="button" className="flex items-center gap-2 rounded px-1 py-1 text-start text-danger hover:bg-fg/8" onClick={() => void store.clearSchedule(item.id)}>
            <Trash aria-hidden="true" size={14} />
            {t('shell:noteOptionsMenu.clearDate')}
          </button>
        </>
      )}
      {onReminderSettings && (
        <button type="button" data-testid="open-reminder-settings" className="flex items-center gap-2 rounded px-1 py-1 text-start hover:bg-fg/8" onClick={onReminderSettings}>
          <Gear aria-hidden="true" size={14} />
          {t('shell:calendar.reminderSettings')}
        </button>
      )}
    </div>
  )
}
