// The theme builder: a floating panel at the bottom end of the window that edits
// six seeds and the overrides while the application behind it shows the result.
import { Check, Warning } from '@phosphor-icons/react'
import { type CSSProperties, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { getSettings } from '@/store/userSettings'
import { Button } from '@/ui/Button'
import {
  type BuilderRequest, openThemeBuilder, saveCustomTheme, snapshotOf, useBuilderRequest,
} from './customThemeUI'
import { canStoreCustomTheme, MAX_CUSTOM_THEMES, newCustomThemeId } from './customThemes'
import { endThemePreview, previewCustomTheme } from './theme'
import { OVERRIDE_KEYS, type OverrideKey, SEED_NAMES, THEME_CODE_MAX, type ThemeDef, cleanThemeName, dropAuthor, parseThemeCode, validAuthor, writeThemeCode } from './themeCode'
import {
  type ColorKey, type ThemeKey, checkSummary, colorOf, contrastChecks, derivePalette, fixAll, fixColor, setThemeColor,
  setThemeLogo, suggestFromAccent,
} from './themePalette'

const SAVED_MS = 1400
const COPIED_MS = 1500
const HEX_INPUT = /^#?([0-9A-Fa-f]{6})$/

/** Shows the builder whenever one is asked for. */
export function ThemeBuilderHost() {
  const request = useBuilderRequest()
  if (!request) return null
  return <ThemeBuilder key={`${request.id ?? ''}|${request.code}`} request={request} onClose={() => openThemeBuilder(null)} />
}

/** The page's tokens as they are now, for a panel that keeps its colours while the page changes. */
function frozenTokens(): CSSProperties {
  const style = getComputedStyle(document.documentElement)
  const out: Record<string, string> = {}
  for (const name of ['surface-0', 'surface-1', 'surface-2', 'track', 'divider', 'text', 'text-soft', 'text-muted', 'accent', 'accent-hover', 'accent-fill', 'accent-fill-hover', 'danger', 'warning', 'success', 'label', 'paper']) {
    const v = style.getPropertyValue(`--ml-${name}`).trim()
    if (v) out[`--ml-${name}`] = v
  }
  return out as CSSProperties
}

function HexField({ label, value, onChange, warn, testId }: { label: string; value: string; onChange(hex: string): void; warn?: boolean; testId: string }) {
  const [text, setText] = useState(value)
  useEffect(() => setText(value), [value])
  return (
    <label className="flex items-center gap-2 text-xs" data-testid={testId}>
      <input type="color" aria-label={label} value={value.toLowerCase()} onChange={(e) => onChange(e.target.value.toUpperCase())} className="h-8 w-10 shrink-0 cursor-pointer rounded border border-divider bg-transparent" />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {warn && <Warning size={14} className="text-warning" aria-hidden="true" />}
      <input
        aria-label={label}
        className="h-7 w-20 rounded border border-divider bg-surface-2 px-1 font-mono"
        value={text}
        spellCheck={false}
        onChange={(e) => {
          setText(e.target.value)
          const m = HEX_INPUT.exec(e.target.value.trim())
          if (m) onChange('#' + m[1].toUpperCase())
        }}
      />
    </label>
  )
}

export function ThemeBuilder({ request, onClose }: { request: BuilderRequest; onClose(): void }) {
  const { t } = useTranslation('settings')
  const { t: tc } = useTranslation('common')
  const start = useMemo(() => parseThemeCode(request.code), [request.code])
  const [id] = useState(() => request.id ?? newCustomThemeId())
  const [def, setDef] = useState<ThemeDef | null>(start)
  const [nameText, setNameText] = useState(start?.name ?? '')
  const [creditText, setCreditText] = useState(start?.author ?? '')
  const [saved, setSaved] = useState(false)
  const [copied, setCopied] = useState(false)
  const [limit, setLimit] = useState(false)
  const [details, setDetails] = useState(false)
  const [panelStyle] = useState(frozenTokens)
  const [owner] = useState(() => ({}))
  const timers = useRef<number[]>([])
  useEffect(() => () => timers.current.forEach((h) => clearTimeout(h)), [])

  const name = cleanThemeName(nameText)
  const credit = creditText.trim().replace(/^@/, '')
  const creditOk = credit === '' || validAuthor(credit)
  const current: ThemeDef | null = def
    ? { ...dropAuthor(def), name: name ?? def.name, ...(credit && creditOk ? { author: credit } : {}) }
    : null
  const checks = useMemo(() => (def ? contrastChecks(def) : []), [def])
  const palette = useMemo(() => (def ? derivePalette(def) : null), [def])
  const summary = palette ? checkSummary(checks, palette.mode) : { kind: 'pass' as const }
  const failingKeys = new Set(checks.filter((c) => !c.pass && c.key).map((c) => c.key as ThemeKey))
  const passes = checks.length > 0 && checks.every((c) => c.pass)
  // Unread entries of a pasted code count too: an edit may make the code longer than a code may be.
  const tooLong = !!current && parseThemeCode(writeThemeCode(current)) === null && name !== null && creditOk
  const canSave = !!current && name !== null && creditOk && passes && !tooLong

  // The application behind shows the theme live; closing gives back what is stored.
  useEffect(() => {
    if (def) previewCustomTheme(snapshotOf(id, { ...def, name: name ?? def.name }), owner)
  }, [def, id, name, owner])
  useEffect(() => () => endThemePreview(owner), [owner])

  if (!def || !current || !palette) return null
  // An edited theme is no longer its author's.
  const edit = (next: ThemeDef) => {
    if (next !== def && def.author && !next.author) setCreditText('')
    setDef(next)
  }
  const set = (key: ColorKey, color: string | null) => edit(setThemeColor(def, key, color))
  const code = writeThemeCode(current)
  const flash = (setter: (v: boolean) => void, ms: number) => {
    setter(true)
    timers.current.push(window.setTimeout(() => setter(false), ms))
  }
  const save = () => {
    if (!canSave) return
    if (!canStoreCustomTheme(getSettings().customThemes, id)) {
      setLimit(true)
      return
    }
    const r = saveCustomTheme(id, current)
    if (r === 'limit') setLimit(true)
    if (r === 'saved') flash(setSaved, SAVED_MS)
  }
  const summaryText = summary.kind === 'pass' ? null
    : summary.kind === 'background' ? t(summary.text.replace(/^settings:/, ''))
    : summary.kind === 'one' ? t('appearance.custom.contrastOne', { label: t(`appearance.custom.key.${summary.key}`) })
    : t('appearance.custom.contrastMany', { count: summary.count })
  return (
    <div
      role="dialog"
      aria-label={t(request.editing ? 'appearance.custom.builderEdit' : 'appearance.custom.builderNew')}
      data-testid="theme-builder"
      style={panelStyle}
      className="fixed inset-x-0 bottom-0 z-[70] flex max-h-[60vh] flex-col overflow-y-auto border border-divider bg-surface-2 text-fg shadow-pop sm:inset-x-auto sm:end-3 sm:bottom-3 sm:w-[340px] sm:rounded-xl"
    >
      <div className="flex items-center gap-2 px-4 pt-3">
        <h2 className="flex-1 text-sm font-semibold">{t(request.editing ? 'appearance.custom.builderEdit' : 'appearance.custom.builderNew')}</h2>
        <span className="rounded-full bg-fg/8 px-2 py-0.5 text-xs" title={t('appearance.custom.modeHint')} data-testid="theme-builder-mode">
          {tc(palette.mode === 'dark' ? 'ninja.themes.dark' : 'ninja.themes.light')}
        </span>
      </div>
      <div className="flex flex-col gap-3 px-4 pt-2 pb-4 text-sm">
        <label className="flex flex-col gap-1">
          <span className="text-xs font-medium">{t('appearance.custom.name')}</span>
          <input data-testid="theme-builder-name" className="h-8 rounded border border-divider bg-surface-2 px-2" value={nameText} placeholder={t('appearance.custom.namePlaceholder')} onChange={(e) => setNameText(e.target.value)} />
          {name === null && <span className="text-xs text-danger">{t('appearance.custom.nameInvalid')}</span>}
        </label>
        <label className="flex flex-col gap-1">
          <span className="text-xs font-medium">{t('appearance.custom.credit')}</span>
          <input className="h-8 rounded border border-divider bg-surface-2 px-2" value={creditText} spellCheck={false} onChange={(e) => setCreditText(e.target.value)} />
          {!creditOk && <span className="text-xs text-danger">{t('appearance.custom.creditInvalid')}</span>}
        </label>
        <div className="flex flex-col gap-1.5">
          {SEED_NAMES.map((seed, i) => (
            <HexField
              key={seed}
              testId={`theme-seed-${seed}`}
              label={t(`appearance.custom.seed.${seed}`)}
              value={def.seeds[i]}
              warn={failingKeys.has(seed as ThemeKey)}
              onChange={(hex) => set(seed, hex)}
            />
          ))}
        </div>
        <div className="flex items-center gap-2 text-xs">
          <span className="flex-1">{t('appearance.custom.fromAccent')}</span>
          <Button size="sm" onClick={() => edit(suggestFromAccent(def, 'light'))}>{tc('ninja.themes.light')}</Button>
          <Button size="sm" onClick={() => edit(suggestFromAccent(def, 'dark'))}>{tc('ninja.themes.dark')}</Button>
        </div>
        <details>
          <summary className="cursor-pointer text-xs font-medium">{t('appearance.custom.moreColors')}</summary>
          <div className="mt-2 flex flex-col gap-1.5">
            {OVERRIDE_KEYS.map((key: OverrideKey) => (
              <div key={key} className="flex items-center gap-1">
                <div className="min-w-0 flex-1">
                  <HexField testId={`theme-override-${key}`} label={t(`appearance.custom.key.${key}`)} value={colorOf(def, key, palette)} warn={failingKeys.has(key as ThemeKey)} onChange={(hex) => set(key, hex)} />
                </div>
                {def.overrides[key] && (
                  <button type="button" className="text-xs text-accent" onClick={() => set(key, null)}>{t('appearance.custom.useSuggestion')}</button>
                )}
              </div>
            ))}
            <label className="flex items-center gap-2 text-xs">
              <span className="flex-1">{t('appearance.custom.logo')}</span>
              <select className="rounded border border-divider bg-surface-2 px-1" value={def.logo ?? 'tint'} onChange={(e) => edit(setThemeLogo(def, e.target.value === 'original' ? 'original' : null))}>
                <option value="tint">{t('appearance.custom.logoTint')}</option>
                <option value="original">{t('appearance.custom.logoOriginal')}</option>
              </select>
            </label>
          </div>
        </details>
        <div data-testid="theme-builder-summary" data-kind={summary.kind} className="flex flex-col gap-1 rounded-lg bg-fg/5 p-2 text-xs">
          {summaryText ? <span>{summaryText}</span> : <span className="flex items-center gap-1"><Check size={12} />{t('appearance.custom.allReadable')}</span>}
          <div className="flex flex-wrap gap-2">
            {summary.kind === 'one' && <Button size="sm" onClick={() => edit(fixColor(def, summary.key))}>{t('appearance.custom.fix')}</Button>}
            {(summary.kind === 'many' || summary.kind === 'one') && <Button size="sm" data-testid="theme-fix-all" onClick={() => edit(fixAll(def))}>{t('appearance.custom.fixAll')}</Button>}
            <Button size="sm" aria-expanded={details} onClick={() => setDetails(!details)}>{t('appearance.custom.details')}</Button>
          </div>
          {details && (
            <ul className="flex flex-col gap-0.5">
              {checks.map((c) => (
                <li key={c.id} className={c.pass ? '' : 'text-danger'}>
                  {t(`appearance.custom.check.${c.id}`)}: {c.id === 'sides' ? (c.pass ? '✓' : '✗') : `${c.ratio.toFixed(2)} / ${c.min}`}
                </li>
              ))}
            </ul>
          )}
        </div>
        {!passes && <p className="text-xs text-fg-muted">{t('appearance.custom.saveHint')}</p>}
        {limit && <p role="alert" className="text-xs text-danger">{t('appearance.custom.themeLimit', { max: MAX_CUSTOM_THEMES })}</p>}
        {tooLong && <p role="alert" className="text-xs text-danger">{t('appearance.custom.codeTooLong', { max: THEME_CODE_MAX })}</p>}
        <div className="flex flex-wrap items-center gap-2">
          <Button variant="accent" size="sm" data-testid="theme-builder-save" disabled={!canSave} onClick={save}>
            {saved ? <><Check size={14} />{t('appearance.custom.saved')}</> : tc('actions.save')}
          </Button>
          <Button size="sm" onClick={() => {
            void navigator.clipboard?.writeText(code).then(() => flash(setCopied, COPIED_MS), () => {})
          }}>
            {copied ? <><Check size={14} />{tc('actions.copied')}</> : t('appearance.custom.copyCode')}
          </Button>
          <Button size="sm" data-testid="theme-builder-close" className="ms-auto" onClick={onClose}>{tc(saved ? 'actions.close' : 'actions.cancel')}</Button>
        </div>
      </div>
    </div>
  )
}
