// The themes beyond the built-in ones: the user's own (registers of the settings
// record), the makers' extra themes and the community's (a deployment list), their
// cards, the paste field, and what choosing, saving and deleting one does.
import { DotsThree, Star } from '@phosphor-icons/react'
import { type MouseEvent, useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import { getSettings, settingsEverPulled, subscribeSettings, settingsRevision, updateSettings } from '@/store/userSettings'
import { openExternal } from '@/lib/openExternal'
import type { RegisterMap } from '@/store/registers'
import { Button } from '@/ui/Button'
import { ConfirmModal } from '@/ui/ConfirmModal'
import { ContextMenu, type ContextMenuItem, type ContextMenuState } from '@/ui/ContextMenu'
import { BUILTIN_THEME_CODES, builtinOfCode } from './builtinThemeCodes'
import { canStoreCustomTheme, customThemeCodes, MAX_CUSTOM_THEMES, newCustomThemeId, putCustomTheme, removeCustomTheme } from './customThemes'
import { forgetFavoriteTheme, toggleFavoriteTheme, useFavoriteThemes } from './quickThemes'
import {
  type CustomTheme, DARK_THEMES, LIGHT_THEMES, type ResolvedMode, THEME_NAMES, applyCustomTheme, customThemeChoice,
  customThemeIdOf, endThemePreview, previewCustomTheme, customPreviewActive, lineSpacing, refreshCustomThemes, setLineSpacing, storeThemeChoice, themeSnapshot, useTheme, useThemeVersion,
} from './theme'
import { type ThemeDef, codeWithoutAuthor, dropAuthor, parseThemeCode, writeThemeCode } from './themeCode'
import THEME_LISTS from './themeLists.json'
import { derivePalette, themeModeOf, themePasses } from './themePalette'

export { parseThemeCode, writeThemeCode, cleanThemeName, dropAuthor } from './themeCode'
export { derivePalette, contrastChecks, fixColor, fixAll, suggestFromAccent, setThemeColor, setThemeLogo, checkSummary } from './themePalette'

export type ThemeSource = 'builtin' | 'team' | 'community' | 'own'
export interface ThemeEntry {
  /** The choice stored for its mode: a built-in id or "custom:" + id. */
  choice: string
  id: string
  code: string
  def: ThemeDef
  mode: ResolvedMode
  source: ThemeSource
  added?: string
  discussion?: number
}

interface ListEntry { id: string; code: string; description?: string; added?: string; discussion?: number }
export interface ThemeLists { team: ListEntry[]; community: ListEntry[]; votes: Record<string, number>; communitySite?: string }

let lists: ThemeLists = THEME_LISTS as ThemeLists
/** Another deployment list (tests). */
export function setThemeLists(next: ThemeLists): void {
  lists = next
}

function entryOf(id: string, code: string, source: ThemeSource, extra: Partial<ThemeEntry> = {}): ThemeEntry | null {
  const def = parseThemeCode(code)
  if (!def) return null
  const choice = source === 'builtin' ? id : customThemeChoice(id)
  return { choice, id, code, def, mode: themeModeOf(def), source, ...extra }
}
const present = <T,>(v: T | null): v is T => v !== null

export function builtinThemeEntries(mode: ResolvedMode): ThemeEntry[] {
  return (mode === 'light' ? LIGHT_THEMES : DARK_THEMES)
    .map((t) => entryOf(t.id, BUILTIN_THEME_CODES[mode][t.id], 'builtin'))
    .filter(present)
    .map((e) => ({ ...e, mode }))
}

/** The user's themes, sorted by name. */
export function customThemeEntries(registers: RegisterMap): ThemeEntry[] {
  return customThemeCodes(registers)
    .map(({ id, code }) => entryOf(id, code, 'own'))
    .filter(present)
    .sort((a, b) => a.def.name.localeCompare(b.def.name))
}

/** The makers' extra themes, then the community's, newest first. */
export function teamThemeEntries(): ThemeEntry[] {
  const team = lists.team.map((e) => entryOf(e.id, e.code, 'team', { discussion: e.discussion }))
  const community = [...lists.community]
    .sort((a, b) => (b.added ?? '').localeCompare(a.added ?? ''))
    .map((e) => entryOf(e.id, e.code, 'community', { added: e.added, discussion: e.discussion }))
  return [...team, ...community].filter(present)
}

const votesOf = (e: ThemeEntry) => (e.discussion !== undefined ? lists.votes[String(e.discussion)] ?? 0 : 0)

/** What a mode applies for a theme: its derived colours under its id. */
export function snapshotOf(id: string, def: ThemeDef): CustomTheme {
  const { mode, colors } = derivePalette(def)
  const out: CustomTheme = { id, code: writeThemeCode(def), mode, colors: colors as CustomTheme['colors'] }
  if (def.logo) out.logo = def.logo
  return out
}

function findEntry(id: string, registers: RegisterMap): ThemeEntry | null {
  const own = registers[id]
  if (own && own.v !== null) return entryOf(id, own.v, 'own')
  return teamThemeEntries().find((e) => e.id === id) ?? null
}

/** The name a choice shows: a built-in's, or the custom theme's from its code. */
export function themeNameOf(choice: string, registers: RegisterMap = getSettings().customThemes): string {
  const id = customThemeIdOf(choice)
  if (id === null) return choice === 'default' ? THEME_NAMES.default : (THEME_NAMES[choice] ?? choice)
  return findEntry(id, registers)?.def.name ?? ''
}

export function entryOfChoice(choice: string, mode: ResolvedMode, registers: RegisterMap = getSettings().customThemes): ThemeEntry | null {
  const id = customThemeIdOf(choice)
  if (id === null) return builtinThemeEntries(mode).find((e) => e.id === choice) ?? null
  const e = findEntry(id, registers)
  return e && e.mode === mode ? e : null
}

/** Whether a choice names a theme of the mode (a favourite may outlive its theme, deleted elsewhere). */
export const liveChoiceOf = (mode: ResolvedMode, registers: RegisterMap = getSettings().customThemes) =>
  (choice: string): boolean => entryOfChoice(choice, mode, registers) !== null

/** Applies a theme to its mode and stores the choice. */
export function chooseTheme(entry: ThemeEntry): void {
  if (entry.source === 'builtin') storeThemeChoice(entry.mode, entry.id)
  else applyCustomTheme(snapshotOf(entry.id, entry.def))
}

export type SaveResult = 'saved' | 'limit' | 'invalid'

/** Stores a theme under its id and chooses it; refused without room. */
export function saveCustomTheme(id: string, def: ThemeDef): SaveResult {
  const code = writeThemeCode(def)
  if (!parseThemeCode(code) || !themePasses(def)) return 'invalid'
  if (!canStoreCustomTheme(getSettings().customThemes, id)) return 'limit'
  updateSettings((s) => {
    const customThemes = putCustomTheme(s.customThemes, id, code)
    return customThemes === s.customThemes ? s : { ...s, customThemes }
  })
  applyCustomTheme(snapshotOf(id, def))
  return 'saved'
}

/** Removes one of the user's themes; when it was chosen, its mode goes back to "default". */
export function deleteCustomTheme(id: string): void {
  const entry = findEntry(id, getSettings().customThemes)
  updateSettings((s) => {
    const customThemes = removeCustomTheme(s.customThemes, id)
    return customThemes === s.customThemes ? s : { ...s, customThemes }
  })
  forgetFavoriteTheme(customThemeChoice(id))
  if (!entry) return
  const choice = customThemeChoice(id)
  for (const mode of ['light', 'dark'] as const) {
    if (themeSnapshot(mode).choice === choice) storeThemeChoice(mode, 'default')
  }
}

export type PasteTarget =
  | { kind: 'builtin'; mode: ResolvedMode; id: string }
  | { kind: 'existing'; entry: ThemeEntry }
  | { kind: 'new' }

/** Where a pasted code goes: a built-in or an existing theme of the same code (without author) is chosen, not copied. */
export function pasteTarget(code: string, registers: RegisterMap): PasteTarget {
  const def = parseThemeCode(code)
  if (!def) return { kind: 'new' }
  const canonical = writeThemeCode(def)
  const builtin = builtinOfCode(canonical)
  if (builtin) return { kind: 'builtin', ...builtin }
  const bare = writeThemeCode(dropAuthor(def))
  const existing = [...teamThemeEntries(), ...customThemeEntries(registers)].find((e) => codeWithoutAuthor(e.code) === bare)
  return existing ? { kind: 'existing', entry: existing } : { kind: 'new' }
}

/** Saves a pasted theme: chooses a built-in or an existing one, else adds it. */
export function savePastedTheme(code: string): SaveResult {
  const def = parseThemeCode(code)
  if (!def) return 'invalid'
  const target = pasteTarget(code, getSettings().customThemes)
  if (target.kind === 'builtin') {
    storeThemeChoice(target.mode, target.id)
    return 'saved'
  }
  if (target.kind === 'existing') {
    chooseTheme(target.entry)
    return 'saved'
  }
  return saveCustomTheme(newCustomThemeId(), def)
}

/** Every theme of both modes for the quick switcher: light first, built-ins, then shared and own. */
export function switcherThemes(chosen: Record<ResolvedMode, string>, registers: RegisterMap = getSettings().customThemes) {
  const shared = [...teamThemeEntries(), ...customThemeEntries(registers)]
  return (['light', 'dark'] as const).flatMap((mode) =>
    [...builtinThemeEntries(mode), ...shared.filter((e) => e.mode === mode)].map((e) => {
      const c = derivePalette(e.def).colors
      return {
        choice: e.choice,
        mode,
        label: e.source === 'builtin' ? THEME_NAMES[e.id] ?? e.def.name : e.def.name,
        inUse: chosen[mode] === e.choice,
        swatch: [c['surface-2'], c.accent, c.text] as const,
      }
    }))
}

/** Applies a theme the quick switcher chose to its mode. */
export function chooseThemeChoice(mode: ResolvedMode, choice: string): void {
  const entry = entryOfChoice(choice, mode)
  if (entry) chooseTheme(entry)
}

// ---------------------------------------------------------------------------
// The builder's opening requests: anything can ask, one host shows it.

export interface BuilderRequest {
  code: string
  /** The edited theme's id; a new one is drawn otherwise. */
  id?: string
  editing: boolean
}
let builderRequest: BuilderRequest | null = null
const builderListeners = new Set<() => void>()
export function openThemeBuilder(request: BuilderRequest | null): void {
  builderRequest = request
  for (const l of [...builderListeners]) l()
}
export function useBuilderRequest(): BuilderRequest | null {
  return useSyncExternalStore(
    (l) => {
      builderListeners.add(l)
      return () => builderListeners.delete(l)
    },
    () => builderRequest,
    () => builderRequest,
  )
}

/** The code a new theme starts from: the mode's active theme, its author dropped, named "My theme". */
export function newThemeStart(mode: ResolvedMode, choice: string, name: string): string {
  const entry = entryOfChoice(choice, mode)
  const def = parseThemeCode(entry?.code ?? BUILTIN_THEME_CODES[mode].default) as ThemeDef
  return writeThemeCode({ ...dropAuthor(def), name })
}

/**
 * Keeps the looks in step with the settings record: line spacing, and each chosen custom
 * theme rebuilt from its code after a sync (gone: back to "default").
 */
export function useLooksFromSettings(): void {
  const revision = useSyncExternalStore(subscribeSettings, settingsRevision, settingsRevision)
  // Also after a preview ends, for what arrived meanwhile.
  const looks = useThemeVersion()
  useEffect(() => {
    const s = getSettings()
    if (lineSpacing() !== s.lineSpacing) setLineSpacing(s.lineSpacing)
    // A theme on show in the builder or the paste field is not among the registers yet.
    if (customPreviewActive()) return
    refreshCustomThemes((id, mode) => {
      const e = findEntry(id, s.customThemes)
      return e && e.mode === mode ? snapshotOf(id, e.def) : null
    }, settingsEverPulled())
  }, [revision, looks])
}

// ---------------------------------------------------------------------------
// Cards

export type MadeBy = 'all' | 'team' | 'community' | 'yours'
export type ThemeSort = 'votes' | 'added'

/** The cards a gallery shows: one mode, filtered, community sorted and cut, the chosen one kept. */
export function galleryEntries(mode: ResolvedMode, registers: RegisterMap, madeBy: MadeBy, sort: ThemeSort, chosen: string): ThemeEntry[] {
  const team = teamThemeEntries().filter((e) => e.mode === mode)
  const own = customThemeEntries(registers).filter((e) => e.mode === mode)
  const extras = team.filter((e) => e.source === 'team')
  let community = team.filter((e) => e.source === 'community')
  if (madeBy === 'all' || madeBy === 'community') {
    community = [...community].sort((a, b) =>
      sort === 'votes' ? votesOf(b) - votesOf(a) || (b.added ?? '').localeCompare(a.added ?? '') : (b.added ?? '').localeCompare(a.added ?? ''))
    const cut = community.slice(0, madeBy === 'community' ? 20 : 8)
    const kept = community.find((e) => e.choice === chosen)
    community = kept && !cut.includes(kept) ? [...cut, kept] : cut
  }
  if (madeBy === 'team') return extras
  if (madeBy === 'community') return community
  if (madeBy === 'yours') return own
  return [...builtinThemeEntries(mode), ...extras, ...community, ...own]
}

export function ThemeCard({ entry, chosen, compact, onChoose, onMenu, starred, onStar }: {
  entry: ThemeEntry
  chosen: boolean
  compact?: boolean
  onChoose(): void
  onMenu?(e: MouseEvent<HTMLElement>): void
  starred?: boolean
  onStar?(): void
}) {
  const { t } = useTranslation('settings')
  const c = derivePalette(entry.def).colors
  return (
    <div
      data-testid="theme-card"
      data-choice={entry.choice}
      data-chosen={chosen ? 'true' : undefined}
      className={`group relative flex min-w-0 flex-col overflow-hidden rounded-lg border ${chosen ? 'border-accent ring-2 ring-accent/40' : 'border-divider'}`}
      onContextMenu={onMenu ? (e) => { e.preventDefault(); onMenu(e) } : undefined}
    >
      <button type="button" aria-pressed={chosen} onClick={onChoose} className="flex min-w-0 flex-col text-start">
        <span className={`flex ${compact ? 'h-6' : 'h-10'}`} aria-hidden="true">
          <span className="flex-1" style={{ background: c['surface-0'] }} />
          <span className="flex-1" style={{ background: c.accent }} />
          <span className="flex-1" style={{ background: c.text }} />
        </span>
        {/* The name is the theme's own text: React writes it as text, never as markup. */}
        <span data-testid="theme-card-name" className={`truncate px-2 ${compact ? 'py-0.5 text-xs' : 'py-1 text-sm'}`}>
          {entry.def.name}
          {entry.def.author && <span className="ms-1 text-fg-muted">@</span>}
        </span>
      </button>
      {!compact && onStar && (
        <button
          type="button"
          data-testid="theme-star"
          aria-pressed={!!starred}
          aria-label={t(starred ? 'appearance.favoriteRemove' : 'appearance.favoriteAdd')}
          title={t(starred ? 'appearance.favoriteRemove' : 'appearance.favoriteAdd')}
          onClick={onStar}
          className="absolute end-1 top-1 rounded bg-surface-2/80 p-0.5"
        >
          <Star size={14} weight={starred ? 'fill' : 'regular'} />
        </button>
      )}
      {!compact && onMenu && (
        <button type="button" data-testid="theme-card-menu" aria-label={t('appearance.custom.cardMenu')} onClick={onMenu} className="absolute start-1 top-1 rounded bg-surface-2/80 p-0.5 opacity-70 group-hover:opacity-100">
          <DotsThree size={14} />
        </button>
      )}
    </div>
  )
}

/** One mode's cards with stars and menus. */
export function ExtraThemeCards({ mode, compact, madeBy = 'all', sort = 'added', only, onStarred }: {
  mode: ResolvedMode
  compact?: boolean
  madeBy?: MadeBy
  sort?: ThemeSort
  /** Choices to show, in this order (the favourites). */
  only?: readonly string[]
  /** A star change, with the theme that fell out of the three and the list before. */
  onStarred?(dropped: string | null, before: string[]): void
}) {
  const { t } = useTranslation('settings')
  const { t: tc } = useTranslation('common')
  const { t: ts } = useTranslation('shell')
  const theme = useTheme()
  const favorites = useFavoriteThemes()
  const revision = useSyncExternalStore(subscribeSettings, settingsRevision, settingsRevision)
  const registers = getSettings().customThemes
  const chosen = mode === 'light' ? theme.lightTheme : theme.darkTheme
  const entries = useMemo(() => {
    if (only) return only.map((c) => entryOfChoice(c, mode, registers)).filter(present)
    return galleryEntries(mode, registers, madeBy, sort, chosen)
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, madeBy, sort, chosen, revision, only])
  const [menu, setMenu] = useState<ContextMenuState | null>(null)
  const [deleting, setDeleting] = useState<ThemeEntry | null>(null)
  const [notice, setNotice] = useState<string | null>(null)
  const menuFor = (e: ThemeEntry, ev: MouseEvent<HTMLElement>) => {
    const items: ContextMenuItem[] = []
    if (e.def.author) items.push({ kind: 'header', label: t('appearance.custom.madeBy', { author: e.def.author }), keepCase: true })
    items.push({
      label: ts('contextMenu.duplicate'),
      onSelect: () => openThemeBuilder({ code: writeThemeCode({ ...dropAuthor(e.def), name: cleanCopyName(t('appearance.custom.copyName', { name: e.def.name }), e.def.name) }), editing: false }),
    })
    items.push({
      label: t('appearance.custom.copyCode'),
      onSelect: () => {
        void navigator.clipboard?.writeText(e.code).then(() => setNotice(t('appearance.custom.copiedCode', { name: e.def.name })), () => {})
      },
    })
    if (lists.communitySite && e.discussion !== undefined && e.source !== 'own') {
      const site = lists.communitySite
      // Through the opener: in the desktop window a new browsing context opens nothing.
      items.push({ label: t('appearance.custom.vote'), onSelect: () => void openExternal(`${site}/${e.discussion}`) })
    }
    if (e.source === 'own') {
      items.push({ label: tc('actions.edit'), onSelect: () => openThemeBuilder({ code: e.code, id: e.id, editing: true }) })
      items.push({ label: tc('actions.delete'), destructive: true, onSelect: () => setDeleting(e) })
    }
    const r = ev.currentTarget.getBoundingClientRect()
    setMenu({ x: ev.clientX || r.left, y: ev.clientY || r.bottom, items, keyboard: ev.detail === 0, alignEnd: false, opener: ev.currentTarget })
  }
  return (
    <>
      <div className={`grid gap-2 ${compact ? 'grid-cols-3' : 'grid-cols-[repeat(auto-fill,minmax(7.5rem,1fr))]'}`}>
        {entries.map((e) => (
          <ThemeCard
            key={e.choice}
            entry={e}
            compact={compact}
            chosen={e.choice === chosen}
            onChoose={() => chooseTheme(e)}
            onMenu={compact ? undefined : (ev) => menuFor(e, ev)}
            starred={favorites[mode].includes(e.choice)}
            onStar={() => {
              const r = toggleFavoriteTheme(mode, e.choice, liveChoiceOf(mode, registers))
              onStarred?.(r.dropped, r.before)
            }}
          />
        ))}
      </div>
      {notice && <p role="status" className="mt-1 text-xs text-fg-muted">{notice}</p>}
      <ContextMenu state={menu} onClose={() => setMenu(null)} />
      {deleting && (
        <ConfirmModal
          variant="danger"
          title={t('appearance.custom.deleteTitle', { name: deleting.def.name })}
          body={t('appearance.custom.deleteBody')}
          confirmLabel={tc('actions.delete')}
          onConfirm={() => deleteCustomTheme(deleting.id)}
          onClose={() => setDeleting(null)}
        />
      )}
    </>
  )
}

/** "{{name}} copy" as a name a code may hold (cut to the limit). */
function cleanCopyName(text: string, fallback: string): string {
  const cps = Array.from(text.normalize('NFC').replace(/\p{White_Space}+/gu, ' ').trim())
  const out = cps.slice(0, 32).join('').trim()
  return parseThemeCode(`ml1:${out}:000000,000000,000000,FFFFFF,FFFFFF,FFFFFF`) ? out : fallback
}

// ---------------------------------------------------------------------------
// Pasting a code

export function ThemePasteField({ onClose }: { onClose(): void }) {
  const { t } = useTranslation('settings')
  const { t: tc } = useTranslation('common')
  const [text, setText] = useState('')
  const [limit, setLimit] = useState(false)
  const [owner] = useState(() => ({}))
  const def = text.trim() ? parseThemeCode(text.trim()) : null
  const passes = def ? themePasses(def) : false
  const mode = def ? themeModeOf(def) : null
  // A readable code shows at once; leaving the field gives back what is stored.
  useEffect(() => {
    if (def && passes) previewCustomTheme(snapshotOf('pastedtheme0', def), owner)
    else endThemePreview(owner)
  }, [def && writeThemeCode(def), passes]) // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => endThemePreview(owner), [owner])
  const close = () => {
    endThemePreview(owner)
    onClose()
  }
  return (
    <div data-testid="theme-paste" className="flex flex-col gap-2">
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">{t('appearance.custom.pasteLabel')}</span>
        <input
          data-testid="theme-paste-input"
          className="h-9 rounded-lg border border-divider bg-surface-2 px-2 font-mono text-xs"
          placeholder="ml1:Name:..."
          value={text}
          spellCheck={false}
          onChange={(e) => {
            setText(e.target.value)
            setLimit(false)
          }}
        />
      </label>
      <p role="status" data-testid="theme-paste-status" className="text-xs text-fg-muted">
        {text.trim() === '' ? null : !def ? t('appearance.custom.pasteInvalid')
          : !passes ? t('appearance.custom.pasteHard')
          : t(mode === 'dark' ? 'appearance.custom.pasteDark' : 'appearance.custom.pasteLight', { name: def.name })}
      </p>
      {limit && <p role="alert" className="text-xs text-danger">{t('appearance.custom.themeLimit', { max: MAX_CUSTOM_THEMES })}</p>}
      <div className="flex gap-2">
        {def && !passes && (
          <Button variant="accent" size="sm" onClick={() => {
            close()
            openThemeBuilder({ code: writeThemeCode(def), editing: false })
          }}>
            {t('appearance.custom.openInBuilder')}
          </Button>
        )}
        {def && passes && (
          <Button variant="accent" size="sm" data-testid="theme-paste-save" onClick={() => {
            const r = savePastedTheme(text.trim())
            if (r === 'limit') setLimit(true)
            else {
              endThemePreview(owner)
              onClose()
            }
          }}>
            {tc('actions.save')}
          </Button>
        )}
        <Button size="sm" onClick={close}>{tc('actions.cancel')}</Button>
      </div>
    </div>
  )
}
