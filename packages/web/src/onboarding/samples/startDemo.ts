// Demo mode's account: the published demo phrase, signed in locally only (method "phrase",
// device "demo", no custody). The first page of a demo browser session starts from the samples
// again: the demo database and settings are cleared before seeding.
import { deriveAccountKeys } from '@/account/accountKeys'
import type { AuthState } from '@/account/authState'
import { currentLanguage } from '@/i18n/i18n'
import { DEMO_PHRASE } from '@/lib/demo'
import { db } from '@/store/db'
import { setLocalDataKey } from '@/store/localSeal'
import { clearSettings } from '@/store/userSettings'
import { seedNewAccount } from './seedDemoVault'

export const DEMO_DEVICE_ID = 'demo'

/** Clears what the previous demo session left: the demo database's rows and its settings. */
export async function clearDemoData(): Promise<void> {
  clearSettings()
  await Promise.all(db.tables.map((t) => t.clear()))
}

export async function startDemo(options: { freshSession: boolean; now?: Date }): Promise<AuthState> {
  const keys = await deriveAccountKeys(DEMO_PHRASE)
  setLocalDataKey(keys.localDataKey)
  if (options.freshSession) await clearDemoData()
  await seedNewAccount(keys.pubkey, { language: currentLanguage(), demo: true, now: options.now })
  return {
    status: 'authenticated',
    method: 'phrase',
    phrase: DEMO_PHRASE,
    pubkey: keys.pubkey,
    encryptionKey: keys.encryptionKey,
    signingPrivateKey: keys.signingPrivateKey,
    fpPepper: keys.fpPepper,
    deviceId: DEMO_DEVICE_ID,
    isCustodial: false,
  }
}
