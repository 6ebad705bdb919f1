// Plugs the samples into the layers beneath, which cannot import them: the sign-up of a new
// account, the first good sync of an empty account, and demo mode's start.
import { setDemoStarter } from '@/account/authController'
import { setFreshAccountSeeder } from '@/account/fullSignIn'
import { currentLanguage } from '@/i18n/i18n'
import { updateSettings } from '@/store/userSettings'
import { setSampleSeeder } from '@/sync/syncRunner'
import { startDemo } from './startDemo'
import { seedNewAccount } from './seedDemoVault'

export function installSamples(options: { demo: boolean; freshDemoSession: boolean }): void {
  const seed = async (pubkey: string) => {
    await seedNewAccount(pubkey, { language: currentLanguage() })
  }
  // A sign-up seeds once; its first sync then finds the flag and seeds nothing more.
  setFreshAccountSeeder(async (pubkey) => {
    await seed(pubkey)
    updateSettings((s) => (s.welcomeNoteSeeded ? s : { ...s, welcomeNoteSeeded: true }))
  })
  setSampleSeeder(seed)
  if (options.demo) setDemoStarter(() => startDemo({ freshSession: options.freshDemoSession }))
}
