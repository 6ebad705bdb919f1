// The crypto core of Marrowleaf: pure functions, no state, no storage.
// Callers hold the keys.

export {
  bytesToHex,
  hexToBytes,
  bytesToBase64,
  base64ToBytes,
  bytesToBase64url,
  base64urlToBytes,
  utf8ToBytes,
  bytesToUtf8,
  concatBytes,
  isBytes,
} from './encoding'
export { randomBytes, NONCE_LENGTH } from './random'

export { generatePhrase, isValidPhrase, phraseToSeed, phraseToSeedAsync, englishWordlist } from './phrase'
export {
  deriveSigningKey,
  deriveEncryptionKey,
  deriveLocalDataKey,
  deriveFpPepper,
  deriveAuthPassword,
  generateDeviceSecret,
  deriveDeviceId,
  AUTH_EMAIL_DOMAIN,
  authEmailForPubkey,
  computeFpHashes,
  deriveInboxKeyPair,
  deriveClipItemIdKey,
  deriveExtLoginsWrapKey,
  deriveExtLoginsIdKey,
  LABEL_SIGNING,
  LABEL_ENCRYPTION,
  LABEL_LOCAL_DATA,
  LABEL_FP_PEPPER,
  LABEL_AUTH_PASSWORD,
  LABEL_DEVICE_PREFIX,
  LABEL_CLIP_INBOX,
  LABEL_CLIP_ITEM_ID,
  LABEL_EXT_LOGINS_WRAP,
  LABEL_EXT_LOGINS_ID,
  LABEL_BIO_NATIVE,
  LABEL_BIO_PRF,
} from './keys'
export type { SigningKeyPair, FingerprintInput, FingerprintHashes, InboxKeyPair } from './keys'

export {
  encryptJson,
  decryptJson,
  encryptBytesAad,
  decryptBytesAad,
  encryptJsonAad,
  decryptJsonAad,
  encryptBlob,
  decryptBlob,
  encryptBoundBlob,
  decryptBoundBlob,
  newBoundBlobId,
  BLOB_MIN_LENGTH,
  DECRYPT_FAILED,
} from './aead'
export type { EncryptedValue } from './aead'

export { notePlaintext, encryptNote, decryptNote, normaliseEditedAt } from './note'
export type { NotePlaintext, NotePlaintextInput, DecryptedNote } from './note'

export {
  BACKUP_VERSION,
  BACKUP_TOO_SMALL,
  buildBackupPayload,
  encodeBackup,
  decodeBackup,
  encodeZipBackup,
  decodeZipBackup,
} from './backup'
export type { BackupPayload, BackupNote, BackupNoteInput } from './backup'

export {
  signLinkChallenge,
  signDeviceRegisterChallenge,
  signDeviceRevokeChallenge,
  signDeleteAccountChallenge,
  signCustodialReleaseChallenge,
  signCustodialAdoptChallenge,
  signAccountLoginsChallenge,
} from './challenges'

export { base32ToBytes, parseTotpInput, generateTotpCode, totpSecondsRemaining } from './totp'
export type { TotpParams, TotpAlgorithm } from './totp'

export { createSupabaseClient } from './supabaseClient'
export type { SyncClientOptions } from './supabaseClient'

export { openInboxRow, sealInboxRow, INBOX_ROW_MIN_LENGTH } from './inbox'
