// A stand-in for the sign-in provider's context, for tests of screens that read `useAuth`:
// a state of the given status, and operations that answer without doing anything (or the
// ones a test passes).
import type { AuthContextValue, AuthState, AuthStatus } from '@/account/authState'

const ACCOUNT = {
  method: 'phrase' as const,
  phrase: '',
  pubkey: '0'.repeat(64),
  encryptionKey: new Uint8Array(32),
  signingPrivateKey: new Uint8Array(32),
  fpPepper: new Uint8Array(32),
  deviceId: '0'.repeat(32),
  isCustodial: false,
}

export function authStateOf(status: AuthStatus): AuthState {
  switch (status) {
    case 'authenticated':
      return { status, ...ACCOUNT }
    case 'device_limit_reached':
      return { status, limit: 2, devices: [], ...ACCOUNT }
    case 'oauth_custody_choice':
      return { status, accessToken: '', authUid: '' }
    case 'oauth_hydrate_failed':
      return { status, trust: false }
    default:
      return { status }
  }
}

export function authContextValue(auth: AuthState | AuthStatus, overrides: Partial<AuthContextValue> = {}): AuthContextValue {
  return {
    auth: typeof auth === 'string' ? authStateOf(auth) : auth,
    supabase: null,
    revalidationExpired: false,
    accountSwitch: null,
    signInWithPhrase: async () => ({ ok: false, error: 'not in this test' }),
    unlockLocally: async () => false,
    signInWithOAuth: async () => ({ ok: false }),
    completeDesktopOAuth: async () => ({ ok: false }),
    signOut: async () => {},
    forceSignOut: async () => {},
    resolveDeviceLimit: async () => ({ ok: false }),
    completeCustodyChoice: async () => ({ ok: false }),
    retryOAuthHydration: async () => {},
    abandonOAuthHydration: async () => {},
    ...overrides,
  }
}
