// The shortcut help: the printable cheat sheet, the single-key switch and every group of keys
// bound on this system; the Hotkeys section of the settings window ("?" opens it alone).
import { useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { openExternal } from '@/lib/openExternal'
import { siteUrl } from '@/i18n/siteLinks'
import { Button } from '@/ui/Button'
import { Switch } from '@/ui/Switch'
import { hotkeyGroups } from './hotkeyGroups'
import { setSingleKeys, singleKeysOn } from './keyDispatcher'

export const CHEAT_SHEET_PATH = '/help/keyboard-shortcuts/cheat-sheet?app=desktop'

export function HotkeysPane() {
  const { t } = useTranslation(['common', 'settings', 'landing'])
  const [singleKeys, setSingle] = useState(singleKeysOn)
  const groups = useMemo(() => hotkeyGroups(), [])
  return (
    <div data-testid="hotkeys-pane" className="flex flex-col gap-4">
      <div role="tablist" className="flex gap-2 border-b border-divider">
        <span role="tab" aria-selected="true" data-setting="hotkeys.typing" className="border-b-2 border-accent px-2 pb-1 text-sm font-medium">{t('settings:appearance.toolbarTabTyping')}</span>
      </div>
      <div className="flex flex-wrap items-start justify-between gap-3">
        <Switch
          setting="hotkeys.singleKeys"
          label={t('landing:about.singleKeysTitle')}
          description={t('landing:about.singleKeysDesc')}
          checked={singleKeys}
          onChange={(on) => {
            setSingleKeys(on)
            setSingle(on)
          }}
        />
        <Button size="sm" onClick={() => void openExternal(siteUrl(CHEAT_SHEET_PATH))}>{t('common:hotkeys.cheatSheet')}</Button>
      </div>
      {groups.map((g) => (
        <section key={g.id} aria-label={t(`common:hotkeys.groups.${g.id}`)}>
          <h3 className="mb-1 text-xs font-semibold uppercase text-fg-muted">{t(`common:hotkeys.groups.${g.id}`)}</h3>
          <dl className="grid grid-cols-[1fr_auto] gap-x-4 gap-y-1 text-sm">
            {g.rows.map((r) => (
              <div key={r.id} data-hotkey={r.id} className="contents">
                <dt>{t(`common:hotkeys.rows.${r.id}`)}</dt>
                <dd><kbd className="rounded bg-fg/10 px-1.5 py-0.5 text-xs">{r.text}</kbd></dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
      <p className="text-xs text-fg-muted">{t('common:hotkeys.typingNote')}</p>
    </div>
  )
}
