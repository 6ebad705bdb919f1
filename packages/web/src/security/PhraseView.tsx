// The recovery phrase on screen: its twelve words with copy, the phrase file, and a QR of its
// hand-off link (shown small, saved as the larger picture). The settings tab shows it gated,
// sealed until asked for; the onboarding shows it open, with its own labels.
import { Copy, DownloadSimple, Eye, QrCode } from '@phosphor-icons/react'
import { QRCodeCanvas } from 'qrcode.react'
import { useRef, useState } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { useCopy } from '@/ui/useCopy'
import { PHRASE_FILE_NAME, PHRASE_QR, PHRASE_QR_FILE_NAME, PRIVATE_FILE_MODE, canvasPng, phraseFileText, saveUserFile } from './phraseFile'
import { phraseLink } from './phraseHandOff'
import { PhraseWords } from './PhraseWords'
import { RevealGate } from './RevealGate'

/** The QR as drawn on screen, in pixels; the saved picture is `PHRASE_QR`. */
export const PHRASE_QR_SHOWN_PX = 180
/** How long "Copied" shows: the settings view, the onboarding. */
export const PHRASE_COPIED_MS = { settings: 1_500, onboarding: 1_800 } as const

export interface PhraseViewProps {
  phrase: string
  /** Sealed behind a reveal card (the settings tab); the onboarding shows it open. */
  gated: boolean
  /** Whether a PIN guards this screen: it picks the sealed card's footnote. */
  hasPin?: boolean
}

type SavedFile = { name: string; bytes: Uint8Array; mime: string }

export function PhraseView({ phrase, gated, hasPin = false }: PhraseViewProps) {
  const { t } = useTranslation('security')
  const body = <PhraseTools phrase={phrase} variant={gated ? 'settings' : 'onboarding'} />
  if (!gated) return body
  return (
    <RevealGate
      tone="warning"
      glyph={Eye}
      heading={t('phraseView.sealedHeading')}
      body={t('phraseView.sealedBody')}
      actionLabel={t('phraseView.sealedReveal')}
      footnote={hasPin ? t('phraseView.sealedFootnotePin') : t('phraseView.sealedFootnote')}
      hideLabel={(seconds) => t('phraseView.hidePhraseIn', { seconds })}
    >
      {body}
    </RevealGate>
  )
}

function PhraseTools({ phrase, variant }: { phrase: string; variant: 'settings' | 'onboarding' }) {
  const { t } = useTranslation(['security', 'auth'])
  const [qrShown, setQrShown] = useState(false)
  const [saveFailed, setSaveFailed] = useState(false)
  const { copy, copiedId } = useCopy(PHRASE_COPIED_MS[variant])
  const picture = useRef<HTMLCanvasElement>(null)
  const link = phraseLink(phrase)
  const onboarding = variant === 'onboarding'

  const save = async (make: () => Promise<SavedFile>) => {
    try {
      const file = await make()
      // A cancelled dialog leaves an earlier failure standing; a saved file clears it.
      if ((await saveUserFile(file.name, file.bytes, file.mime, { mode: PRIVATE_FILE_MODE })) === 'saved') setSaveFailed(false)
    } catch {
      setSaveFailed(true)
    }
  }
  const textFile = async (): Promise<SavedFile> => ({
    name: PHRASE_FILE_NAME,
    mime: 'text/plain;charset=utf-8',
    bytes: new TextEncoder().encode(
      phraseFileText(phrase, { title: t('auth:createPhrase.txtTitle'), oneLine: t('auth:createPhrase.txtOneLine'), footer: t('auth:createPhrase.txtFooter') }),
    ),
  })
  const qrFile = async (): Promise<SavedFile> => {
    if (!picture.current) throw new Error('no QR')
    return { name: PHRASE_QR_FILE_NAME, mime: 'image/png', bytes: await canvasPng(picture.current) }
  }

  return (
    <div data-phrase-view={variant} className="flex flex-col gap-3">
      {onboarding && (
        <p className="rounded-lg border border-warning/40 bg-warning/8 px-3 py-2 text-sm text-fg-soft">
          <Trans t={t} i18nKey="security:phraseView.calloutWords" components={{ strong: <strong /> }} />
        </p>
      )}
      <PhraseWords phrase={phrase} />
      <div className="flex flex-wrap gap-2">
        <Button size="sm" icon={Copy} data-setting={onboarding ? undefined : 'security.copyPhrase'} onClick={() => void copy(phrase)}>
          {copiedId ? t('auth:createPhrase.copied') : onboarding ? t('auth:createPhrase.copy') : t('security:phraseView.copyPhrase')}
        </Button>
        <Button size="sm" icon={DownloadSimple} onClick={() => void save(textFile)}>
          {t('auth:createPhrase.downloadTxt')}
        </Button>
        <Button size="sm" icon={QrCode} aria-expanded={qrShown} data-setting={onboarding ? undefined : 'security.qrCode'} onClick={() => setQrShown((v) => !v)}>
          {qrShown ? t('security:phraseView.hideQr') : t('security:phraseView.showQr')}
        </Button>
        <Button size="sm" icon={DownloadSimple} onClick={() => void save(qrFile)}>
          {onboarding ? t('auth:createPhrase.downloadQr') : t('security:phraseView.saveQr')}
        </Button>
      </div>
      {saveFailed && (
        <p role="alert" className="rounded-lg bg-danger/10 px-3 py-2 text-sm text-danger">
          {t('auth:createPhrase.saveFailed')}
        </p>
      )}
      {qrShown && (
        <figure className="flex flex-col items-center gap-2">
          <QRCodeCanvas
            data-qr="shown"
            value={link}
            size={PHRASE_QR_SHOWN_PX}
            level={PHRASE_QR.level}
            marginSize={PHRASE_QR.margin}
            role="img"
            aria-label={t('security:phraseView.qrLabel')}
            className="rounded-md bg-white"
          />
          <figcaption className="max-w-xs text-center text-xs text-fg-muted">{t('security:phraseView.qrHistoryNote')}</figcaption>
        </figure>
      )}
      {/* The saved picture is drawn apart, at its own size, and never shown. */}
      <QRCodeCanvas ref={picture} data-qr="file" value={link} size={PHRASE_QR.size} level={PHRASE_QR.level} marginSize={PHRASE_QR.margin} className="hidden" aria-hidden="true" />
    </div>
  )
}
