// The picture settings: the space saver, small contact photos and the removal of location
// data, each on by default; they apply to pictures stored from now on.
import { Image } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { CONTACT_PHOTO_FIT, SPACE_SAVER_FIT, pictureSettingsOf } from '@/store/imageProcessing'
import { getSettings, updateSettings, useSettingsRevision } from '@/store/userSettings'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import { Switch } from '@/ui/Switch'

type PictureKey = 'imageSpaceSaver' | 'imageContactCeiling' | 'imageStripMetadata'
const onOff = (on: boolean) => (on ? 'on' : 'off') as 'on' | 'off'

function setPicture(key: PictureKey, on: boolean): void {
  updateSettings((s) => ({ ...s, [key]: onOff(on) }))
}

/** The three switches, for a settings section or the sheet below. */
export function ImagesSettings() {
  const { t } = useTranslation('settings')
  useSettingsRevision()
  const now = pictureSettingsOf(getSettings())
  return (
    <div>
      <Switch
        label={t('images.spaceSaverTitle')}
        description={t('images.spaceSaverDesc', { size: SPACE_SAVER_FIT.toLocaleString(), quality: 85 })}
        checked={now.spaceSaver}
        onChange={(v) => setPicture('imageSpaceSaver', v)}
        setting="images.spaceSaver"
      />
      <Switch
        label={t('images.contactTitle')}
        description={t('images.contactDesc', { size: CONTACT_PHOTO_FIT })}
        checked={now.contactCeiling}
        onChange={(v) => setPicture('imageContactCeiling', v)}
        setting="images.contactPhotos"
      />
      <Switch
        label={t('images.stripTitle')}
        description={t('images.stripDesc')}
        checked={now.stripMetadata}
        onChange={(v) => setPicture('imageStripMetadata', v)}
        setting="images.removeLocation"
      />
      <p className="mt-2 text-xs text-fg-muted">{t('images.applyNote')}</p>
    </div>
  )
}

export function ImagesSheet({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation('settings')
  return (
    <Modal title={t('images.title')} icon={Image} onClose={onClose}>
      <ModalBody>
        <ImagesSettings />
      </ModalBody>
      <ModalActions>
        <Button
          variant="secondary"
          onClick={() => updateSettings((s) => ({ ...s, imageSpaceSaver: 'on', imageContactCeiling: 'on', imageStripMetadata: 'on' }))}
        >
          {t('images.reset')}
        </Button>
        <Button variant="primary" onClick={onClose}>
          {t('images.close')}
        </Button>
      </ModalActions>
    </Modal>
  )
}
