// The Design menu: the most used looks straight from the workspace's footer. Its pane
// buttons ask the caller to open the settings, so this module knows nothing above it.
import { Plus } from '@phosphor-icons/react'
import type { RefObject } from 'react'
import { useTranslation } from 'react-i18next'
import { getSettings, updateSettings, useSettingsRevision } from '@/store/userSettings'
import { Button } from '@/ui/Button'
import { Popover } from '@/ui/Popover'
import { SegmentedControl } from '@/ui/SegmentedControl'
import { ExtraThemeCards, liveChoiceOf, themeNameOf } from './customThemeUI'
import { MAX_FAVORITES, toggleFavoriteTheme, useFavoriteThemes } from './quickThemes'
import { CONTENT_WIDTHS, LINE_SPACINGS, type LineSpacing, TEXT_SIZE_STEPS, THEME_MODES, setLineSpacing, useTheme } from './theme'

export type AppearancePane = 'design' | 'editor' | 'lists'
const A_SIZES: Record<string, string> = { xs: 'text-[11px]', sm: 'text-[13px]', md: 'text-[15px]', lg: 'text-[17px]', xl: 'text-[19px]' }
export const TEXT_SIZE_LABELS = { xs: 'textSizeSmallest', sm: 'textSizeSmall', md: 'textSizeDefault', lg: 'textSizeLarge', xl: 'textSizeLargest' } as const
export const SPACING_LABELS: Record<LineSpacing, string> = { tight: 'lineSpacingTight', compact: 'lineSpacingDefault', normal: 'lineSpacingRelaxed' }

export function storeLineSpacing(spacing: LineSpacing): void {
  updateSettings((s) => (s.lineSpacing === spacing ? s : { ...s, lineSpacing: spacing }))
  setLineSpacing(spacing)
}

export function TextSizeButtons() {
  const { t } = useTranslation('settings')
  const theme = useTheme()
  return (
    <div role="radiogroup" aria-label={t('appearance.textSizeTitle')} className="flex items-end gap-1">
      {TEXT_SIZE_STEPS.map((size) => (
        <button
          key={size}
          type="button"
          role="radio"
          aria-checked={theme.textSize === size}
          aria-label={t(`appearance.${TEXT_SIZE_LABELS[size]}`)}
          title={t(`appearance.${TEXT_SIZE_LABELS[size]}`)}
          onClick={() => theme.setTextSize(size)}
          className={`flex h-8 w-8 items-center justify-center rounded-md font-medium ${A_SIZES[size]} ${theme.textSize === size ? 'bg-accent-fill text-on-accent' : 'hover:bg-fg/6'}`}
        >
          A
        </button>
      ))}
    </div>
  )
}

export function LineSpacingControl() {
  const { t } = useTranslation('settings')
  const theme = useTheme()
  return (
    <SegmentedControl
      size="sm"
      label={t('appearance.lineSpacingTitle')}
      value={theme.lineSpacing}
      onChange={storeLineSpacing}
      options={LINE_SPACINGS.map((v) => ({ value: v, label: t(`appearance.${SPACING_LABELS[v]}`) }))}
    />
  )
}

export function WidthControl() {
  const { t } = useTranslation('settings')
  const theme = useTheme()
  return (
    <SegmentedControl
      size="sm"
      label={t('appearance.contentWidthTitle')}
      value={theme.contentWidth}
      onChange={theme.setContentWidth}
      options={CONTENT_WIDTHS.map((v) => ({ value: v, label: t(`appearance.width.${v}`) }))}
    />
  )
}

export function ModeControl() {
  const { t } = useTranslation('settings')
  const theme = useTheme()
  return (
    <SegmentedControl
      size="sm"
      label={t('appearance.modeTitle')}
      value={theme.mode}
      onChange={theme.setMode}
      options={THEME_MODES.map((v) => ({ value: v, label: t(`appearance.mode.${v}`) }))}
    />
  )
}

export function DesignMenu({ open, anchor, onClose, onOpenPane }: {
  open: boolean
  anchor: RefObject<HTMLElement | null>
  onClose(): void
  /** Opens a settings pane, at a row when given; without it (no settings window) the menu offers no panes. */
  onOpenPane?(pane: AppearancePane, setting?: string): void
}) {
  const { t } = useTranslation('settings')
  const { t: tn } = useTranslation('notes')
  const { t: tc } = useTranslation('common')
  const theme = useTheme()
  const favorites = useFavoriteThemes()
  const mode = theme.resolvedMode
  useSettingsRevision()
  const live = liveChoiceOf(mode)
  // Only favourites that still name a theme of this mode take a place.
  const list = favorites[mode].filter(live)
  const chosen = mode === 'light' ? theme.lightTheme : theme.darkTheme
  const go = (pane: AppearancePane, setting?: string) => {
    onClose()
    onOpenPane?.(pane, setting)
  }
  const row = 'flex flex-col gap-1.5 py-2'
  return (
    <Popover open={open} anchor={anchor} onClose={onClose} title={tn('designMenu.title')} width={320} align="end" takeFocus>
      <div data-testid="design-menu" className="flex flex-col">
        <div className={row}>
          <span className="text-xs font-medium text-fg-muted">{t('appearance.textSizeTitle')}</span>
          <TextSizeButtons />
        </div>
        <div className={row}>
          <span className="text-xs font-medium text-fg-muted">{t('appearance.lineSpacingTitle')}</span>
          <LineSpacingControl />
        </div>
        <div className={row}>
          <span className="text-xs font-medium text-fg-muted">{t('appearance.contentWidthTitle')}</span>
          <WidthControl />
        </div>
        <div className={row}>
          <span className="text-xs font-medium text-fg-muted">{t('appearance.favoritesTitle')}</span>
          {list.length > 0 && <ExtraThemeCards mode={mode} compact only={list} />}
          {list.length < MAX_FAVORITES && (
            <div className="grid grid-cols-3 gap-2">
              {Array.from({ length: MAX_FAVORITES - list.length }, (_, i) => (
                <button
                  key={i}
                  type="button"
                  data-testid="design-add-favorite"
                  onClick={() => go('design', 'appearance.theme')}
                  className="flex h-12 items-center justify-center gap-1 rounded-lg border border-dashed border-divider text-xs text-fg-muted hover:text-fg"
                >
                  <Plus size={12} />
                  {t('appearance.favoriteAdd')}
                </button>
              ))}
            </div>
          )}
          {!list.includes(chosen) && (
            <div className="flex items-center gap-2 text-xs" data-testid="design-add-current">
              <span className="min-w-0 flex-1 truncate">{themeNameOf(chosen, getSettings().customThemes)}</span>
              <Button size="sm" onClick={() => toggleFavoriteTheme(mode, chosen, live)}>{t('appearance.favoriteAddShort')}</Button>
            </div>
          )}
          <button type="button" className="self-start text-xs text-accent hover:underline" onClick={() => go('design', 'appearance.theme')}>
            {tc('ninja.allThemes')}
          </button>
        </div>
        <div className={row}>
          <span className="text-xs font-medium text-fg-muted">{t('appearance.modeTitle')}</span>
          <ModeControl />
        </div>
        {onOpenPane && (
          <div className="flex gap-2 border-t border-divider pt-3">
            <Button size="sm" data-testid="design-open-design" onClick={() => go('design')}>{tn('designMenu.design')}</Button>
            <Button size="sm" data-testid="design-open-editor" onClick={() => go('editor')}>{tn('designMenu.editor')}</Button>
            <Button size="sm" data-testid="design-open-lists" onClick={() => go('lists')}>{tn('designMenu.lists')}</Button>
          </div>
        )}
      </div>
    </Popover>
  )
}
