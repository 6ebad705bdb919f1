// The source editor's toolbar: the Markdown actions with the format bar's icons and labels, and
// the switch back to the formatted view.
import { useTranslation } from 'react-i18next'
import { FORMAT_ITEMS } from '@/editor/formatBar'
import { FORMAT_ICONS } from '@/editor/formatBarIcons'
import { IconButton } from '@/ui/Button'
import type { SourceAction } from './sourceActions'

export const SOURCE_TOOLBAR: readonly SourceAction[] = [
  'bold', 'italic', 'strike', 'heading', 'tasks', 'link', 'notelink', 'bullets', 'numbered', 'quote', 'inlinecode', 'codeblock', 'table', 'hr',
]

export function SourceToolbar({ onAction, onShowFormatted }: { onAction: (action: SourceAction) => void; onShowFormatted: () => void }) {
  const { t } = useTranslation(['editor', 'notes'])
  return (
    <div role="toolbar" aria-label={t('editor:toolbar.label')} data-testid="source-toolbar" className="flex flex-wrap items-center gap-0.5 py-1">
      {SOURCE_TOOLBAR.map((action) => (
        <IconButton
          key={action}
          label={t(FORMAT_ITEMS.find((i) => i.key === action)!.label)}
          icon={FORMAT_ICONS[action]}
          data-source-action={action}
          // The text area keeps the focus and its selection.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onAction(action)}
        />
      ))}
      <span aria-hidden="true" className="mx-1 h-5 w-px bg-divider" />
      <button type="button" className="rounded-md px-2 py-1 text-xs text-fg-muted hover:bg-fg/8 hover:text-fg" onClick={onShowFormatted}>
        {t('notes:editor.showFormatted')}
      </button>
    </div>
  )
}
