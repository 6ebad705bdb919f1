// "Trust this device": a trusted device keeps the session and the phrase across browser restarts
// (in the desktop application: across its restarts, which its text says instead).
import { useTranslation } from 'react-i18next'
import { isDesktop } from '@/native/bridge'
import { CheckboxField } from '@/ui/Checkbox'

export function TrustDevice({ trust, onChange, restarts }: { trust: boolean; onChange: (trust: boolean) => void; restarts?: boolean }) {
  const { t } = useTranslation('auth')
  return (
    <CheckboxField
      label={t('trustDevice.label')}
      description={t(isDesktop() ? 'trustDevice.descriptionDesktop' : restarts ? 'trustDevice.descriptionRestarts' : 'trustDevice.description')}
      checked={trust}
      onChange={onChange}
    />
  )
}
