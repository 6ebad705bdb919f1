// The Security section: the security dialog's tabs, embedded, for the signed-in account.
import { isSignedInState, useAuth } from '@/account/authState'
import { TwoFactorTab } from '@/account/TwoFactorTab'
import { SecurityModal, type SecurityTab } from '@/security/SecurityModal'

// The window's tab names, and the dialog's tab each opens.
const TABS: Record<string, SecurityTab> = { pin: 'pin', biometric: 'biometric', phrase: 'phrase', twoFactor: 'twofa' }

export default function SecurityPane({ initialTab }: { initialTab?: string }) {
  const { auth } = useAuth()
  const signedIn = isSignedInState(auth)
  return (
    <SecurityModal
      embedded
      phrase={signedIn ? auth.phrase : null}
      accountKey={signedIn ? auth.pubkey : null}
      onClose={() => {}}
      twoFactorTab={<TwoFactorTab />}
      {...(initialTab && Object.hasOwn(TABS, initialTab) ? { defaultTab: TABS[initialTab] } : {})}
    />
  )
}
