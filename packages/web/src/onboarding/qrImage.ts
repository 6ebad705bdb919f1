// Reading a sign-in code from a QR: a picture the user uploads, through the QR scanner library
// (loaded on demand).
import { parseSignInCode } from '@/security/phraseHandOff'

export type QrRead = { phrase: string } | { error: 'notSignInCode' | 'unreadable' }

/** The text of a decoded QR as a sign-in: its phrase, or why it is not one. */
export function signInFromQrText(text: string): QrRead {
  const phrase = parseSignInCode(text)
  return phrase ? { phrase } : { error: 'notSignInCode' }
}

export async function readQrPicture(file: File): Promise<QrRead> {
  const { default: QrScanner } = await import('qr-scanner')
  let text: string
  try {
    text = (await QrScanner.scanImage(file, { returnDetailedScanResult: true })).data
  } catch {
    return { error: 'unreadable' }
  }
  return signInFromQrText(text)
}

export const QR_READ_TEXT = {
  notSignInCode: 'qrScanner.imageNotSignInCode',
  unreadable: 'qrScanner.imageUnreadable',
} as const
