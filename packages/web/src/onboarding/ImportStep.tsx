// Signing in with a phrase the user has: typed, pasted, read from an uploaded QR picture or
// scanned with the camera.
import { Camera, UploadSimple } from '@phosphor-icons/react'
import { useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isDesktop } from '@/native/bridge'
import { parseSignInCode } from '@/security/phraseHandOff'
import { Button } from '@/ui/Button'
import { QrScannerDialog, cameraUsable } from './QrScannerDialog'
import { QR_READ_TEXT, readQrPicture } from './qrImage'
import { TrustDevice } from './TrustDevice'

export function ImportStep({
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
  const [text, setText] = useState('')
  const [error, setError] = useState<string | null>(null)
  const [scanning, setScanning] = useState(false)
  const upload = useRef<HTMLInputElement>(null)
  // The desktop's scanner offers the upload alone; on the web it needs a camera.
  const scannerOffered = isDesktop() || cameraUsable()

  const filled = (phrase: string) => {
    setText(phrase)
    setError(null)
  }
  const onFile = async (file: File | undefined) => {
    if (!file) return
    const read = await readQrPicture(file)
    if ('phrase' in read) filled(read.phrase)
    else setError(t(QR_READ_TEXT[read.error]))
  }
  const submit = () => {
    const phrase = parseSignInCode(text)
    if (!phrase || /^https?:/i.test(text.trim())) {
      setError(t('importPhrase.invalid'))
      return
    }
    onContinue(phrase)
  }

  return (
    <section data-step="import" className="flex flex-col gap-4">
      <h2 className="text-lg font-semibold text-fg">{t('importPhrase.title')}</h2>
      <p className="text-sm text-fg-soft">{t('importPhrase.instructions')}</p>
      <label className="flex flex-col gap-1.5 text-[13px] font-medium text-fg-soft">
        {t('importPhrase.label')}
        <textarea
          value={text}
          onChange={(e) => {
            setText(e.target.value)
            setError(null)
          }}
          placeholder={t('importPhrase.placeholder')}
          rows={3}
          dir="ltr"
          spellCheck={false}
          autoCapitalize="none"
          autoCorrect="off"
          autoComplete="off"
          className="w-full rounded-lg border border-divider bg-surface-2 px-3 py-2 font-mono text-sm text-fg outline-none focus:border-accent focus:ring-3 focus:ring-accent/20"
        />
      </label>
      {error && (
        <p role="alert" className="rounded-lg bg-danger/10 px-3 py-2 text-sm text-danger">
          {error}
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        <input
          ref={upload}
          type="file"
          accept="image/*"
          className="hidden"
          data-testid="import-qr-upload"
          onChange={(e) => {
            void onFile(e.target.files?.[0])
            e.target.value = ''
          }}
        />
        <Button size="sm" icon={UploadSimple} onClick={() => upload.current?.click()}>
          {t('importPhrase.uploadQr')}
        </Button>
        {scannerOffered && (
          <Button size="sm" icon={Camera} onClick={() => setScanning(true)}>
            {t('importPhrase.scanQr')}
          </Button>
        )}
      </div>
      <TrustDevice trust={trust} onChange={onTrust} />
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="primary" disabled={text.trim() === ''} onClick={submit}>
          {t('importPhrase.continue')}
        </Button>
        <Button onClick={onBack}>{t('signIn.back')}</Button>
      </div>
      {scanning && (
        <QrScannerDialog
          onScanned={(phrase) => {
            setScanning(false)
            filled(phrase)
          }}
          onClose={() => setScanning(false)}
        />
      )}
    </section>
  )
}
