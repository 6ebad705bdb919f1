// The Security section: the security dialog's tabs, embedded, for the signed-in account.
import { isSignedInState, useAuth } from '@/account/authState'
import { SecurityModal, type SecurityTab } from '@/security/SecurityModal'

const TABS: readonly string[] = ['pin', 'biometric', 'phrase']

export default function SecurityPane({ initialTab }: { initialTab?: string }) {
  const { auth } = useAuth()
  const signedIn = isSignedInState(auth)
  return (
    <SecurityModal
      embedded
      phrase={signedIn ? auth.phrase : null}
      accountKey={signedIn ? auth.pubkey : null}
      onClose={() => {}}
      {...(initialTab && TABS.includes(initialTab) ? { defaultTab: initialTab as SecurityTab } : {})}
    />
  )
}
