// The settings window: a rail of sections, the chosen section's pane and a search over every
// setting of every listed pane. Generic: the host hands it the sections.
import { ArrowLeft, ArrowsIn, ArrowsOut, MagnifyingGlass } from '@phosphor-icons/react'
import { type KeyboardEvent as ReactKeyboardEvent, type ReactNode, Suspense, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isComposing } from '@/lib/inputProbes'
import { keySystem, isShortcut } from '@/lib/shortcutMatch'
import { readPref, writePref } from '@/lib/localPrefs'
import { openExternal } from '@/lib/openExternal'
import { CloseButton, IconButton } from '@/ui/Button'
import { Modal } from '@/ui/Modal'
import { useEscapeToClose } from '@/ui/useEscapeToClose'
import { PaneTabContext, createPaneTabMemory } from './paneTab'
import { type SectionId, type ShownEnv } from './registry'
import { OUTSIDE_MARK, type Section, tabListed } from './sections'
import { SettingsSearchResults } from './SettingsSearchResults'
import type { SettingsHit } from './settingsSearch'

export const WIDE_KEY = 'marrowleaf.settings.wide'
/** Windows at most this wide show the compact sheet. */
export const COMPACT_UP_TO = 1_023

export interface JumpTarget {
  id: string
  tab?: string
  flash: boolean
}

export interface SettingsWindowProps {
  categories: readonly Section[]
  initialCategory?: SectionId
  initialSetting?: JumpTarget
  defaultCategory?: SectionId
  footer?: ReactNode
  onClose(): void
  /** One pane alone, the rail hidden until "All settings". */
  solo?: boolean
  /** Which conditional entries hold here. */
  env: ShownEnv
}

type SearchModule = typeof import('./settingsSearch')

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth)
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth)
    window.addEventListener('resize', onResize)
    return () => window.removeEventListener('resize', onResize)
  }, [])
  return width
}

/** Rail labels in the current language. */
export function railLabels(sections: readonly Section[], t: (key: string) => string): Record<string, string> {
  return Object.fromEntries(sections.map((s) => [s.id, t(s.label)]))
}

export function SettingsWindow(props: SettingsWindowProps) {
  const { t, i18n } = useTranslation(['settings', 'notes', 'shell', 'settingsSearch', 'common'])
  const { categories } = props
  const width = useWindowWidth()
  const compact = width <= COMPACT_UP_TO
  const firstPane = categories.find((c) => !c.href)?.id
  const [current, setCurrent] = useState<SectionId | null>(() => {
    const given = props.initialCategory ?? props.initialSetting?.id.split('.')[0]
    if (props.initialCategory && categories.some((c) => c.id === props.initialCategory)) return props.initialCategory
    if (compact) return null
    void given
    return (props.defaultCategory && categories.some((c) => c.id === props.defaultCategory) ? props.defaultCategory : firstPane) ?? null
  })
  const [query, setQuery] = useState('')
  const [active, setActive] = useState(0)
  const [jump, setJump] = useState<JumpTarget | null>(props.initialSetting ?? null)
  const [remount, setRemount] = useState(0)
  const [solo, setSolo] = useState(!!props.solo)
  const [wide, setWide] = useState(() => readPref(WIDE_KEY) === '1')
  const [memory] = useState(createPaneTabMemory)
  const [search, setSearch] = useState<SearchModule | null>(null)
  const [, setTextsLoaded] = useState(0)
  const loading = useRef(false)
  const inputRef = useRef<HTMLInputElement>(null)
  const paneRef = useRef<HTMLDivElement>(null)
  const [backdropArmed, setBackdropArmed] = useState(false)
  useEffect(() => {
    const id = requestAnimationFrame(() => setBackdropArmed(true))
    return () => cancelAnimationFrame(id)
  }, [])

  const loadSearch = () => {
    if (loading.current) return
    loading.current = true
    Promise.all([import('./settingsSearch'), import('@/i18n/i18n').then((m) => m.loadSettingsSearchTexts())])
      .then(([mod]) => {
        setSearch(mod)
        setTextsLoaded((n) => n + 1)
      })
      .catch((error: unknown) => {
        loading.current = false
        console.error('[settings] search failed to load:', error)
      })
  }

  const labels = useMemo(() => railLabels(categories, t), [categories, t, i18n.language]) // eslint-disable-line react-hooks/exhaustive-deps
  const hits: SettingsHit[] = useMemo(() => {
    if (!search || !query.trim()) return []
    const listed = (section: SectionId, tab: string | undefined, id: string) => {
      const c = categories.find((s) => s.id === section)
      return !!c && (c.href !== undefined || tabListed(section, tab, id))
    }
    const english = Object.fromEntries(categories.map((c) => [c.id, String(i18n.t(c.label, { lng: 'en' }))]))
    return search.runSettingsSearch(query, labels, search.searchOptions(props.env, listed, english))
  }, [search, query, labels, categories, props.env, i18n])
  const showingResults = !!query.trim() && !jump

  const openSection = (id: SectionId) => {
    memory.clear()
    setCurrent(id)
  }
  const navigate = (section: SectionId, tab?: string) => {
    setQuery('')
    memory.clear()
    setJump(tab ? { id: `section.${section}`, tab, flash: false } : null)
    setCurrent(section)
    if (tab) setRemount((n) => n + 1)
  }
  const pick = (hit: SettingsHit) => {
    const section = categories.find((c) => c.id === hit.entry.section)
    if (!section) return
    if (section.href) return void openExternal(section.href)
    memory.clear()
    if (hit.entry.tab) memory.set(hit.entry.section, hit.entry.tab)
    setCurrent(section.id)
    setJump({ id: hit.entry.id, ...(hit.entry.tab ? { tab: hit.entry.tab } : {}), flash: !hit.entry.isSection })
    setRemount((n) => n + 1)
  }
  const clearSearch = () => {
    setQuery('')
    setActive(0)
    setJump(null)
  }

  // Escape: the search first, then a compact section, then the window.
  useEscapeToClose(() => {
    if (query) return clearSearch()
    if (compact && current && !props.solo) return setCurrent(null)
    props.onClose()
  })

  // The switcher's key, while the window is open, goes to the search field; over the shortcut
  // sheet shown alone (the help), the workspace closes it and opens the switcher instead.
  const helpAlone = !!props.solo && solo && current === 'hotkeys'
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (helpAlone || !isShortcut(e, 'quickSwitcher', false, keySystem())) return
      e.preventDefault()
      e.stopPropagation()
      if (compact) setCurrent(null)
      requestAnimationFrame(() => {
        inputRef.current?.focus()
        inputRef.current?.select()
      })
    }
    window.addEventListener('keydown', onKey, true)
    return () => window.removeEventListener('keydown', onKey, true)
  }, [compact, helpAlone])

  // A jump target with a row: scroll to it and flash it once the pane is drawn.
  useEffect(() => {
    if (!jump || !paneRef.current || jump.id.startsWith('section.')) return
    let cancel: (() => void) | null = null
    let live = true
    void import('./settingsSearch').then((mod) => {
      if (live && paneRef.current) cancel = jump.flash ? mod.jumpToSetting(paneRef.current, jump.id) : null
    })
    return () => {
      live = false
      cancel?.()
    }
  }, [jump, remount, current])

  const onSearchKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (!showingResults || hits.length === 0) return
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault()
      const step = e.key === 'ArrowDown' ? 1 : -1
      setActive((i) => (i + step + hits.length) % hits.length)
    } else if (e.key === 'Enter' && !isComposing(e.nativeEvent)) {
      e.preventDefault()
      const hit = hits[Math.min(active, hits.length - 1)]
      if (hit) pick(hit)
    }
  }

  const section = categories.find((c) => c.id === current) ?? null
  const counts = useMemo(() => {
    const m = new Map<string, number>()
    for (const h of hits) m.set(h.entry.section, (m.get(h.entry.section) ?? 0) + 1)
    return m
  }, [hits])

  const searchField = (
    <label className="relative flex min-w-0 flex-1 items-center">
      <MagnifyingGlass aria-hidden="true" size={16} className="pointer-events-none absolute start-2.5 text-fg-muted" />
      <input
        ref={inputRef}
        type="search"
        role="combobox"
        aria-expanded={showingResults}
        aria-controls="settings-search-results"
        aria-autocomplete="list"
        aria-activedescendant={showingResults && hits.length ? `settings-search-result-${active}` : undefined}
        aria-label={t('settingsSearch:placeholder')}
        placeholder={t('settingsSearch:placeholder')}
        data-testid="settings-search"
        className="h-9 w-full rounded-lg border border-divider bg-surface-1 ps-8 pe-2 text-sm outline-none focus:border-accent"
        value={query}
        onFocus={loadSearch}
        onChange={(e) => {
          loadSearch()
          setQuery(e.target.value)
          setActive(0)
          setJump(null)
        }}
        onKeyDown={onSearchKey}
      />
    </label>
  )

  const results = (
    <SettingsSearchResults
      query={query}
      hits={hits}
      active={active}
      onPick={pick}
      onHover={setActive}
      onClear={clearSearch}
      sectionLabel={(id) => labels[id] ?? id}
      sectionIcon={(id) => categories.find((c) => c.id === id)?.icon}
      outside={(id) => !!categories.find((c) => c.id === id)?.href}
    />
  )

  const pane = section && !section.href && section.render && (
    <PaneTabContext.Provider value={memory}>
      <div key={`${section.id}:${remount}`} ref={paneRef} data-settings-pane={section.id} className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        <Suspense fallback={null}>{section.render({ navigate, ...(jump?.tab ? { initialTab: jump.tab } : {}) })}</Suspense>
      </div>
    </PaneTabContext.Provider>
  )

  const backChip = !!query.trim() && jump && (
    <button type="button" data-testid="settings-back-to-results" className="mx-6 mt-3 self-start rounded-full bg-accent/10 px-3 py-1 text-xs text-accent" onClick={() => setJump(null)}>
      {t('settingsSearch:backToResults')}
    </button>
  )

  const railButton = (c: Section, i: number, list: readonly Section[]) => {
    const IconComp = c.icon
    const n = counts.get(c.id) ?? 0
    const dim = showingResults && n === 0
    const heading = i === 0 || list[i - 1].group !== c.group
    return (
      <li key={c.id}>
        {heading && <h3 className="mt-3 mb-1 px-3 text-[11px] font-semibold uppercase tracking-wide text-fg-muted first:mt-0">{t(c.group)}</h3>}
        <button
          type="button"
          data-section={c.id}
          aria-current={c.id === current && !showingResults ? 'page' : undefined}
          className={`flex w-full items-center gap-2.5 rounded-lg px-3 py-1.5 text-start text-sm ${c.id === current && !showingResults ? 'bg-accent/12 font-medium text-accent' : 'hover:bg-fg/5'} ${dim ? 'opacity-45' : ''}`}
          onClick={() => {
            if (c.href) return void openExternal(c.href)
            clearSearch()
            openSection(c.id)
          }}
        >
          <IconComp aria-hidden="true" size={18} />
          <span className="min-w-0 flex-1 truncate">{labels[c.id]}</span>
          {showingResults && n > 0 && <span className="text-xs text-fg-muted">{n}</span>}
          {c.href && <OUTSIDE_MARK aria-hidden="true" size={14} className="text-fg-muted" />}
        </button>
      </li>
    )
  }

  const title = t('shell:contextMenu.settings')
  const sectionTitle = section ? t(section.title ?? section.label) : ''

  if (compact) {
    return (
      <Modal onClose={props.onClose} header="none" label={title} escape={false} closeOnBackdrop={backdropArmed} width="xl" className="ml-settings-window h-[100dvh] max-h-none rounded-none">
        <div data-testid="settings-window" data-layout="compact" data-no-context-menu className="flex min-h-0 flex-1 flex-col">
          {section && !showingResults ? (
            <>
              <div className="flex items-center gap-2 border-b border-divider px-3 py-2">
                {!props.solo && <IconButton icon={ArrowLeft} label={t('common:actions.back')} data-testid="settings-back" onClick={() => setCurrent(null)} />}
                <h2 className="flex-1 truncate text-[15px] font-semibold">{sectionTitle}</h2>
                <CloseButton onClick={props.onClose} />
              </div>
              {backChip}
              {pane}
            </>
          ) : (
            <>
              <div className="flex flex-col gap-2 border-b border-divider px-4 py-3">
                <h2 className="text-[15px] font-semibold">{title}</h2>
                {searchField}
              </div>
              <div className="min-h-0 flex-1 overflow-y-auto p-2">
                {showingResults ? results : <ul>{categories.map((c, i, list) => railButton(c, i, list))}</ul>}
              </div>
              <div className="flex items-center justify-end gap-2 border-t border-divider px-4 py-2">
                {props.footer}
                <CloseButton onClick={props.onClose} />
              </div>
            </>
          )}
        </div>
      </Modal>
    )
  }

  const narrow = solo && current !== 'formatBar'
  const size = wide ? 'h-[calc(100dvh-2rem)] max-w-none' : `h-[min(85dvh,656px)] [@media(min-height:800px)]:h-[min(85dvh,720px)] [@media(min-height:920px)]:h-[min(85dvh,780px)] ${narrow ? 'max-w-2xl' : ''}`
  return (
    <Modal onClose={props.onClose} header="none" label={title} escape={false} closeOnBackdrop={backdropArmed} width="xl" className={`ml-settings-window ${size}`}>
      <div data-testid="settings-window" data-layout="wide" data-solo={solo ? '1' : undefined} data-no-context-menu className="flex min-h-0 flex-1 flex-col">
        <div className="flex items-center gap-3 border-b border-divider px-5 py-3">
          <h2 className="shrink-0 text-[15px] font-semibold">{title}</h2>
          {searchField}
          {solo && (
            <button type="button" data-testid="settings-all" className="shrink-0 text-sm text-accent hover:underline" onClick={() => setSolo(false)}>
              {t('settings:shell.allSettings')}
            </button>
          )}
          <IconButton
            icon={wide ? ArrowsIn : ArrowsOut}
            label={wide ? t('settings:shell.restoreWindow') : t('settings:shell.fillWindow')}
            data-testid="settings-wide"
            onClick={() => {
              writePref(WIDE_KEY, wide ? '0' : '1')
              setWide(!wide)
            }}
          />
          <CloseButton onClick={props.onClose} />
        </div>
        <div className="flex min-h-0 flex-1">
          {!solo && (
            <nav aria-label={title} className="flex w-56 shrink-0 flex-col border-e border-divider">
              <ul className="min-h-0 flex-1 overflow-y-auto p-2">{categories.map((c, i, list) => railButton(c, i, list))}</ul>
              {props.footer && <div className="border-t border-divider p-2">{props.footer}</div>}
            </nav>
          )}
          <section className="flex min-w-0 flex-1 flex-col" aria-label={showingResults ? t('settingsSearch:placeholder') : sectionTitle}>
            {showingResults ? (
              <div className="min-h-0 flex-1 overflow-y-auto p-3">{results}</div>
            ) : (
              <>
                {section && <h2 className="px-6 pt-4 text-lg font-semibold">{sectionTitle}</h2>}
                {backChip}
                {pane}
              </>
            )}
          </section>
        </div>
      </div>
    </Modal>
  )
}
