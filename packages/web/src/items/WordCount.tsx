// The word count in the editor's footer: recounted a while after the body last changed (never
// on every keystroke), a long body in idle slices, with the size warnings and the large-table hint.
import { useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import { formatLocale } from '@/i18n/intlFormat'
import { runInSlices } from '@/lib/idleSlices'
import { TABLE_WARNING_ROWS, figuresCounter, limitShare, sizeWarning, type WordFigures } from './wordCount'

export const RECOUNT_DELAY_MS = 600

const NOTHING_COUNTED: WordFigures = { hasText: false, words: 0, characters: 0, tasks: { done: 0, total: 0 }, size: 0, tableRows: 0 }

/** The body the editor last reported, read by the count without re-rendering the pane per keystroke. */
export interface BodyFeed {
  get: () => string
  set: (body: string) => void
  subscribe: (listener: () => void) => () => void
}

export function createBodyFeed(initial: string): BodyFeed {
  let body = initial
  const listeners = new Set<() => void>()
  return {
    get: () => body,
    set: (next) => {
      if (next === body) return
      body = next
      for (const l of listeners) l()
    },
    subscribe: (listener) => {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

export interface WordCountProps {
  feed: BodyFeed
  /** The synchronisation size of the item with a body. */
  sizeOf: (body: string) => number
  /** The split action, when splitting is offered. */
  onSplit?: () => void
}

export function WordCount({ feed, sizeOf, onSplit }: WordCountProps) {
  const { t } = useTranslation(['editor', 'notes'])
  const body = useSyncExternalStore(feed.subscribe, feed.get, feed.get)
  const size = useRef(sizeOf)
  size.current = sizeOf
  const [counted, setCounted] = useState<{ body: string; figures: WordFigures } | null>(null)
  // Counted at once when the footer opens, then 600 ms after the body last changed; a long body
  // in slices (the first before the footer is drawn), and a newer body drops the count still running.
  const opened = counted !== null
  useLayoutEffect(() => {
    if (body === counted?.body) return
    let cancel = () => {}
    const count = () => {
      const counter = figuresCounter(body, size.current)
      cancel = runInSlices((timeLeft) => {
        const figures = counter(timeLeft)
        if (figures) setCounted({ body, figures })
        return figures !== null
      })
    }
    const timer = opened ? setTimeout(count, RECOUNT_DELAY_MS) : undefined
    if (!opened) count()
    return () => {
      clearTimeout(timer)
      cancel()
    }
    // Only a new body starts a count; the one that finishes changes `counted`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [body])
  const figures = counted?.figures ?? NOTHING_COUNTED

  const locale = formatLocale()
  const number = new Intl.NumberFormat(locale)
  const warning = sizeWarning(figures.size)
  const tone = warning === 'overLimit' ? 'text-danger' : warning === 'syncLimit' || warning === 'veryLong' ? 'text-warning' : 'text-fg-muted'
  const parts: string[] = []
  if (figures.hasText) {
    parts.push(t('editor:wordCount.words', { count: figures.words, formatted: number.format(figures.words) }))
    parts.push(t('editor:wordCount.characters', { count: figures.characters, formatted: number.format(figures.characters) }))
    const { done, total } = figures.tasks
    if (total > 0) parts.push(t('editor:wordCount.tasksChecked', { count: total, done: number.format(done), formatted: number.format(total) }))
  }
  let note = ''
  if (warning === 'overLimit') note = t('editor:wordCount.overSyncLimit')
  else if (warning === 'syncLimit') {
    const share = new Intl.NumberFormat(locale, { style: 'percent' }).format(limitShare(figures.size) / 100)
    note = t('editor:wordCount.syncLimit', { share })
  } else if (warning === 'veryLong') note = t('editor:wordCount.veryLong')
  else if (warning === 'gettingLong') note = t('editor:wordCount.gettingLong')
  const splittable = onSplit && (warning === 'overLimit' || warning === 'syncLimit')
  const largeTable = figures.tableRows > TABLE_WARNING_ROWS

  return (
    <div data-testid="word-count" data-warning={warning ?? ''} className={`flex min-w-0 flex-wrap items-center gap-x-2 text-xs ${tone}`}>
      {parts.length > 0 && (
        <span>
          {parts.join(' · ')}
          {note}
        </span>
      )}
      {splittable && (
        <button type="button" data-testid="split-note" className="underline hover:text-fg" onClick={onSplit}>
          {t('notes:split.action')}
        </button>
      )}
      {largeTable && <span className="text-warning">{t('editor:wordCount.largeTableWarning', { count: figures.tableRows, rows: number.format(figures.tableRows) })}</span>}
    </div>
  )
}
