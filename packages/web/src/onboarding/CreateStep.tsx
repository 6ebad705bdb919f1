// Making a new account: one generated phrase for the step, shown in the phrase view (the words,
// copy, the phrase file and a QR picture of its hand-off link); it cannot be used before the
// user says it is stored safely.
import { generatePhrase } from '@marrowleaf/crypto'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { PHRASE_COPIED_MS as VIEW_COPIED_MS, PhraseView } from '@/security/PhraseView'
import { Button } from '@/ui/Button'
import { CheckboxField } from '@/ui/Checkbox'
import { TrustDevice } from './TrustDevice'

/** How long "Copied" shows after the copy button. */
export const PHRASE_COPIED_MS = VIEW_COPIED_MS.onboarding

export function CreateStep({
  trust,
  onTrust,
  onContinue,
  onBack,
}: {
  trust: boolean
  onTrust: (trust: boolean) => void
  onContinue: (phrase: string) => void
  onBack: () => void
}) {
  const { t } = useTranslation('auth')
  const [phrase] = useState(generatePhrase)
  const [stored, setStored] = useState(false)

  return (
    <section data-step="create" className="flex flex-col gap-4">
      <h2 className="text-lg font-semibold text-fg">{t('createPhrase.title')}</h2>
      <PhraseView phrase={phrase} gated={false} />
      <CheckboxField label={t('createPhrase.stored')} checked={stored} onChange={setStored} />
      <TrustDevice trust={trust} onChange={onTrust} />
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="primary" disabled={!stored} onClick={() => onContinue(phrase)}>
          {t('createPhrase.continue')}
        </Button>
        <button type="button" className="text-sm text-accent hover:underline" onClick={onBack}>
          {t('createPhrase.oneClick')}
        </button>
      </div>
    </section>
  )
}
