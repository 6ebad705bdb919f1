// The settings search's results: hits grouped under their sections, the highlighted one kept in
// view; with none, the help center's search and a way back.
import type { Icon } from '@phosphor-icons/react'
import { useEffect, useRef } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { outsideLinkProps } from '@/lib/openExternal'
import { helpSearchUrl } from './helpLinks'
import { TAB_LABEL, type SectionId } from './registry'
import { OUTSIDE_MARK } from './sections'
import type { SettingsHit } from './settingsSearch'

export const resultOptionId = (index: number): string => `settings-search-result-${index}`

export interface SettingsSearchResultsProps {
  query: string
  hits: readonly SettingsHit[]
  active: number
  onPick(hit: SettingsHit): void
  onHover(index: number): void
  onClear(): void
  sectionLabel(id: SectionId): string
  sectionIcon(id: SectionId): Icon | undefined
  outside(id: SectionId): boolean
}

function Marked({ text, mark }: { text: string; mark?: { start: number; end: number } }) {
  if (!mark) return <>{text}</>
  const clusters = [...new Intl.Segmenter().segment(text)].map((s) => s.segment)
  return (
    <>
      {clusters.slice(0, mark.start).join('')}
      <mark className="rounded-sm bg-accent/25 text-inherit">{clusters.slice(mark.start, mark.end).join('')}</mark>
      {clusters.slice(mark.end).join('')}
    </>
  )
}

export function SettingsSearchResults(props: SettingsSearchResultsProps) {
  const { t, i18n } = useTranslation(['settingsSearch', 'common'])
  const listRef = useRef<HTMLDivElement>(null)
  const text = (key: string) => (i18n.exists(key) ? String(t(key)) : undefined)
  const english = (key: string) => (i18n.exists(key, { lng: 'en' }) ? String(i18n.t(key, { lng: 'en' })) : undefined)
  const labelOf = (hit: SettingsHit) => {
    if (hit.entry.brand) return hit.entry.label
    if (hit.entry.isSection) return props.sectionLabel(hit.entry.section)
    return (text(hit.entry.label) ?? english(hit.entry.label) ?? hit.entry.id).replace(/<[^>]*>/g, '')
  }
  /** The tab's label when it differs from the hit's own. */
  const tabOf = (hit: SettingsHit, label: string) => {
    if (!hit.entry.tab || hit.entry.isSection) return null
    const key = TAB_LABEL[`${hit.entry.section}/${hit.entry.tab}`]
    const tab = key ? text(key) : undefined
    return tab && tab !== label ? tab : null
  }

  useEffect(() => {
    listRef.current?.querySelector(`#${resultOptionId(props.active)}`)?.scrollIntoView({ block: 'nearest' })
  }, [props.active])

  const announce = <p className="sr-only" role="status" aria-live="polite">{t('settingsSearch:resultCount', { count: props.hits.length })}</p>

  if (props.hits.length === 0) {
    const href = helpSearchUrl(props.query.trim())
    return (
      <div data-testid="settings-no-results" className="flex flex-col items-center gap-3 px-4 py-10 text-center text-sm">
        {announce}
        <p className="text-fg">{t('common:state.noResults')} “{props.query.trim()}”</p>
        <a href={href} {...outsideLinkProps(href)} className="text-accent hover:underline">
          <Trans t={t} i18nKey="settingsSearch:searchHelp" values={{ query: props.query.trim() }} components={{ q: <q /> }} />
        </a>
        <button type="button" className="rounded-lg border border-divider px-3 py-1.5 hover:bg-fg/5" onClick={props.onClear}>
          {t('common:actions.clearSearch')}
        </button>
      </div>
    )
  }

  const groups: { section: SectionId; items: { hit: SettingsHit; index: number }[] }[] = []
  props.hits.forEach((hit, index) => {
    const last = groups[groups.length - 1]
    if (last && last.section === hit.entry.section) last.items.push({ hit, index })
    else groups.push({ section: hit.entry.section, items: [{ hit, index }] })
  })

  return (
    <div ref={listRef} id="settings-search-results" role="listbox" aria-label={t('settingsSearch:placeholder')} data-testid="settings-results">
      {announce}
      {groups.map((g) => {
        const IconComp = props.sectionIcon(g.section)
        return (
          <div key={g.section} role="group" aria-label={props.sectionLabel(g.section)} className="mb-3">
            <div className="flex items-center gap-2 px-3 py-1 text-xs font-semibold uppercase tracking-wide text-fg-muted">
              {IconComp && <IconComp aria-hidden="true" size={14} />}
              {props.sectionLabel(g.section)}
            </div>
            {g.items.map(({ hit, index }) => {
              const label = labelOf(hit)
              const tab = tabOf(hit, label)
              return (
                <div
                  key={hit.entry.id}
                  id={resultOptionId(index)}
                  role="option"
                  aria-selected={index === props.active}
                  data-hit={hit.entry.id}
                  className={`cursor-pointer rounded-lg px-3 py-1.5 text-sm ${index === props.active ? 'bg-accent/12' : ''}`}
                  onMouseMove={() => props.onHover(index)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => props.onPick(hit)}
                >
                  <span className="text-fg">
                    <Marked text={label} mark={hit.english ? undefined : hit.mark} />
                    {tab && <span className="text-fg-muted"> · {tab}</span>}
                    {props.outside(hit.entry.section) && <OUTSIDE_MARK aria-hidden="true" size={12} className="ms-1 inline text-fg-muted" />}
                  </span>
                  {hit.why && (
                    <span className="block text-xs text-fg-muted" data-why>
                      {hit.english ? t('settingsSearch:matchedInEnglish') : t('settingsSearch:matched')} {hit.why}
                    </span>
                  )}
                </div>
              )
            })}
          </div>
        )
      })}
    </div>
  )
}
