// Making a new account: one generated phrase for the step, shown numbered, with copy, a text
// file and a QR picture of its hand-off link; it cannot be used before the user says it is
// stored safely.
import { generatePhrase } from '@marrowleaf/crypto'
import { Copy, DownloadSimple, QrCode } from '@phosphor-icons/react'
import { QRCodeCanvas } from 'qrcode.react'
import { useRef, useState } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { PHRASE_FILE_NAME, PHRASE_QR, PHRASE_QR_FILE_NAME, PRIVATE_FILE_MODE, canvasPng, phraseFileText, saveUserFile } from '@/security/phraseFile'
import { phraseLink } from '@/security/phraseHandOff'
import { Button } from '@/ui/Button'
import { CheckboxField } from '@/ui/Checkbox'
import { useCopy } from '@/ui/useCopy'
import { TrustDevice } from './TrustDevice'

/** How long "Copied" shows after the copy button. */
export const PHRASE_COPIED_MS = 1_800

export function PhraseWords({ phrase }: { phrase: string }) {
  const { t } = useTranslation('auth')
  return (
    <ol dir="ltr" aria-label={t('createPhrase.wordsLabel')} className="grid grid-cols-3 gap-1.5 max-sm:grid-cols-2">
      {phrase.split(' ').map((word, i) => (
        <li key={i} className="flex items-baseline gap-1.5 rounded-md border border-divider bg-surface-1 px-2 py-1.5 font-mono text-sm">
          <span className="w-5 text-end text-xs text-fg-muted">{i + 1}.</span>
          <span className="text-fg" data-word>
            {word}
          </span>
        </li>
      ))}
    </ol>
  )
}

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
  const [saveFailed, setSaveFailed] = useState(false)
  const { copy, copiedId } = useCopy(PHRASE_COPIED_MS)
  const qr = useRef<HTMLCanvasElement>(null)

  const save = async (make: () => Promise<{ name: string; bytes: Uint8Array; mime: string }>) => {
    try {
      const file = await make()
      // A cancelled dialog leaves an earlier failure standing; a saved file clears it.
      if ((await saveUserFile(file.name, file.bytes, file.mime, { mode: PRIVATE_FILE_MODE })) === 'saved') setSaveFailed(false)
    } catch {
      setSaveFailed(true)
    }
  }
  const textFile = async () => ({
    name: PHRASE_FILE_NAME,
    mime: 'text/plain;charset=utf-8',
    bytes: new TextEncoder().encode(
      phraseFileText(phrase, { title: t('createPhrase.txtTitle'), oneLine: t('createPhrase.txtOneLine'), footer: t('createPhrase.txtFooter') }),
    ),
  })
  const qrFile = async () => {
    if (!qr.current) throw new Error('no QR')
    return { name: PHRASE_QR_FILE_NAME, mime: 'image/png', bytes: await canvasPng(qr.current) }
  }

  return (
    <section data-step="create" className="flex flex-col gap-4">
      <h2 className="text-lg font-semibold text-fg">{t('createPhrase.title')}</h2>
      <p className="rounded-lg border border-warning/40 bg-warning/8 px-3 py-2 text-sm text-fg-soft">
        <Trans t={t} i18nKey="createPhrase.warning" components={{ strong: <strong /> }} />
      </p>
      <PhraseWords phrase={phrase} />
      <div className="flex flex-wrap gap-2">
        <Button size="sm" icon={Copy} onClick={() => void copy(phrase)}>
          {copiedId ? t('createPhrase.copied') : t('createPhrase.copy')}
        </Button>
        <Button size="sm" icon={DownloadSimple} onClick={() => void save(textFile)}>
          {t('createPhrase.downloadTxt')}
        </Button>
        <Button size="sm" icon={QrCode} onClick={() => void save(qrFile)}>
          {t('createPhrase.downloadQr')}
        </Button>
      </div>
      {saveFailed && (
        <p role="alert" className="rounded-lg bg-danger/10 px-3 py-2 text-sm text-danger">
          {t('createPhrase.saveFailed')}
        </p>
      )}
      <QRCodeCanvas ref={qr} value={phraseLink(phrase)} size={PHRASE_QR.size} level={PHRASE_QR.level} marginSize={PHRASE_QR.margin} className="hidden" aria-hidden="true" />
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
