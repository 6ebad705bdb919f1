// The icon and colour picker of a folder, tag, item or tracker. Picks are
// written at once; Cancel writes back what was seen at opening.
import { Folder, Heartbeat, File, Star, Tag } from '@phosphor-icons/react'
import i18next from 'i18next'
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { loadLooksTexts } from '@/i18n/i18n'
import { Button } from '@/ui/Button'
import { Modal } from '@/ui/Modal'
import { SearchField } from '@/ui/SearchField'
import { SegmentedControl } from '@/ui/SegmentedControl'
import { Switch } from '@/ui/Switch'
import { LOOK_COLORS, NOTE_COLOR_MODES, NO_COLOR, lookInk, lookOf, noteTintVars, type ItemStyles, type Look, type NoteColorMode } from '@/store/itemLooks'
import { LookGlyph, LookIcon, useLookIcons } from './LookGlyph'
import { gridMove } from './lookGrid'
import { LOOK_ICON_GROUPS, OFFERED_LOOK_ICON_IDS, loadKeywords, lookIconLabel, searchLookIcons, type Keywords } from './lookIconGroups'

export interface LookTarget {
  kind: 'folder' | 'tag' | 'note' | 'tracker'
  lookKey: string
  name: string
  favorite?: boolean
}

export interface LookPickerProps {
  target: LookTarget
  styles: ItemStyles
  /** Folders only: whether it has subfolders, and whether they all wear its colour. */
  subfolders?: { any: boolean; follow: boolean }
  onPick: (pick: Partial<Look>) => void
  onSubfoldersFollow?: (on: boolean) => void
  /** The note colour choice for all folders and tags (folders and tags only). */
  noteColors?: { mode: NoteColorMode; onChange: (mode: NoteColorMode) => void }
  onCancel: (seen: Look) => void
  onClose: () => void
}

const COLUMNS = 8
const RECENT = 8

/** The most recently set icons across all looks, by register time. */
export function recentLookIcons(styles: ItemStyles, limit = RECENT): string[] {
  const offered = new Set(OFFERED_LOOK_ICON_IDS)
  const picks = Object.values(styles)
    .map((m) => m.icon)
    .filter((r): r is { v: string; at: string } => !!r?.v && offered.has(r.v))
    .sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0))
  return [...new Set(picks.map((r) => r.v))].slice(0, limit)
}

/** A sample row tinted as the chosen style would tint a note of this folder or tag. */
export function NoteColorExample({ color, mode, source }: { color: string | null; mode: NoteColorMode; source: string }) {
  const { t } = useTranslation('settings')
  const vars = mode === 'off' || !color ? {} : noteTintVars({ color, mode })
  return (
    <div data-testid="note-color-example" className="rounded-md border border-line px-3 py-2 text-sm" style={{ background: vars['--ml-note-tint'] }}>
      <div className="flex items-center gap-2">
        <File size={16} style={{ color: vars['--ml-note-ink'] }} />
        <span className="font-medium">{t('appearance.noteColorsExampleTitle')}</span>
      </div>
      <div className="text-xs text-muted">{source}</div>
    </div>
  )
}

const DEFAULT_ICON = { folder: Folder, tag: Tag, note: File, tracker: Heartbeat } as const

export function LookPicker({ target, styles, subfolders, noteColors, onPick, onSubfoldersFollow, onCancel, onClose }: LookPickerProps) {
  const { t } = useTranslation(['looks', 'shell'])
  const [ready, setReady] = useState(false)
  const [tab, setTab] = useState<'icon' | 'color'>('icon')
  const [query, setQuery] = useState('')
  const [hover, setHover] = useState<string | null>(null)
  const [keywords, setKeywords] = useState<{ own: Keywords; en: Keywords }>({ own: {}, en: {} })
  const seen = useRef<Look>(lookOf(styles, target.lookKey))
  const gridRef = useRef<HTMLDivElement>(null)
  const searchRef = useRef<HTMLDivElement>(null)
  const drawings = useLookIcons()
  const look = lookOf(styles, target.lookKey)
  const withColor = target.kind === 'folder' || target.kind === 'tag'

  useEffect(() => {
    const lang = i18next.language
    void Promise.all([loadLooksTexts(), loadKeywords(lang), loadKeywords('en')]).then(([, own, en]) => {
      setKeywords({ own, en })
      setReady(true)
    })
  }, [])

  const label = (id: string) => lookIconLabel((k, o) => t(k, o), id)
  const en = i18next.getFixedT('en')
  const results = useMemo(
    () =>
      query.trim()
        ? searchLookIcons(query, {
            label,
            englishLabel: (id) => lookIconLabel((k, o) => en(k, o), id),
            keywords: keywords.own,
            englishKeywords: keywords.en,
            groupLabel: (key) => t(`looks:groups.${key}`),
          })
        : null,
    [query, keywords, ready],
  )
  const sections: { key: string; title: string; ids: readonly string[] }[] = results
    ? [{ key: 'results', title: '', ids: results }]
    : [
        ...(recentLookIcons(styles).length ? [{ key: 'recent', title: t('looks:recent'), ids: recentLookIcons(styles) }] : []),
        ...LOOK_ICON_GROUPS.map((g) => ({ key: g.key, title: t(`looks:groups.${g.key}`), ids: g.ids })),
      ]
  const flat = sections.flatMap((s) => s.ids)

  const focusIcon = (i: number) => gridRef.current?.querySelectorAll<HTMLElement>('[data-look-icon]')[i]?.focus()
  const onGridKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const buttons = [...(gridRef.current?.querySelectorAll<HTMLElement>('[data-look-icon]') ?? [])]
    const at = buttons.indexOf(document.activeElement as HTMLElement)
    if (at < 0) return
    const rtl = getComputedStyle(e.currentTarget).direction === 'rtl'
    const next = gridMove(sections.map((s) => s.ids.length), COLUMNS, at, e.key, rtl)
    if (next === null) return
    e.preventDefault()
    if (next === 'search') searchRef.current?.querySelector('input')?.focus()
    else focusIcon(next)
  }

  const caption = hover
    ? label(hover)
    : target.kind === 'folder' ? t('looks:captionFolder') : target.kind === 'tag' ? t('looks:captionTag') : target.kind === 'tracker' ? t('looks:captionTracker') : t('notes:newMenu.note')
  const fallback = target.kind === 'tag' && target.favorite ? Star : DEFAULT_ICON[target.kind]
  const anySet = !!look.icon || (withColor && !!look.color)

  return (
    <Modal title={withColor ? t('shell:looks.menu') : t('looks:icon')} onClose={() => (query ? setQuery('') : onClose())}>
      {ready && <div className="flex flex-col gap-3" data-testid="look-picker">
        <div className="flex items-center gap-2">
          <LookGlyph look={look} fallback={fallback} size={28} weight={target.favorite ? 'fill' : undefined} />
          <div className="min-w-0 flex-1">
            <div className="truncate font-medium">{target.kind === 'tag' ? `#${target.name}` : target.name}</div>
            <div className="truncate text-xs text-muted">{caption}</div>
          </div>
          <Button size="sm" variant="secondary" disabled={!anySet} onClick={() => onPick(withColor ? { icon: null, color: null } : { icon: null })}>
            {t('looks:useDefault')}
          </Button>
        </div>
        {withColor && (
          <div role="tablist" className="flex gap-1 text-sm">
            {(['icon', 'color'] as const).map((k) => (
              <button key={k} type="button" role="tab" aria-selected={tab === k} className={`rounded px-3 py-1 ${tab === k ? 'bg-surface-2 font-medium' : 'text-muted'}`} onClick={() => setTab(k)}>
                {t(`looks:${k}`)}
              </button>
            ))}
          </div>
        )}
        {tab === 'icon' ? (
          <>
            <div
              ref={searchRef}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && results?.length) onPick({ icon: results[0] })
                else if (e.key === 'ArrowDown') {
                  e.preventDefault()
                  focusIcon(0)
                }
              }}
            >
              <SearchField value={query} onChange={setQuery} placeholder={t('looks:searchPlaceholder')} autoFocus />
            </div>
            <div ref={gridRef} className="max-h-80 overflow-y-auto" onKeyDown={onGridKey}>
              {flat.length === 0 && <p className="p-2 text-sm text-muted">{t('common:state.noResults')}</p>}
              {sections.map((s) => (
                <section key={s.key}>
                  {s.title && <h3 className="px-1 pt-2 text-xs font-semibold text-muted">{s.title}</h3>}
                  <div className="grid grid-cols-8 gap-1">
                    {s.ids.map((id) => (
                      <button
                        key={id}
                        type="button"
                        data-look-icon={id}
                        aria-label={label(id)}
                        aria-pressed={look.icon === id}
                        className={`flex h-9 items-center justify-center rounded ${look.icon === id ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2'}`}
                        style={{ color: look.icon === id ? undefined : lookInk(look.color) }}
                        onMouseEnter={() => setHover(id)}
                        onMouseLeave={() => setHover(null)}
                        onFocus={() => setHover(id)}
                        onClick={() => onPick({ icon: id })}
                      >
                        {drawings?.[id] && <LookIcon paths={drawings[id]} size={20} />}
                      </button>
                    ))}
                  </div>
                </section>
              ))}
            </div>
          </>
        ) : (
          <div className="flex flex-col gap-3">
            <div className="flex flex-wrap gap-2">
              {[NO_COLOR, ...LOOK_COLORS].map((c) => (
                <button
                  key={c}
                  type="button"
                  aria-label={c === NO_COLOR ? t('common:colors.none') : t(`editor:color.names.${c}`)}
                  aria-pressed={(look.color ?? NO_COLOR) === c}
                  className="h-7 w-7 rounded-full border border-line"
                  style={{ background: c === NO_COLOR ? 'transparent' : lookInk(c) }}
                  onClick={() => onPick({ color: c === NO_COLOR ? null : c })}
                />
              ))}
            </div>
            {noteColors && (
              <div className="flex flex-col gap-2 border-t border-line pt-3">
                <div className="text-sm font-medium">{t('settings:appearance.noteColorsPickerTitle')}</div>
                <p className="text-xs text-muted">{t('settings:appearance.noteColorsDesc')}</p>
                <SegmentedControl
                  size="sm"
                  value={noteColors.mode}
                  onChange={noteColors.onChange}
                  options={NOTE_COLOR_MODES.map((m) => ({
                    value: m,
                    label: t(m === 'background' ? 'settings:appearance.custom.seed.background' : m === 'accent' ? 'settings:appearance.noteColorsAccent' : 'settings:appearance.noteColorsOff'),
                  }))}
                />
                <NoteColorExample color={look.color} mode={noteColors.mode} source={target.kind === 'tag' ? `#${target.name}` : target.name} />
              </div>
            )}
            {target.kind === 'folder' && subfolders?.any && (
              <Switch
                label={t('looks:subfolders')}
                checked={subfolders.follow}
                disabled={!look.color}
                onChange={(on) => {
                  if (on) onSubfoldersFollow?.(true)
                }}
              />
            )}
          </div>
        )}
        <div className="flex justify-end gap-2">
          <Button variant="secondary" onClick={() => { onCancel(seen.current); onClose() }}>{t('common:actions.cancel')}</Button>
          <Button variant="primary" onClick={onClose}>{t('common:actions.done')}</Button>
        </div>
      </div>}
    </Modal>
  )
}
