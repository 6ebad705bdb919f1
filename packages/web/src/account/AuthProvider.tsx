// The sign-in provider: owns who is signed in and publishes it, with its operations, to every
// screen through the auth context (`useAuth`).
import { type ReactNode, useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import { AuthController } from './authController'
import { AuthContext, type AuthContextValue } from './authState'
import { MfaPrompt } from './MfaPrompt'

export function AuthProvider({ children, controller: given }: { children: ReactNode; controller?: AuthController }) {
  const [controller] = useState(() => given ?? new AuthController())
  const version = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.version,
  )
  useEffect(() => {
    controller.start()
    return () => controller.dispose()
  }, [controller])
  const accountSwitch = controller.accountSwitch
  const revalidationExpired = controller.revalidationExpired
  const value = useMemo<AuthContextValue>(
    () => ({
      auth: controller.auth,
      supabase: controller.client,
      revalidationExpired,
      accountSwitch,
      signInWithPhrase: (...args) => controller.signInWithPhrase(...args),
      unlockLocally: (phrase) => controller.unlockLocally(phrase),
      signInWithOAuth: (provider) => controller.signInWithOAuth(provider),
      completeDesktopOAuth: (pasted) => controller.completeDesktopOAuth(pasted),
      signOut: (options) => controller.signOut(options),
      forceSignOut: (reason) => controller.forceSignOut(reason),
      resolveDeviceLimit: (target) => controller.resolveDeviceLimit(target),
      completeCustodyChoice: (choice) => controller.completeCustodyChoice(choice),
      retryOAuthHydration: (trust) => controller.retryOAuthHydration(trust),
      abandonOAuthHydration: () => controller.abandonOAuthHydration(),
    }),
    [controller, version, accountSwitch, revalidationExpired],
  )
  return (
    <AuthContext.Provider value={value}>
      {children}
      <MfaPrompt />
    </AuthContext.Provider>
  )
}
