// The quick switcher: one input that finds items and tags and runs commands. Its rows come
// from switcherQuery; this only draws them and answers the keys.
import { Check } from '@phosphor-icons/react'
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import i18next from 'i18next'
import { dateTimePrefs, formatDate, formatDay, localDay } from '@/i18n/intlFormat'
import { currentLanguage } from '@/i18n/i18n'
import { type SchedulePatch, withSchedule } from '@/journal/schedule'
import { setFolderSpace, spaceOfFolders, topFoldersInSpace } from '@/account/spaces'
import { createFolder } from '@/store/folders'
import { type QuickAddParse, quickAddParse } from '@/workspace/quickAddParse'
import { itemTitle, typeOf, viewOfType } from '@/ui/notesViewUtils'
import { useSearchIndex } from '@/lists/searchIndex'
import { VIEW_ROWS } from '@/lists/toolbarSettingsTab'
import { type NoteRecord, cleanTag, createNote, patchNote } from '@/store/notesRepo'
import { segmentsOf } from '@/lib/segments'
import type { TextMatch } from '@/lib/textMatch'
import { canZoom } from '@/looks/appZoom'
import { chooseThemeChoice, switcherThemes } from '@/looks/customThemeUI'
import { useTheme } from '@/looks/theme'
import { useSettingsRevision } from '@/store/userSettings'
import { Modal } from '@/ui/Modal'
import { type KeyEventLike, type ShortcutAction, isShortcut, shortcutLabel } from '@/lib/shortcutMatch'
import {
  type AppendCandidate,
  type CreateType,
  type InTextAnswer,
  LIMITS,
  type Snippet,
  type SwitcherRow,
  type SwitcherSources,
  keepAsText,
  switcherGroups,
  switcherMode,
  withSyntax,
} from '@/workspace/switcherQuery'
import { appendItems } from '@/workspace/taskLines'
import { lockNow } from '@/security/idleLock'
import { type TabsController } from '@/workspace/tabsController'
import { type FrameKeys, tabKeyHandlers, workspaceKeyHandlers } from './workspaceKeys'
import { type View, type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'

type Command = SwitcherSources['commands'][number] & { run(): void }

// Commands run the key handlers, which read nothing of the event.
const NO_EVENT = {} as KeyEventLike

/** The commands the frame can run now, in the palette's order; each does what its key does. */
function useCommands(store: WorkspaceStore, frame: FrameKeys, tabs?: TabsController): Command[] {
  const { t } = useTranslation('common')
  const state = useWorkspaceState(store)
  const keys = { ...workspaceKeyHandlers(store, frame, () => false), ...(tabs ? tabKeyHandlers(tabs, store) : {}) }
  const entry = (action: ShortcutAction, run: () => void = () => void keys[action]?.(NO_EVENT)): Command => ({
    id: `cmd:${action}`,
    label: t(`palette.commands.${action}`),
    shortcut: shortcutLabel(action),
    run,
  })
  const open = !!state.selectedId
  const severalTabs = !!tabs && tabs.getSnapshot().shown && tabs.getSnapshot().tabs.ids.length > 1
  return [
    ...(tabs ? [entry('historyBack'), entry('historyForward')] : []),
    entry('toggleSidebar'),
    entry('toggleTheme'),
    entry('zen'),
    ...(state.tagFilter || state.folderFilter ? [{ id: 'cmd:clearFilters', label: t('palette.commands.clearFilters'), shortcut: '', run: () => void store.clearFilters() }] : []),
    ...(open && state.view !== 'trash' && state.view !== 'tasks' ? [entry('moveToTrash')] : []),
    ...(open ? [entry('closeTab', () => void (keys.closeTab?.(NO_EVENT) || keys.closeItem?.(NO_EVENT)))] : []),
    ...(severalTabs ? [entry('nextTab'), entry('previousTab')] : []),
    ...(frame.openSettings ? [entry('openSettings')] : []),
    ...(frame.toggleHelp ? [entry('help')] : []),
    { id: 'cmd:lock', label: t('notes:footer.lockApp'), shortcut: '', run: () => void lockNow() },
    ...(canZoom() ? [entry('zoomIn'), entry('zoomOut'), entry('zoomReset')] : []),
  ]
}

/**
 * The search index's ids for a jump text of 3 characters or more, once the index is built: its
 * ranked hits, then the other items holding the text. Asked again when the index changes.
 */
function useInText(store: WorkspaceStore, input: string): InTextAnswer | undefined {
  const { keeper, revision } = useSearchIndex(store)
  const [answer, setAnswer] = useState<InTextAnswer | undefined>(undefined)
  const asked = switcherMode(input, { tags: true })
  const text = asked.mode === 'jump' && [...asked.text].length >= LIMITS.inTextFrom ? asked.text : ''
  useEffect(() => {
    if (!text || !keeper.index.isBuilt()) return
    let live = true
    // Its own lane of the shared index: the list's queries meanwhile do not overtake it.
    void keeper.index.query(text, 'switcher').then((got) => {
      if (live && got) setAnswer({ text, ids: [...new Set([...got.ranked, ...got.substring])] })
    })
    return () => {
      live = false
    }
  }, [keeper, revision, text])
  return answer
}

/** The syntax rows: what each inserts comes with the texts of the user's language. */
export const SYNTAX_ROWS = ['day', 'time', 'length', 'repeat', 'alert', 'place', 'space', 'type', 'append'] as const
const EXAMPLE_COUNT = 6

/** Quick add's reader for now, in the user's language, with the folders the sentence may name. */
export function quickAddReader(store: WorkspaceStore, defaultDay?: string): (text: string, type?: CreateType) => QuickAddParse {
  const now = store.slots.now()
  const language = currentLanguage()
  const words = i18next.getResource(language, 'quickAdd', 'words') as Record<string, string> | undefined
  const order = dateTimePrefs().order
  const folders = store.slots.settings.get().folders
  const time = `${String(now.getHours()).padStart(2, '0')}:${String(now.getMinutes()).padStart(2, '0')}`
  return (text, type) =>
    quickAddParse(text, { today: localDay(now), now: time, defaultDay, folders, type, locale: language, words, order: order === 'auto' ? undefined : order })
}

function useSources(store: WorkspaceStore, commands: Command[], recent: () => string[], inText: InTextAnswer | undefined): SwitcherSources {
  const state = useWorkspaceState(store)
  const { t } = useTranslation('shell')
  const { t: tCommon } = useTranslation('common')
  const look = useTheme()
  const settingsRevision = useSettingsRevision()
  const themes = useMemo(
    () => switcherThemes({ light: look.lightTheme, dark: look.darkTheme }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [look.lightTheme, look.darkTheme, settingsRevision],
  )
  const themeWords = useMemo(() => [tCommon('palette.groups.themes'), tCommon('ninja.themes.word'), 'themes', 'theme'], [tCommon])
  return useMemo(() => {
    const live = state.items.filter((n) => !n.trashed && !n.deleted)
    const counts = new Map<string, number>()
    for (const n of live) for (const tag of n.tags) counts.set(tag, (counts.get(tag) ?? 0) + 1)
    return {
      items: live.map((n) => {
        const away = store.slots.isLockedAway(n)
        return { id: n.id, title: itemTitle(n, away), updatedAt: n.updatedAt, type: typeOf(n), body: n.pinProtected === 1 && away ? null : n.body }
      }),
      recent: recent(),
      tags: [...counts].sort(([a], [b]) => a.localeCompare(b)).map(([tag, count]) => ({ tag, count })),
      commands,
      appendTargets: appendTargetsOf(state.items, store.slots.isLockedAway, localDay(store.slots.now())),
      parse: quickAddReader(store),
      examples: Array.from({ length: EXAMPLE_COUNT }, (_, i) => t(`quickAdd.examples.${i + 1}`)),
      syntax: SYNTAX_ROWS.map((id) => ({ id, insert: t(`quickAdd.syntax.${id}.insert`) })),
      cleanTag,
      inText,
      themes,
      themeWords,
    }
  }, [state.items, state.selectedId, store, commands, recent, inText, t, themes, themeWords])
}

/** Notes, task lists and journal entries that text can be added to, with why not when blocked. */
export function appendTargetsOf(items: readonly NoteRecord[], lockedAway: (n: NoteRecord) => boolean, today: string): AppendCandidate[] {
  return items.flatMap((n): AppendCandidate[] => {
    const type = typeOf(n)
    if (n.deleted || (type !== 'note' && type !== 'task' && type !== 'journal')) return []
    const blocked: AppendCandidate['blocked'] = n.trashed
      ? 'trash'
      : n.pinProtected === 1 && lockedAway(n)
        ? 'pin'
        : n.locked === 1
          ? 'readOnly'
          : n.body.trimStart().startsWith('> [!kanban]')
            ? 'board'
            : n.archived
              ? 'archived'
              : null
    return [{ id: n.id, title: itemTitle(n, lockedAway(n)), kind: type, blocked, ...(type === 'journal' && n.trackers?.journalDate === today ? { today: true } : {}) }]
  })
}

/** Adds the texts to an item (as tasks to a task list, else as one paragraph); the editor's pending save goes first. */
async function appendTo(store: WorkspaceStore, id: string, texts: readonly string[], asTasks: boolean): Promise<boolean> {
  await store.slots.editor.flush()
  let body = ''
  const ok = await patchNote(id, (row) => (row.locked === 1 || row.trashed ? null : { body: (body = appendItems(row.body, texts, asTasks)) }))
  await store.refresh()
  if (!ok) return false
  if (!(store.getState().selectedId === id && store.slots.editor.replaceBody(id, body))) store.slots.editor.dropCachedBody(id)
  store.slots.sync.requestSync()
  return true
}

const CREATE_VIEW: Record<CreateType, View> = { event: 'calendar', note: 'all', task: 'tasks', journal: 'journal' }

/** The work space's first folder, made as "Work" and moved into the work space when there is none. */
function workFolder(store: WorkspaceStore): string | null {
  const settings = store.slots.settings
  const current = settings.get()
  const found = topFoldersInSpace(current.folders, spaceOfFolders(current.folders, current.itemStyles), 'work')
  if (found) return found
  let id: string | null = null
  settings.mutate((s) => {
    const made = createFolder(s.folders, i18next.t('shell:quickAdd.workFolder'))
    if (!made) return s
    id = made.created.id
    return { ...s, folders: made.folders, itemStyles: setFolderSpace(s.itemStyles, made.created.id, 'work') }
  })
  return id
}

/**
 * Makes the item a sentence describes: dated for events and journal entries (today when no day
 * was read) or when a day was read; filed in the folder or space it named; tagged; with its
 * alerts, else an event's default ones; the schedule normalised for the type.
 */
export async function createParsed(store: WorkspaceStore, type: CreateType, parse: QuickAddParse): Promise<void> {
  const folder = parse.folderId ?? (parse.space === 'work' ? workFolder(store) : parse.space === 'personal' ? null : undefined)
  const made = await store.createInView({ view: CREATE_VIEW[type], title: parse.title || undefined, ...(folder !== undefined ? { folder } : {}) })
  if (!made) return
  const dated = type === 'event' || type === 'journal' || !!parse.day
  const calendar = store.slots.settings.get().calendar
  const defaults = type !== 'event' ? [] : parse.time ? (calendar.alertTimed !== null ? [{ before: calendar.alertTimed }] : []) : calendar.alertAllDay ? [calendar.alertAllDay] : []
  const patch: SchedulePatch = dated
    ? {
        day: parse.day ?? localDay(store.slots.now()),
        end: parse.end,
        time: parse.time,
        timeEnd: parse.timeEnd,
        repeat: parse.repeat as SchedulePatch['repeat'],
        alerts: parse.alerts.length ? parse.alerts : defaults,
      }
    : {}
  await patchNote(
    made.id,
    (r) => ({ tags: [...new Set([...r.tags, ...parse.tags])], ...(dated ? { trackers: withSchedule(r.trackers, type, patch) } : {}) }),
    { edit: false },
  )
  await store.refresh()
  store.slots.sync.requestSync()
}

/** A reading's day and time as the rows show it. */
export function scheduleSummary(parse: QuickAddParse): string {
  const time = (hm: string) => formatDate(new Date(2000, 0, 1, Number(hm.slice(0, 2)), Number(hm.slice(3, 5))), 'time')
  const day = parse.day ? formatDay(parse.day, 'weekdayDate') + (parse.end ? ` – ${formatDay(parse.end, 'weekdayDate')}` : '') : ''
  const hours = parse.time ? time(parse.time) + (parse.timeEnd ? `–${time(parse.timeEnd)}` : '') : ''
  return [day, hours].filter(Boolean).join(' ')
}

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' })

const markClass = 'rounded-sm bg-[rgb(var(--ml-accent)/0.25)] text-inherit'

/** The text with the matched clusters marked. */
function Marked({ text, match }: { text: string; match: TextMatch | null }): ReactNode {
  if (!match) return text
  const clusters = Array.from(segmentsOf(graphemes, text), (s) => s.segment)
  return (
    <>
      {clusters.slice(0, match.start).join('')}
      <mark className={markClass}>{clusters.slice(match.start, match.end).join('')}</mark>
      {clusters.slice(match.end).join('')}
    </>
  )
}

/** An "In the text" row's second line: the body line around the hit, or the item's section and date. */
function InTextDetail({ snippet, type, updatedAt }: { snippet: Snippet | null; type: string; updatedAt: string }) {
  const { t } = useTranslation('shell')
  if (snippet) {
    return (
      <span className="truncate text-xs opacity-70">
        {snippet.before}
        <mark className={markClass}>{snippet.hit}</mark>
        {snippet.after}
      </span>
    )
  }
  const section = VIEW_ROWS.find((r) => r.view === viewOfType(type))
  return <span className="truncate text-xs opacity-70">{[section ? t(`tagsRail.${section.label}`) : '', formatDate(updatedAt, 'date')].filter(Boolean).join(' · ')}</span>
}

const rowKey = (row: SwitcherRow): string => {
  switch (row.kind) {
    case 'tag':
    case 'createTag':
      return `${row.kind}:${row.tag}`
    case 'appendNew':
      return `appendNew:${row.title}`
    case 'appendNone':
      return 'appendNone'
    case 'create':
      return `create:${row.type}`
    case 'example':
      return `example:${row.n}`
    case 'syntax':
      return `syntax:${row.id}`
    default:
      return `${row.kind}:${row.id}`
  }
}

export interface QuickSwitcherProps {
  store: WorkspaceStore
  frame: FrameKeys
  /** The input it opens with: empty, or ">" for commands (and the keys typed while it loaded). */
  initial: string
  /** An Enter pressed while it loaded: acted on once it shows. */
  enterOnOpen?: { alt: boolean } | null
  /** The tabs and history: their commands and the recent items. */
  tabs?: TabsController
  onClose(): void
}

export function QuickSwitcher({ store, frame, initial, enterOnOpen, tabs, onClose }: QuickSwitcherProps) {
  const { t } = useTranslation('common')
  const [input, setInput] = useState(initial)
  const [selected, setSelected] = useState(0)
  const inputRef = useRef<HTMLInputElement>(null)
  const commands = useCommands(store, frame, tabs)
  const selectedId = useWorkspaceState(store).selectedId
  const recent = useCallback(() => (tabs ? tabs.recent() : selectedId ? [selectedId] : []), [tabs, selectedId])
  const inText = useInText(store, input)
  const sources = useSources(store, commands, recent, inText)
  const { mode, groups } = useMemo(() => switcherGroups(input, sources), [input, sources])
  const rows = groups.flatMap((g) => g.rows)
  const current = rows.length ? ((selected % rows.length) + rows.length) % rows.length : -1

  const { t: tShell } = useTranslation('shell')
  const choose = (row: SwitcherRow) => {
    // Rows that cannot act keep the switcher open.
    if (row.kind === 'appendNone' || (row.kind === 'append' && row.blocked)) return
    // Rows that only change the input.
    if (row.kind === 'example' || row.kind === 'syntax') {
      setInput(row.kind === 'example' ? `+${row.text}` : withSyntax(input, row.insert))
      setSelected(0)
      inputRef.current?.focus()
      return
    }
    onClose()
    if (row.kind === 'item' || row.kind === 'inText') void store.revealItem(row.id)
    else if (row.kind === 'tag' || row.kind === 'createTag') void store.selectTag(row.tag)
    else if (row.kind === 'append') {
      void appendTo(store, row.id, row.items, row.target === 'task').then((ok) =>
        store.slots.toast(ok ? tShell('quickAdd.added', { title: row.title }) : tShell('quickAdd.notAdded')),
      )
    } else if (row.kind === 'appendNew') {
      void (async () => {
        const list = await createNote(row.title, appendItems('', row.items, true), [], false, 'task', null)
        await store.refresh()
        store.slots.sync.requestSync()
        await store.revealItem(list.id)
        store.slots.toast(tShell('quickAdd.added', { title: row.title }))
      })()
    } else if (row.kind === 'create') {
      void createParsed(store, row.type, row.parse)
    } else if (row.kind === 'theme') chooseThemeChoice(row.theme.mode, row.theme.choice)
    else commands.find((c) => c.id === row.id)?.run()
  }

  const enter = (alt: boolean) => {
    const row = current >= 0 ? rows[current] : null
    // Alt with Enter opens an item in a tab, where tabs are shown.
    if ((row?.kind === 'item' || row?.kind === 'inText') && alt && tabs?.getSnapshot().shown) {
      onClose()
      void tabs.openInTab([row.id])
    } else if (row) choose(row)
  }
  const enteredOnOpen = useRef(false)
  useEffect(() => {
    if (!enterOnOpen || enteredOnOpen.current) return
    enteredOnOpen.current = true
    enter(enterOnOpen.alt)
  })

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault()
      setSelected(current + (e.key === 'ArrowDown' ? 1 : -1))
    } else if (e.key === 'Enter') {
      e.preventDefault()
      enter(e.altKey)
    } else if (isShortcut(e.nativeEvent, 'quickSwitcher', true)) {
      e.preventDefault()
      onClose()
    }
  }

  const empty = mode === 'command' ? t('palette.empty') : mode === 'tag' ? t('quickSwitcher.emptyTags') : t('quickSwitcher.empty')
  const headings: Record<string, string> = {
    best: t('quickSwitcher.bestMatch'),
    recent: t('quickSwitcher.recent'),
    inText: t('quickSwitcher.inText'),
    tags: t('quickSwitcher.tags'),
    commands: t('palette.label'),
    addTo: tShell('quickAdd.addTo'),
    create: tShell('quickAdd.group'),
    examples: tShell('quickAdd.examplesGroup'),
    syntax: tShell('quickAdd.syntaxGroup'),
    themes: t('palette.groups.themes'),
    ...(mode === 'create' ? { items: tShell('quickAdd.items') } : {}),
  }
  let index = -1
  return (
    // The search field is its first row: no title band above it (Escape and the backdrop close it).
    <Modal onClose={onClose} header="none" label={t('quickSwitcher.placeholder')} width="lg" className="!p-0">
      <div data-testid="quick-switcher" className="flex max-h-[70vh] flex-col">
        <input
          ref={inputRef}
          autoFocus
          data-testid="quick-switcher-input"
          aria-label={t('quickSwitcher.placeholder')}
          placeholder={t('quickSwitcher.placeholder')}
          aria-controls="quick-switcher-rows"
          aria-activedescendant={current >= 0 ? `quick-switcher-row-${current}` : undefined}
          className="w-full border-b border-[rgb(var(--ml-border))] bg-transparent px-4 py-3 text-base outline-none"
          value={input}
          onChange={(e) => {
            setInput(e.target.value)
            setSelected(0)
          }}
          onKeyDown={onKeyDown}
        />
        <div id="quick-switcher-rows" role="listbox" className="overflow-y-auto py-1">
          {rows.length === 0 && <p className="px-4 py-3 text-sm opacity-70">{empty}</p>}
          {groups.map((group) => (
            <div key={group.id} role="group" aria-label={headings[group.id]}>
              {headings[group.id] && <div className="px-4 pt-2 pb-1 text-xs font-semibold uppercase opacity-60">{headings[group.id]}</div>}
              {group.rows.map((row) => {
                const i = ++index
                return (
                  <div
                    key={rowKey(row)}
                    id={`quick-switcher-row-${i}`}
                    role="option"
                    aria-selected={i === current}
                    data-testid="quick-switcher-row"
                    data-kind={row.kind}
                    className={`flex cursor-pointer items-center gap-3 px-4 py-1.5 text-sm ${i === current ? 'bg-[rgb(var(--ml-surface-2))]' : ''}`}
                    onMouseMove={() => i !== current && setSelected(i)}
                    onClick={() => choose(row)}
                  >
                    {row.kind === 'item' && <span className="truncate"><Marked text={row.title} match={row.match} /></span>}
                    {row.kind === 'inText' && (
                      <span className="flex min-w-0 flex-col">
                        <span className="truncate">{row.title}</span>
                        <InTextDetail snippet={row.snippet} type={row.type} updatedAt={row.updatedAt} />
                      </span>
                    )}
                    {row.kind === 'tag' && (
                      <>
                        <span className="truncate">#<Marked text={row.tag} match={row.match} /></span>
                        <span className="ms-auto text-xs opacity-60">{t('quickSwitcher.tagItems', { count: row.count })}</span>
                      </>
                    )}
                    {row.kind === 'command' && (
                      <>
                        <span className="truncate"><Marked text={row.label} match={row.match} /></span>
                        {row.shortcut && <kbd className="ms-auto text-xs opacity-60">{row.shortcut}</kbd>}
                      </>
                    )}
                    {row.kind === 'theme' && (
                      <>
                        <span aria-hidden="true" className="flex h-4 w-6 shrink-0 overflow-hidden rounded border border-divider">
                          {row.theme.swatch.map((c, n) => <span key={n} className="flex-1" style={{ background: c }} />)}
                        </span>
                        <span className="truncate"><Marked text={row.theme.label} match={row.match} /></span>
                        {row.theme.inUse && <Check size={14} aria-label={t('quickSwitcher.inUse')} />}
                        <span className="ms-auto text-xs opacity-60">{t(row.theme.mode === 'dark' ? 'ninja.themes.dark' : 'ninja.themes.light')}</span>
                      </>
                    )}
                    {row.kind === 'createTag' && <span className="truncate">{t('quickSwitcher.createTag', { name: row.tag })}</span>}
                    {row.kind === 'appendNew' && <span className="truncate">{tShell('quickAdd.newListWith', { title: row.title, count: row.items.length })}</span>}
                    {row.kind === 'appendNone' && <span className="truncate opacity-70">{tShell('quickAdd.appendNone')}</span>}
                    {row.kind === 'append' && (
                      <>
                        <span className={`truncate ${row.blocked ? 'opacity-50' : ''}`}>
                          {row.target === 'task' ? tShell('quickAdd.addTasks', { title: row.title, count: row.items.length }) : tShell('quickAdd.addLine', { title: row.title })}
                        </span>
                        {row.blocked && <span className="ms-auto text-xs opacity-60">{tShell(`quickAdd.blocked.${row.blocked}`)}</span>}
                      </>
                    )}
                    {row.kind === 'create' && (
                      <span className="flex min-w-0 flex-1 flex-col">
                        <span className="truncate" data-testid="quick-add-label">{row.title ? tShell('quickAdd.createNamed', { type: tShell(`quickAdd.types.${row.type}`), title: row.title }) : tShell(`quickAdd.types.${row.type}`)}</span>
                        {(scheduleSummary(row.parse) || (row.lead && row.parse.parts.length > 0)) && (
                          <span className="flex flex-wrap items-center gap-1 text-xs opacity-70">
                            {scheduleSummary(row.parse) && <span data-testid="quick-add-summary">{scheduleSummary(row.parse)}</span>}
                            {row.lead &&
                              row.parse.parts.map((part, k) => (
                                <button
                                  key={`${part.kind}:${k}`}
                                  type="button"
                                  data-testid="quick-add-chip"
                                  data-part={part.kind}
                                  title={tShell('quickAdd.keepAsText')}
                                  aria-label={`${part.text}: ${tShell('quickAdd.keepAsText')}`}
                                  className="rounded border border-[rgb(var(--ml-border))] px-1.5 py-px hover:bg-[rgb(var(--ml-surface-2))]"
                                  onClick={(e) => {
                                    e.stopPropagation()
                                    setInput(keepAsText(input, part.text))
                                    inputRef.current?.focus()
                                  }}
                                >
                                  {part.text}
                                </button>
                              ))}
                          </span>
                        )}
                      </span>
                    )}
                    {row.kind === 'example' && (
                      <span className="flex min-w-0 flex-col">
                        <span className="truncate">{row.text}</span>
                        {row.parse && scheduleSummary(row.parse) && <span className="truncate text-xs opacity-70">{scheduleSummary(row.parse)}</span>}
                      </span>
                    )}
                    {row.kind === 'syntax' && (
                      <span className="flex min-w-0 flex-col">
                        <span className="truncate">{tShell(`quickAdd.syntax.${row.id}.label`)}</span>
                        <span className="truncate text-xs opacity-70">{tShell(`quickAdd.syntax.${row.id}.examples`)}</span>
                      </span>
                    )}
                  </div>
                )
              })}
            </div>
          ))}
        </div>
      </div>
    </Modal>
  )
}
