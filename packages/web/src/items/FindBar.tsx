// The find and replace bars over an editor, with their counter and step buttons. The bars speak
// to an editor through a `FindEngine`, so the rich editor and the source editor share them.
import { ArrowDown, ArrowUp, CaretDown, CaretUp, X } from '@phosphor-icons/react'
import type { Editor as TiptapEditor } from '@tiptap/core'
import { type KeyboardEvent, useEffect, useRef, useState, useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import { mountedView } from '@/editor/mountedView'
import { isComposing } from '@/lib/inputProbes'
import { IconButton } from '@/ui/Button'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { endSearch, replaceAll, replaceCurrent, searchState, setQuery, step } from './searchPlugin'
import './find.css'

export type BarMode = 'none' | 'find' | 'replace'

export interface FindStatus {
  total: number
  /** Index of the current match, −1 for none. */
  active: number
  /** Whether the current match may be replaced (a text hit). */
  replaceable: boolean
}

/** What the bars need of an editor. */
export interface FindEngine {
  setQuery(query: string, caseSensitive: boolean): void
  step(by: 1 | -1): void
  replace(text: string): boolean
  replaceAll(text: string): number
  /**
   * Closes the search: the selection goes onto the current match, the highlights go. The editor
   * takes the focus unless `focus` is false (a bar that closes by itself leaves the focus alone).
   */
  end(focus?: boolean): void
  /** The selected text, for a bar opened without a query. */
  selectedText(): string
  status(): FindStatus
  subscribe(listener: () => void): () => void
}

const NO_STATUS: FindStatus = { total: 0, active: -1, replaceable: false }

export function richFindEngine(editor: TiptapEditor): FindEngine {
  let last = NO_STATUS
  // The pane still holds an editor that a remount (invisibles shown or hidden) has destroyed
  // until the new one is ready: a key in the bar then does nothing, rather than throw on its
  // view or write a text no one saves.
  const mounted = () => mountedView(editor) !== null
  return {
    setQuery: (query, caseSensitive) => void (mounted() && setQuery(editor, query, caseSensitive)),
    step: (by) => void (mounted() && step(editor, by)),
    replace: (text) => mounted() && replaceCurrent(editor, text),
    replaceAll: (text) => (mounted() ? replaceAll(editor, text) : 0),
    end: (focus) => void (mounted() && endSearch(editor, focus)),
    selectedText: () => {
      const { from, to } = editor.state.selection
      return editor.state.doc.textBetween(from, to, '\n')
    },
    status: () => {
      const { matches, active } = searchState(editor.state)
      const next = { total: matches.length, active, replaceable: !!matches[active] && !matches[active].node && editor.isEditable }
      if (next.total !== last.total || next.active !== last.active || next.replaceable !== last.replaceable) last = next
      return last
    },
    subscribe: (listener) => {
      editor.on('transaction', listener)
      return () => void editor.off('transaction', listener)
    },
  }
}

const START_TEXT_MAX = 80

/** The text a bar starts with: the seeded term, else the carried query, else a short one-line selection. */
export function startText(seed: string | null, carried: string, selected: string): string {
  if (seed) return seed
  if (carried) return carried
  const trimmed = selected.trim()
  return trimmed.length <= START_TEXT_MAX && !trimmed.includes('\n') ? trimmed : ''
}

/** The counter: "n/total", "0/0" when a query matches nothing, empty without a query. */
export function counterText(query: string, status: FindStatus): string {
  if (!query.trim()) return ''
  if (status.total === 0) return '0/0'
  return `${status.active + 1}/${status.total}`
}

export interface FindBarProps {
  mode: Exclude<BarMode, 'none'>
  engine: FindEngine
  readOnly: boolean
  /** The text the bar opens with. */
  initial: string
  /** Focus and select the field when this changes (not for a seeded bar). */
  focusTick: number
  seeded: boolean
  onSwitch: (mode: Exclude<BarMode, 'none'>, query: string) => void
  /** The query as typed, for the other bar when the shortcut switches to it. */
  onQuery?: (query: string) => void
  onClose: () => void
}

export function FindBar({ mode, engine, readOnly, initial, focusTick, seeded, onSwitch, onQuery, onClose }: FindBarProps) {
  const { t } = useTranslation(['editor', 'common'])
  const [query, setQueryText] = useState(initial)
  const [caseSensitive, setCaseSensitive] = useState(false)
  const [replacement, setReplacement] = useState('')
  const [replaced, setReplaced] = useState<number | null>(null)
  const status = useSyncExternalStore(engine.subscribe, engine.status, engine.status)
  const field = useRef<HTMLInputElement>(null)
  const replaceField = useRef<HTMLInputElement>(null)
  const matchCase = mode === 'replace' && caseSensitive

  useEffect(() => {
    engine.setQuery(query, matchCase)
    setReplaced(null)
    onQuery?.(query)
  }, [engine, query, matchCase, onQuery])

  useEffect(() => {
    if (seeded) return
    field.current?.focus()
    field.current?.select()
  }, [focusTick, seeded])

  // The "replaced" note lasts until the current match changes.
  const activeAtReplace = useRef(-1)
  useEffect(() => {
    if (replaced !== null && status.active !== activeAtReplace.current) setReplaced(null)
  }, [status.active, replaced])

  const onFieldKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(e.nativeEvent)) return
    if (e.key === 'Enter') {
      e.preventDefault()
      engine.step(e.shiftKey ? -1 : 1)
    } else if (e.key === 'Tab' && !e.shiftKey && mode === 'replace') {
      e.preventDefault()
      replaceField.current?.focus()
    }
  }

  const replaceOne = () => {
    if (status.replaceable) engine.replace(replacement)
  }
  const replaceEvery = () => {
    const count = engine.replaceAll(replacement)
    activeAtReplace.current = engine.status().active
    setReplaced(count)
  }

  const counter = counterText(query, status)
  return (
    <div
      data-testid="find-bar"
      data-mode={mode}
      role="search"
      className="flex flex-col gap-1 border-b border-divider bg-surface-1 px-4 py-1.5 text-sm"
    >
      <div className="flex items-center gap-1.5">
        <input
          ref={field}
          data-testid="find-field"
          type="text"
          value={query}
          aria-label={t('common:palette.commands.find')}
          placeholder={t('common:palette.commands.find')}
          onChange={(e) => setQueryText(e.target.value)}
          onKeyDown={onFieldKey}
          className="min-w-0 flex-1 rounded-md border border-divider bg-surface-0 px-2 py-1 text-sm outline-none focus:border-accent"
        />
        {mode === 'replace' && (
          <label className="flex shrink-0 items-center gap-1 text-xs text-fg-muted">
            <input type="checkbox" checked={caseSensitive} onChange={(e) => setCaseSensitive(e.target.checked)} />
            {t('editor:find.caseSensitive')}
          </label>
        )}
        <MatchNav counter={counter} empty={status.total === 0} failed={counter === '0/0'} onStep={(by) => engine.step(by)} />
        {mode === 'find' ? (
          !readOnly && (
            <IconButton
              label={t('common:palette.commands.findReplace')}
              keys={shortcutLabel('findReplace')}
              icon={CaretDown}
              data-testid="open-replace"
              onClick={() => onSwitch('replace', query)}
            />
          )
        ) : (
          <IconButton label={t('editor:find.hideReplace')} icon={CaretUp} data-testid="hide-replace" onClick={() => onSwitch('find', query)} />
        )}
        <IconButton
          label={t(mode === 'find' ? 'editor:find.close' : 'editor:find.closeReplace')}
          keys={shortcutLabel(mode === 'find' ? 'find' : 'findReplace')}
          icon={X}
          data-testid="close-find"
          onClick={onClose}
        />
      </div>
      {mode === 'replace' && (
        <div className="flex items-center gap-1.5">
          <input
            ref={replaceField}
            data-testid="replace-field"
            type="text"
            value={replacement}
            aria-label={t('editor:find.replacePlaceholder')}
            placeholder={t('editor:find.replacePlaceholder')}
            onChange={(e) => setReplacement(e.target.value)}
            onKeyDown={(e) => {
              if (isComposing(e.nativeEvent)) return
              if (e.key === 'Enter') {
                e.preventDefault()
                replaceOne()
              } else if (e.key === 'Tab' && e.shiftKey) {
                e.preventDefault()
                field.current?.focus()
              }
            }}
            className="min-w-0 flex-1 rounded-md border border-divider bg-surface-0 px-2 py-1 text-sm outline-none focus:border-accent"
          />
          <button
            type="button"
            data-testid="replace-one"
            disabled={!status.replaceable}
            onClick={replaceOne}
            className="rounded-md border border-divider px-2 py-1 text-xs hover:bg-fg/8 disabled:opacity-40"
          >
            {t('editor:find.replace')}
          </button>
          <button
            type="button"
            data-testid="replace-all"
            disabled={status.total === 0}
            onClick={replaceEvery}
            className="rounded-md border border-divider px-2 py-1 text-xs hover:bg-fg/8 disabled:opacity-40"
          >
            {t('editor:find.replaceAll')}
          </button>
          {replaced !== null && (
            <span role="status" data-testid="replaced-count" className="text-xs text-fg-muted">
              {t('editor:find.replacedCount', { count: replaced })}
            </span>
          )}
        </div>
      )}
    </div>
  )
}

/** The counter with the previous and next buttons. */
export function MatchNav({ counter, empty, failed, onStep }: { counter: string; empty: boolean; failed: boolean; onStep: (by: 1 | -1) => void }) {
  const { t } = useTranslation('editor')
  return (
    <div className="flex shrink-0 items-center gap-0.5">
      <span data-testid="match-counter" className={`min-w-10 text-center text-xs tabular-nums ${failed ? 'text-danger' : 'text-fg-muted'}`}>
        {counter}
      </span>
      <IconButton label={t('find.previous')} icon={ArrowUp} disabled={empty} data-testid="find-previous" onClick={() => onStep(-1)} />
      <IconButton label={t('find.next')} icon={ArrowDown} disabled={empty} data-testid="find-next" onClick={() => onStep(1)} />
    </div>
  )
}
