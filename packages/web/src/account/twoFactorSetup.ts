// The checks and texts of adding an authenticator: the secret and the otpauth link the service
// answered must agree, the link the user's app scans names this deployment and vault, and the
// backup key is compared and shown without spaces, hyphens or case.
export const BACKUP_FILE_NAME = 'marrowleaf-2fa-backup-key.txt'

export class EnrolmentCheckError extends Error {
  constructor(readonly code: 'invalid_totp_secret' | 'invalid_totp_uri') {
    super(code)
    this.name = 'EnrolmentCheckError'
  }
}

/** A typed or shown key as it is compared: no spaces or hyphens, upper case. */
export const normaliseBackupKey = (text: string) => text.replace(/[\s-]+/g, '').toUpperCase()

export const isBase32Secret = (key: string) => /^[A-Z2-7]{16,128}$/.test(key)

/** The key in groups of four characters, as it is shown. */
export const groupedKey = (key: string) => key.match(/.{1,4}/g)?.join(' ') ?? ''

/** The enrolment answer's secret, checked against itself and its link; throws EnrolmentCheckError. */
export function checkedEnrolment(secret: unknown, uri: unknown): { key: string; uri: URL } {
  const key = typeof secret === 'string' ? normaliseBackupKey(secret) : ''
  if (!isBase32Secret(key)) throw new EnrolmentCheckError('invalid_totp_secret')
  let link: URL
  try {
    link = new URL(typeof uri === 'string' ? uri : '')
  } catch {
    throw new EnrolmentCheckError('invalid_totp_uri')
  }
  if (link.protocol !== 'otpauth:' || link.host !== 'totp' || normaliseBackupKey(link.searchParams.get('secret') ?? '') !== key)
    throw new EnrolmentCheckError('invalid_totp_uri')
  return { key, uri: link }
}

/** The link the authenticator scans: label "<issuer>:<account>", the service's query with our issuer. */
export function authenticatorLink(answered: URL, issuer: string, account: string): string {
  const query = new URLSearchParams(answered.search)
  query.set('issuer', issuer)
  return `otpauth://totp/${encodeURIComponent(issuer)}:${encodeURIComponent(account)}?${query.toString()}`
}

export interface BackupFileTexts {
  title: string
  warning: string
  restore: string
  finalWarning: string
}

export function backupFileText(key: string, texts: BackupFileTexts): string {
  return [texts.title, '', key, '', texts.warning, '', texts.restore, '', texts.finalWarning, ''].join('\n')
}

/** What the confirm step takes: the key typed again and a 6-digit code. */
export const confirmReady = (typedKey: string, key: string, code: string) =>
  normaliseBackupKey(typedKey) === key && /^\d{6}$/.test(code)
