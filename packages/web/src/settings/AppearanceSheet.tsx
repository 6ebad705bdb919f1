// The appearance panes of the settings window: design (mode, app size, themes, note colours),
// editor (display, behavior), lists (general, sidebar) and the format bar. Each row carries its
// settings-search id in `data-setting`.
import { CursorClick, type Icon, ListBullets, SidebarSimple, TextAa } from '@phosphor-icons/react'
import { type ReactNode, useEffect, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { canZoom, setAppZoom, useAppZoom, ZOOM_LEVELS } from '@/looks/appZoom'
import { ExtraThemeCards, type MadeBy, ThemePasteField, type ThemeSort, openThemeBuilder, newThemeStart, themeNameOf } from '@/looks/customThemeUI'
import { LineSpacingControl, ModeControl, TextSizeButtons, WidthControl, storeLineSpacing } from '@/looks/DesignMenu'
import { setFavoriteThemes } from '@/looks/quickThemes'
import {
  NOTE_FONT_CHOICES, resetThemes, resolvedMode, setInvisibles, setNoteFont, systemMode, setTextSize, setContentWidth,
  setFavicons, useTheme, useEditorPrefs, setCopyFormat, setPasteFormat, setLinkModifier,
} from '@/looks/theme'
import { getSettings, updateSettings, useSettingsRevision } from '@/store/userSettings'
import { Button } from '@/ui/Button'
import { SegmentedControl } from '@/ui/SegmentedControl'
import { PaneTabs, ResetDefaultsButton, Snackbar } from '@/ui/settingsUI'
import { Switch } from '@/ui/Switch'
import { setTrayMode, useTrayMode } from '@/lib/trayState'
import { isDesktop } from '@/native/bridge'
import { hideableViews, orderedViews, startViewChoices, startViewOf } from '@/lists/toolbarSettingsTab'
import { OPEN_IN_TABS_EVENT, openInTabsOn, setOpenInTabs } from '@/workspace/tabsController'
import { defaultSettings } from '@/store/userSettingsShape'
import { FormatBarBoard, barPosition, setBarPosition, storeBarLayout, storedBarLayout } from '@/editor/FormatBarBoard'
import { FORMAT_BAR } from '@/editor/formatBar'
import { usePaneTab } from './paneTab'

export type AppearancePaneId = 'design' | 'editor' | 'lists' | 'formatBar'

function Row({ id, title, description, children }: { id: string; title: ReactNode; description?: ReactNode; children?: ReactNode }) {
  return (
    <section data-setting={id} className="flex flex-col gap-2 border-b border-divider py-4 last:border-b-0">
      <div>
        <h3 className="text-sm font-medium">{title}</h3>
        {description && <p className="mt-0.5 text-[13px] text-fg-muted">{description}</p>}
      </div>
      {children}
    </section>
  )
}

function DesignPane() {
  const { t } = useTranslation('settings')
  const { t: tn } = useTranslation('notes')
  const theme = useTheme()
  const zoom = useAppZoom()
  useSettingsRevision()
  const settings = getSettings()
  const [pasting, setPasting] = useState(false)
  const [madeBy, setMadeBy] = useState<MadeBy>('all')
  const [sort, setSort] = useState<ThemeSort>('added')
  const [dropped, setDropped] = useState<{ mode: 'light' | 'dark'; name: string; before: string[] } | null>(null)
  const noteColors = !settings.tintNotes ? 'off' : settings.noteColorStyle
  const peek = theme.mode === 'auto' && resolvedMode() !== systemMode()
  const starred = (mode: 'light' | 'dark') => (choice: string | null, before: string[]) =>
    setDropped(choice ? { mode, name: themeNameOf(choice, settings.customThemes), before } : null)
  return (
    <div data-testid="appearance-design">
      <Row id="appearance.mode" title={t('appearance.modeTitle')} description={t('appearance.modeDesc')}>
        <ModeControl />
        {peek && <p className="text-xs text-fg-muted">{t(resolvedMode() === 'dark' ? 'appearance.peekDark' : 'appearance.peekLight')}</p>}
      </Row>
      {canZoom() && (
        <Row id="appearance.appZoom" title={t('appearance.appZoomTitle')} description={t('appearance.appZoomDesc')}>
          <SegmentedControl
            size="sm"
            label={t('appearance.appZoomTitle')}
            value={String(zoom)}
            onChange={(v) => void setAppZoom(Number(v))}
            options={ZOOM_LEVELS.map((z) => ({ value: String(z), label: `${Math.round(z * 100)} %` }))}
          />
        </Row>
      )}
      <Row id="appearance.theme" title={t('appearance.themesTitle')}>
        <div data-setting="appearance.customThemes" className="flex flex-wrap items-center gap-2">
          <Button size="sm" variant="accent" data-testid="theme-new" onClick={() => {
            const mode = resolvedMode()
            openThemeBuilder({ code: newThemeStart(mode, mode === 'light' ? theme.lightTheme : theme.darkTheme, t('appearance.custom.namePlaceholder')), editing: false })
          }}>
            {t('appearance.custom.newTheme')}
          </Button>
          <Button size="sm" data-testid="theme-paste-open" onClick={() => setPasting(!pasting)}>{t('appearance.custom.pasteTheme')}</Button>
          <SegmentedControl
            size="sm"
            label={t('appearance.madeByLabel')}
            value={madeBy}
            onChange={setMadeBy}
            options={(['all', 'community', 'team', 'yours'] as const).map((v) => ({ value: v, label: t(`appearance.madeBy.${v}`) }))}
          />
          {(madeBy === 'all' || madeBy === 'community') && (
            <SegmentedControl
              size="sm"
              label={t('appearance.sortLabel')}
              value={sort}
              onChange={setSort}
              options={[{ value: 'added' as const, label: t('appearance.sort.newest') }, { value: 'votes' as const, label: t('appearance.sort.votes') }]}
            />
          )}
        </div>
        {pasting && <ThemePasteField onClose={() => setPasting(false)} />}
        {(['light', 'dark'] as const).map((mode) => (
          <div key={mode} data-testid={`gallery-${mode}`} className="flex flex-col gap-1.5 pt-2">
            <h4 className="text-sm font-medium">{t(mode === 'light' ? 'appearance.lightThemes' : 'appearance.darkThemes')}</h4>
            <p className="text-xs text-fg-muted">{t(mode === 'light' ? 'appearance.lightThemesDesc' : 'appearance.darkThemesDesc')}</p>
            <ExtraThemeCards mode={mode} madeBy={madeBy} sort={sort} onStarred={starred(mode)} />
          </div>
        ))}
        <p className="text-xs text-fg-muted">{t('appearance.favoritesHint')}</p>
        {dropped && (
          <Snackbar action={<Button size="sm" onClick={() => { setFavoriteThemes(dropped.mode, dropped.before); setDropped(null) }}>{tn('editor.undo')}</Button>}>
            {t('appearance.favoriteDropped', { name: dropped.name })}
          </Snackbar>
        )}
      </Row>
      <Row id="appearance.tintNotes" title={t('appearance.tintNotesTitle')} description={t('appearance.tintNotesDesc')}>
        <SegmentedControl
          size="sm"
          label={t('appearance.tintNotesTitle')}
          value={noteColors}
          onChange={(v) => updateSettings((s) => (v === 'off' ? { ...s, tintNotes: false } : { ...s, tintNotes: true, noteColorStyle: v }))}
          options={[
            { value: 'background' as const, label: t('appearance.custom.seed.background') },
            { value: 'accent' as const, label: t('appearance.noteColorsAccent') },
            { value: 'off' as const, label: t('appearance.noteColorsOff') },
          ]}
        />
        <details>
          <summary className="cursor-pointer text-xs">{t('appearance.noteColorsExample')}</summary>
          <div className={`mt-2 flex items-center gap-2 rounded-lg p-2 ${noteColors === 'background' ? 'bg-[#40C057]/12' : ''}`}>
            {noteColors !== 'off' && <span aria-label={t('appearance.exampleFolder')} className="h-3 w-3 rounded-full bg-[#2F9E44]" />}
            <span className="text-sm">{t('appearance.noteColorsExampleTitle')}</span>
          </div>
        </details>
      </Row>
      <ResetDefaultsButton onReset={() => {
        resetThemes()
        void setAppZoom(1)
        const d = defaultSettings()
        updateSettings((s) => ({ ...s, tintNotes: d.tintNotes, noteColorStyle: d.noteColorStyle }))
      }} />
    </div>
  )
}

function Tabs<V extends string>({ label, value, onChange, tabs }: { label: string; value: V; onChange(tab: V): void; tabs: readonly [V, string, Icon][] }) {
  return (
    <div className="pb-2">
      <PaneTabs label={label} value={value} onChange={onChange} tabs={tabs.map(([id, text, icon]) => ({ id, label: text, icon }))} />
    </div>
  )
}

type EditorTab = 'display' | 'behavior'
type ListsTab = 'general' | 'sidebar'
const tabOf = <V extends string>(tabs: readonly V[], tab: string | undefined, fallback: V): V => (tabs as readonly string[]).includes(tab ?? '') ? (tab as V) : fallback

function EditorPane({ initialTab }: { initialTab?: string }) {
  const { t } = useTranslation('settings')
  const { t: tn } = useTranslation('notes')
  const [tab, setTab] = usePaneTab<EditorTab>('editor', tabOf(['display', 'behavior'], initialTab, 'display'))
  return (
    <div data-testid="appearance-editor" data-tab={tab}>
      <Tabs label={tn('settings.editorLabel')} value={tab} onChange={setTab}
        tabs={[['display', t('appearance.editorTabDisplay'), TextAa], ['behavior', t('appearance.editorTabBehavior'), CursorClick]]} />
      {tab === 'display' ? <EditorDisplay /> : <EditorBehavior />}
    </div>
  )
}

function EditorDisplay() {
  const { t } = useTranslation('settings')
  const theme = useTheme()
  useSettingsRevision()
  const settings = getSettings()
  return (
    <>
      <Row id="appearance.textSize" title={t('appearance.textSizeTitle')} description={t('appearance.textSizeDesc')}><TextSizeButtons /></Row>
      <Row id="appearance.lineSpacing" title={t('appearance.lineSpacingTitle')} description={t('appearance.lineSpacingDesc')}><LineSpacingControl /></Row>
      <Row id="appearance.noteFont" title={t('appearance.noteFontTitle')} description={t('appearance.noteFontDesc')}>
        <SegmentedControl
          size="sm"
          label={t('appearance.noteFontTitle')}
          value={theme.noteFont}
          onChange={setNoteFont}
          options={NOTE_FONT_CHOICES.map((f) => ({
            value: f,
            label: <span style={{ fontFamily: f === 'serif' ? 'ui-serif, Georgia, Cambria, serif' : f === 'mono' ? 'ui-monospace, SFMono-Regular, Menlo, monospace' : undefined }}>{t(`appearance.font.${f}`)}</span>,
          }))}
        />
      </Row>
      <Row id="appearance.contentWidth" title={t('appearance.contentWidthTitle')} description={t('appearance.contentWidthDesc')}><WidthControl /></Row>
      <Row id="appearance.editor" title={t('appearance.editorModeDesc')}>
        <SegmentedControl size="sm" label={t('appearance.editorModeDesc')} value={settings.editorMode}
          onChange={(v) => updateSettings((s) => ({ ...s, editorMode: v }))}
          options={[{ value: 'formatted' as const, label: t('appearance.editorModeFormatted') }, { value: 'markdown' as const, label: t('appearance.markdownLabel') }]} />
      </Row>
      <Switch setting="appearance.invisibles" label={t('appearance.invisiblesTitle')} description={t('appearance.invisiblesDesc')} checked={theme.invisibles} onChange={setInvisibles} />
      <ResetDefaultsButton onReset={() => {
        setTextSize('md')
        setNoteFont('sans')
        setContentWidth('default')
        setInvisibles(false)
        storeLineSpacing(defaultSettings().lineSpacing)
        updateSettings((s) => ({ ...s, editorMode: defaultSettings().editorMode }))
      }} />
    </>
  )
}

function EditorBehavior() {
  const { t } = useTranslation('settings')
  const prefs = useEditorPrefs()
  return (
      <div data-testid="appearance-behavior">
        <Row id="appearance.copyFormat" title={t('appearance.copyFormatTitle')} description={t('appearance.copyFormatDesc')}>
          <SegmentedControl size="sm" label={t('appearance.copyFormatTitle')} value={prefs.copyFormat} onChange={setCopyFormat}
            options={[{ value: 'markdown' as const, label: t('appearance.markdownLabel') }, { value: 'plain' as const, label: t('appearance.plainText') }]} />
        </Row>
        <Row id="appearance.pasteFormat" title={t('appearance.pasteFormatTitle')} description={t('appearance.pasteFormatDesc')}>
          <SegmentedControl size="sm" label={t('appearance.pasteFormatTitle')} value={prefs.pasteFormat} onChange={setPasteFormat}
            options={[{ value: 'formatted' as const, label: t('appearance.editorModeFormatted') }, { value: 'plain' as const, label: t('appearance.plainText') }]} />
        </Row>
        <Switch setting="appearance.linkModifier" label={t('appearance.linkModifierTitle')} description={t('appearance.linkModifierDesc')} checked={prefs.linkModifier} onChange={setLinkModifier} />
        <SettingSwitch id="appearance.typedSymbols" flag="typedSymbols" title={t('appearance.typedSymbolsTitle')} description={t('appearance.typedSymbolsDesc')} />
        <SettingSwitch id="appearance.confirmTrash" flag="confirmTrash" title={t('appearance.confirmTrashTitle')} description={t('appearance.confirmTrashDesc')} />
        <TrayRow />
        <h4 className="pt-3 text-xs font-semibold text-fg-muted">{t('appearance.checkboxes')}</h4>
        <SettingSwitch id="appearance.taskConfetti" flag="taskConfetti" title={t('appearance.taskConfettiTitle')} description={t('appearance.taskConfettiDesc')} />
        <SettingSwitch id="appearance.sinkChecked" flag="sinkCheckedTasks" title={t('appearance.sinkCheckedTitle')} description={t('appearance.sinkCheckedDesc')} />
        <ResetDefaultsButton onReset={() => {
          setCopyFormat('markdown')
          setPasteFormat('formatted')
          setLinkModifier(false)
          const d = defaultSettings()
          updateSettings((s) => ({ ...s, sinkCheckedTasks: d.sinkCheckedTasks, taskConfetti: d.taskConfetti, typedSymbols: d.typedSymbols, confirmTrash: d.confirmTrash }))
        }} />
      </div>
  )
}

/** Desktop only: the switch waits for the host, and a refusal leaves it off with the host's reason. */
function TrayRow() {
  const { t } = useTranslation('settings')
  const on = useTrayMode()
  const [busy, setBusy] = useState(false)
  const [reason, setReason] = useState<string | null>(null)
  if (!isDesktop()) return null
  return (
    <Switch
      setting="appearance.tray"
      label={t('appearance.trayTitle')}
      description={t('appearance.trayDesc')}
      checked={on}
      disabled={busy}
      hint={reason ?? undefined}
      onChange={(next) => {
        setBusy(true)
        setReason(null)
        void setTrayMode(next).then((refused) => {
          setReason(refused)
          setBusy(false)
        })
      }}
    />
  )
}

type FlagKey = 'typedSymbols' | 'confirmTrash' | 'taskConfetti' | 'sinkCheckedTasks' | 'spaces'
function SettingSwitch({ id, flag, title, description }: { id: string; flag: FlagKey; title: string; description: string }) {
  useSettingsRevision()
  return (
    <Switch setting={id} label={title} description={description} checked={getSettings()[flag]}
      onChange={(on) => updateSettings((s) => ({ ...s, [flag]: on }))} />
  )
}

const toggled = (list: readonly string[], v: string, on: boolean) => (on ? list.filter((x) => x !== v) : [...new Set([...list, v])])

/** Which views the sidebar shows and which items All holds; rows move up and down (dashboard and All stay first). */
function SidebarTable() {
  const { t } = useTranslation('settings')
  const { t: ts } = useTranslation('shell')
  const { t: te } = useTranslation('editor')
  useSettingsRevision()
  const s = getSettings()
  const rows = orderedViews(s.viewOrder)
  const inAll = new Set(hideableViews(s.viewOrder).map((r) => r.view as string))
  const movable = rows.filter((r) => r.view !== 'dashboard' && r.view !== 'home').map((r) => r.view as string)
  const move = (view: string, by: -1 | 1) => {
    const i = movable.indexOf(view)
    const j = i + by
    if (i < 0 || j < 0 || j >= movable.length) return
    const next = [...movable]
    ;[next[i], next[j]] = [next[j], next[i]]
    updateSettings((x) => ({ ...x, viewOrder: next }))
  }
  return (
    <Row id="appearance.sidebar" title={t('appearance.sidebarTitle')} description={t('appearance.sidebarDesc')}>
      <table data-testid="sidebar-table" className="w-full text-sm">
        <thead>
          <tr className="text-xs text-fg-muted">
            <th className="text-start font-normal" />
            <th className="w-20 font-normal">{t('appearance.colSidebar')}</th>
            <th className="w-20 font-normal">{t('appearance.colAll')}</th>
            <th className="w-16" />
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const label = ts(`tagsRail.${r.label}`)
            const canMove = movable.includes(r.view)
            const allBox = r.view === 'archive' ? s.archivedInAll : !s.hiddenInAll.includes(r.view)
            return (
              <tr key={r.view} data-view={r.view} className="border-t border-divider">
                <td className="py-1.5">{label}</td>
                <td className="text-center">
                  <input type="checkbox" aria-label={`${label}: ${t('appearance.colSidebar')}`} checked={!s.hiddenViews.includes(r.view)}
                    onChange={(e) => updateSettings((x) => ({ ...x, hiddenViews: toggled(x.hiddenViews, r.view, e.target.checked) }))} />
                </td>
                <td className="text-center">
                  {(inAll.has(r.view) || r.view === 'archive') && (
                    <input type="checkbox" aria-label={`${label}: ${t('appearance.colAll')}`} checked={allBox}
                      onChange={(e) => updateSettings((x) => r.view === 'archive'
                        ? { ...x, archivedInAll: e.target.checked }
                        : { ...x, hiddenInAll: toggled(x.hiddenInAll, r.view, e.target.checked) })} />
                  )}
                </td>
                <td className="text-end">
                  {canMove && (
                    <>
                      <button type="button" className="px-1 disabled:opacity-30" aria-label={`${label}: ${te('formatBar.moveUp')}`} disabled={movable[0] === r.view} onClick={() => move(r.view, -1)}>↑</button>
                      <button type="button" className="px-1 disabled:opacity-30" aria-label={`${label}: ${te('formatBar.moveDown')}`} disabled={movable.at(-1) === r.view} onClick={() => move(r.view, 1)}>↓</button>
                    </>
                  )}
                </td>
              </tr>
            )
          })}
        </tbody>
      </table>
    </Row>
  )
}

function ListsGeneral() {
  const { t } = useTranslation('settings')
  const { t: ts } = useTranslation('shell')
  useSettingsRevision()
  const s = getSettings()
  const [tabs, setTabs] = useState(openInTabsOn)
  useEffect(() => {
    const follow = () => setTabs(openInTabsOn())
    window.addEventListener(OPEN_IN_TABS_EVENT, follow)
    return () => window.removeEventListener(OPEN_IN_TABS_EVENT, follow)
  }, [])
  return (
    <>
      <Row id="appearance.startView" title={t('appearance.startViewTitle')}>
        <select aria-label={t('appearance.startViewTitle')} className="h-8 w-fit rounded border border-divider bg-surface-2 px-2 text-sm" value={startViewOf(s.startView, s.hiddenViews)}
          onChange={(e) => updateSettings((x) => ({ ...x, startView: e.target.value }))}>
          {startViewChoices(s.viewOrder, s.hiddenViews).map((r) => <option key={r.view} value={r.view}>{ts(`tagsRail.${r.label}`)}</option>)}
        </select>
      </Row>
      <Row id="appearance.view" title={t('appearance.viewModeTitle')} description={t('appearance.viewModeDesc')}>
        <SegmentedControl size="sm" label={t('appearance.viewModeTitle')} value={s.viewMode} onChange={(v) => updateSettings((x) => ({ ...x, viewMode: v }))}
          options={[{ value: 'auto' as const, label: t('appearance.mode.auto') }, { value: 'list' as const, label: t('appearance.viewList') }, { value: 'grid' as const, label: t('appearance.viewGrid') }]} />
      </Row>
      <Switch setting="appearance.openInTabs" label={t('appearance.openInTabsTitle')} description={t('appearance.openInTabsDesc')} checked={tabs}
        onChange={(on) => { setOpenInTabs(on); setTabs(on) }} />
    </>
  )
}

function ListsPane({ initialTab }: { initialTab?: string }) {
  const { t } = useTranslation('settings')
  const { t: tn } = useTranslation('notes')
  const theme = useTheme()
  const [tab, setTab] = usePaneTab<ListsTab>('lists', tabOf(['general', 'sidebar'], initialTab, 'general'))
  return (
    <div data-testid="appearance-lists" data-tab={tab}>
      <Tabs label={tn('settings.listsLabel')} value={tab} onChange={setTab}
        tabs={[['general', t('appearance.listsTabGeneral'), ListBullets], ['sidebar', t('appearance.sidebarTitle'), SidebarSimple]]} />
      {tab === 'general' ? (
        <>
          <ListsGeneral />
          <Switch setting="appearance.favicons" label={t('appearance.faviconsTitle')} description={t('appearance.faviconsDesc')} checked={theme.favicons} onChange={setFavicons} />
        </>
      ) : (
        <>
          <SettingSwitch id="appearance.spaces" flag="spaces" title={t('appearance.spacesTitle')} description={t('appearance.spacesDesc')} />
          <SidebarTable />
        </>
      )}
      <ResetDefaultsButton onReset={() => {
        setFavicons(true)
        setOpenInTabs(true)
        const d = defaultSettings()
        updateSettings((s) => ({
          ...s, startView: d.startView, viewMode: d.viewMode, hiddenViews: [], hiddenInAll: [], archivedInAll: d.archivedInAll, viewOrder: [],
        }))
      }} />
    </div>
  )
}

/** The typing toolbar's board, stored at once, with the reset to the stock layout. */
function FormatBarPane() {
  const { t } = useTranslation('settings')
  const revision = useSettingsRevision()
  const [position, setPosition] = useState(barPosition)
  // The stored layout, also after a sync or the reset.
  const layout = useStoredBarLayout(revision)
  return (
    <div data-testid="appearance-formatBar">
      <div data-setting="appearance.formatBar" className="py-2">
        <FormatBarBoard
          layout={layout}
          onChange={(next) => storeBarLayout(next)}
          position={position}
          onPosition={(p) => {
            setPosition(p)
            setBarPosition(p)
          }}
        />
      </div>
      <ResetDefaultsButton onReset={() => storeBarLayout(FORMAT_BAR.stock())} />
    </div>
  )
}

function useStoredBarLayout(revision: number) {
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => storedBarLayout(), [revision])
}

/** One pane of the settings window, at its tab when given. */
export default function AppearanceSheet({ pane, initialTab }: { pane: AppearancePaneId; initialTab?: string }) {
  return (
    <>
      {pane === 'design' && <DesignPane />}
      {pane === 'editor' && <EditorPane initialTab={initialTab} />}
      {pane === 'lists' && <ListsPane initialTab={initialTab} />}
      {pane === 'formatBar' && <FormatBarPane />}
    </>
  )
}
