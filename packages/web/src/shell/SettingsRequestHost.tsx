// Until the settings window stands, a request for one of the appearance panes opens it in a
// dialog of its own.
import { Suspense, lazy } from 'react'
import { useTranslation } from 'react-i18next'
import { Modal } from '@/ui/Modal'
import { requestSettings, useSettingsRequest } from '@/workspace/settingsRequest'

const AppearanceSheet = lazy(() => import('@/settings/AppearanceSheet'))
const PANES = ['design', 'editor', 'lists', 'formatBar'] as const
type Pane = (typeof PANES)[number]
const isPane = (s: string): s is Pane => (PANES as readonly string[]).includes(s)

export function SettingsRequestHost() {
  const { t } = useTranslation('notes')
  const request = useSettingsRequest()
  if (!request || !isPane(request.section)) return null
  const close = () => requestSettings(null)
  return (
    <Modal onClose={close} title={t(`designMenu.${request.section === 'formatBar' ? 'editor' : request.section}`)} width="xl">
      <Suspense fallback={null}>
        <div data-testid="appearance-modal" className="max-h-[75vh] overflow-y-auto px-5 pb-5">
          <AppearanceSheet pane={request.section} setting={request.setting} />
        </div>
      </Suspense>
    </Modal>
  )
}
