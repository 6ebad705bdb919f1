// The scanner dialog: the camera reads sign-in QR codes (any other code says so and scanning
// goes on); a picture can be uploaded instead. Where no camera can be used (the Linux desktop
// build) it offers the upload alone and never asks for a camera. Closing releases the camera.
import { Camera, UploadSimple } from '@phosphor-icons/react'
import type QrScannerType from 'qr-scanner'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isDesktop } from '@/native/bridge'
import { Button } from '@/ui/Button'
import { Modal, ModalBody } from '@/ui/Modal'
import { QR_READ_TEXT, readQrPicture, signInFromQrText } from './qrImage'

/** The desktop build has no camera access. */
export const cameraUsable = () => !isDesktop() && typeof navigator !== 'undefined' && !!navigator.mediaDevices

type CameraState = 'starting' | 'running' | { failed: string }

function startFailure(e: unknown): string {
  const name = (e as { name?: unknown })?.name ?? String(e)
  if (name === 'NotAllowedError' || /denied|permission/i.test(String(e))) return 'qrScanner.permissionDenied'
  if (name === 'NotFoundError' || /not found|no camera/i.test(String(e))) return 'qrScanner.cameraNotFound'
  return 'qrScanner.startFailed'
}

export function QrScannerDialog({ onScanned, onClose }: { onScanned: (phrase: string) => void; onClose: () => void }) {
  const { t } = useTranslation('auth')
  const camera = cameraUsable()
  const video = useRef<HTMLVideoElement>(null)
  const upload = useRef<HTMLInputElement>(null)
  const [cameraState, setCameraState] = useState<CameraState>('starting')
  const [message, setMessage] = useState<string | null>(null)
  const [reading, setReading] = useState(false)
  const done = useRef(onScanned)
  done.current = onScanned

  useEffect(() => {
    if (!camera) return
    let scanner: QrScannerType | null = null
    let live = true
    void (async () => {
      try {
        const { default: QrScanner } = await import('qr-scanner')
        if (!live) return
        if (!(await QrScanner.hasCamera())) {
          if (live) setCameraState({ failed: 'qrScanner.noCamera' })
          return
        }
        if (!live || !video.current) return
        scanner = new QrScanner(
          video.current,
          (result) => {
            const read = signInFromQrText(result.data)
            if ('phrase' in read) {
              scanner?.stop()
              done.current(read.phrase)
            } else setMessage(t(QR_READ_TEXT[read.error]))
          },
          { preferredCamera: 'environment', highlightScanRegion: true, highlightCodeOutline: true, returnDetailedScanResult: true },
        )
        await scanner.start()
        if (live) setCameraState('running')
      } catch (e) {
        if (live) setCameraState({ failed: startFailure(e) })
      }
    })()
    return () => {
      live = false
      scanner?.stop()
      scanner?.destroy()
    }
  }, [camera, t])

  const onFile = async (file: File | undefined) => {
    if (!file) return
    setReading(true)
    setMessage(null)
    const read = await readQrPicture(file)
    setReading(false)
    if ('phrase' in read) onScanned(read.phrase)
    else setMessage(t(QR_READ_TEXT[read.error]))
  }

  return (
    <Modal title={t(camera ? 'qrScanner.title' : 'qrScanner.uploadOnlyTitle')} icon={camera ? Camera : UploadSimple} onClose={onClose} width="md">
      <ModalBody>
        <div className="flex flex-col gap-3" data-scanner={camera ? 'camera' : 'upload-only'}>
        {camera ? (
          <div className="relative overflow-hidden rounded-lg bg-black">
            <video ref={video} className="aspect-square w-full object-cover" muted playsInline />
            {cameraState === 'starting' && <p className="absolute inset-0 flex items-center justify-center text-sm text-white">{t('qrScanner.starting')}</p>}
            {typeof cameraState === 'object' && (
              <div role="alert" className="absolute inset-0 flex flex-col items-center justify-center gap-1 p-4 text-center text-white">
                <p className="font-medium">{t('qrScanner.cameraUnavailable')}</p>
                <p className="text-sm">{t(cameraState.failed)}</p>
              </div>
            )}
          </div>
        ) : (
          <p className="text-sm text-fg-soft">{t('qrScanner.uploadOnlyBody')}</p>
        )}
        {message && (
          <p role="alert" className="rounded-lg bg-danger/10 px-3 py-2 text-sm text-danger">
            {message}
          </p>
        )}
        <input
          ref={upload}
          type="file"
          accept="image/*"
          className="hidden"
          data-testid="qr-scanner-upload"
          onChange={(e) => {
            void onFile(e.target.files?.[0])
            e.target.value = ''
          }}
        />
        <Button icon={UploadSimple} disabled={reading} onClick={() => upload.current?.click()}>
          {reading ? t('qrScanner.reading') : t('qrScanner.upload')}
        </Button>
        <p className="text-xs text-fg-muted">{t('qrScanner.uploadHint')}</p>
        <p className="text-xs text-fg-muted">{t('qrScanner.footer')}</p>
        </div>
      </ModalBody>
    </Modal>
  )
}
