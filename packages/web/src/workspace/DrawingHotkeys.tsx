// The hotkeys window of a drawing: the drawing's key groups and the printable cheat sheet.
import { useMemo } from 'react'
import { useTranslation } from 'react-i18next'
import { siteUrl } from '@/i18n/siteLinks'
import { openExternal } from '@/lib/openExternal'
import { keySystem } from '@/lib/shortcutMatch'
import { Button } from '@/ui/Button'
import { Modal, ModalBody } from '@/ui/Modal'
import { DRAWING_HOTKEY_GROUPS, hotkeyRowText } from './drawingTools'

export const DRAWING_CHEAT_SHEET_PATH = '/help/keyboard-shortcuts/cheat-sheet?app=drawing'

export function DrawingHotkeyGroups() {
  const { t } = useTranslation('notes')
  const system = keySystem()
  const groups = useMemo(() => DRAWING_HOTKEY_GROUPS.map((g) => ({ id: g.id, rows: g.rows.map((r) => ({ id: r.id, text: hotkeyRowText(r, system) })) })), [system])
  return (
    <>
      {groups.map((g) => (
        <section key={g.id} aria-label={t(`drawing.groups.${g.id}`)}>
          <h3 className="mb-1 text-xs font-semibold uppercase text-fg-muted">{t(`drawing.groups.${g.id}`)}</h3>
          <dl className="grid grid-cols-[1fr_auto] gap-x-4 gap-y-1 text-sm">
            {g.rows.map((r) => (
              <div key={r.id} data-hotkey={r.id} className="contents">
                <dt>{t(`drawing.keys.${r.id}`)}</dt>
                <dd>
                  <kbd className="rounded bg-fg/10 px-1.5 py-0.5 text-xs">{r.text}</kbd>
                </dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </>
  )
}

export function DrawingHotkeys({ onClose }: { onClose(): void }) {
  const { t } = useTranslation(['notes', 'common'])
  return (
    <Modal onClose={onClose} width="md" title={t('notes:drawing.hotkeysTitle')} layer={70}>
      <ModalBody>
        <div data-testid="drawing-hotkeys" className="flex flex-col gap-4">
          <div className="flex justify-end">
            <Button size="sm" onClick={() => void openExternal(siteUrl(DRAWING_CHEAT_SHEET_PATH))}>
              {t('common:hotkeys.cheatSheet')}
            </Button>
          </div>
          <DrawingHotkeyGroups />
        </div>
      </ModalBody>
    </Modal>
  )
}
