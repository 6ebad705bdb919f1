// The narrow icon rail shown while the sidebar is collapsed. It fits itself to
// the window's height by shedding, then compacting, then scrolling.
import { useHasUnseenAlerts } from '@/journal/reminderStore'
import { UnseenDot } from './UnseenDot'
import { CaretDoubleRight, Question } from '@phosphor-icons/react'
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { outsideLinkProps } from '@/lib/openExternal'
import { filterSpace, inSpace, spaceOfFolders, useActiveSpace } from '@/account/spaces'
import { icons } from '@/ui/icons'
import { Tooltip } from '@/ui/Tooltip'
import { sectionLabel, shortcutLabel } from '@/lib/shortcutMatch'
import { useWorkspaceState, type WorkspaceStore } from '@/workspace/workspaceStore'
import { SpaceSwitch, countableItems, figuresKnown, shownSections, viewCount } from './Sidebar'
import { isHiddenVirtualView, orderedViews, viewShown } from './toolbarSettingsTab'
import './viewRail.css'
import { useSettingsRevision } from '@/store/userSettings'

export const RAIL_MODES = ['full', 'shed', 'compact', 'scroll'] as const
export type RailMode = (typeof RAIL_MODES)[number]

/** The first mode in which the rail's content fits (overflow of at most 1 px). */
export function fitRail(el: HTMLElement, apply: (mode: RailMode) => void): RailMode {
  for (const mode of RAIL_MODES) {
    apply(mode)
    if (mode === 'scroll' || el.scrollHeight - el.clientHeight <= 1) return mode
  }
  return 'scroll'
}

export function ViewRail({ store, onExpand, helpUrl }: { store: WorkspaceStore; onExpand: (mode?: 'tags' | 'folders') => void; helpUrl?: string }) {
  const unseen = useHasUnseenAlerts()
  const { t } = useTranslation('shell')
  const state = useWorkspaceState(store)
  useSettingsRevision()
  const settings = store.slots.settings.get()
  const space = useActiveSpace()
  const railRef = useRef<HTMLElement>(null)
  const [mode, setMode] = useState<RailMode>('full')

  // Measured again on every resize of the rail and every change of its children.
  useLayoutEffect(() => {
    const el = railRef.current
    if (!el) return
    const fit = () => setMode(fitRail(el, (m) => (el.dataset.fit = m)))
    fit()
    // Without ResizeObserver (older webviews) the window's resizes stand in.
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(fit)
    resize?.observe(el)
    if (!resize) window.addEventListener('resize', fit)
    const mutations = new MutationObserver(fit)
    mutations.observe(el, { childList: true, subtree: true })
    return () => {
      resize?.disconnect()
      window.removeEventListener('resize', fit)
      mutations.disconnect()
    }
  }, [])

  const fSpace = filterSpace(settings.spaces, space)
  const map = spaceOfFolders(settings.folders, settings.itemStyles)
  const items = countableItems(state).filter((n) => !n.deleted && (!fSpace || inSpace(n, fSpace, map)))
  const rows = orderedViews(settings.viewOrder).filter(
    (r) => r.view === 'home' || (viewShown(r.view, settings.hiddenViews, state.view) && !(isHiddenVirtualView(r.view, settings.hiddenViews, state.view) && !viewCount(r.view, items))),
  )
  // The number keys count "All" first, then the sidebar's sections: the rail lists the dashboard
  // before "All", so its own order does not give them.
  const keyOrder = ['home', ...shownSections(settings, state.view, items).map((r) => r.view)]
  const keyOf = (view: string) => sectionLabel(keyOrder.indexOf(view) + 1) || undefined
  const known = figuresKnown(state)
  const trashed = known ? items.filter((n) => n.trashed).length : 0
  const tip = mode === 'scroll'
  const button = (active: boolean) => `ml-rail-button relative flex shrink-0 items-center justify-center rounded-md ${active ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2'}`
  const withTip = (label: string, node: ReactNode, keys?: string, count?: number) =>
    tip ? node : <Tooltip label={label} keys={keys} count={count} position="end">{node}</Tooltip>

  return (
    <nav
      ref={railRef}
      data-fit={mode}
      data-testid="view-rail"
      aria-label={t('tagsRail.views')}
      className="ml-rail flex h-full w-[52px] flex-col items-center py-2"
    >
      {withTip(t('tagsRail.showAllItems'), <button type="button" className={button(false)} aria-label={t('tagsRail.showAllItems')} onClick={() => void store.selectView('home')}><icons.home size={18} /></button>, keyOf('home'))}
      {settings.spaces && <SpaceSwitch vertical withAll={false} />}
      {withTip(t('notes:header.newNote'), <button type="button" className={button(false)} aria-label={t('notes:header.newNote')} onClick={() => void store.createInView()}><icons.note size={18} /></button>, shortcutLabel('newNote'))}
      <hr className="w-6 border-line" />
      {rows.map((r) => {
        const label = t(`tagsRail.${r.label}`)
        const count = known ? (viewCount(r.view, items) ?? undefined) : undefined
        return (
          <div key={r.view}>
            {withTip(label, <button type="button" data-view={r.view} aria-label={label} aria-current={state.view === r.view || undefined} className={button(state.view === r.view)} onClick={() => void store.selectView(r.view)}><r.icon size={18} />{r.view === 'calendar' && unseen && <UnseenDot rail />}</button>, keyOf(r.view), count)}
          </div>
        )
      })}
      <hr className="w-6 border-line" />
      {withTip(t('tagsRail.tags'), <button type="button" className={button(!!state.tagFilter && state.tagFilter !== '__untagged__')} aria-label={t('tagsRail.tags')} onClick={() => onExpand('tags')}><icons.tag size={18} /></button>)}
      {withTip(t('browseToggle.folders'), <button type="button" className={button(!!state.folderFilter)} aria-label={t('browseToggle.folders')} onClick={() => onExpand('folders')}><icons.folder size={18} /></button>)}
      <hr className="w-6 border-line" />
      {withTip(t('pillars.trash'), <button type="button" className={button(state.view === 'trash')} aria-label={t('pillars.trash')} onClick={() => void store.selectView('trash')}><icons.trash size={18} /></button>, undefined, trashed || undefined)}
      <span className="flex-1" />
      <div className="ml-rail-optional flex flex-col items-center gap-1">
          {helpUrl && withTip(t('tagsRail.help'), <a className={button(false)} href={helpUrl} {...outsideLinkProps(helpUrl)} aria-label={t('tagsRail.help')}><Question size={18} /></a>)}
          {withTip(t('collapsedSidebar.expandSidebar'), <button type="button" className={button(false)} aria-label={t('collapsedSidebar.expandSidebar')} onClick={() => onExpand()}><CaretDoubleRight size={18} className="rtl:rotate-180" /></button>, shortcutLabel('toggleSidebar'))}
      </div>
    </nav>
  )
}
