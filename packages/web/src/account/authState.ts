// Who is signed in, as every screen sees it: the sign-in state and the operations of the
// sign-in provider, through the auth context.
import type { SupabaseClient } from '@supabase/supabase-js'
import { createContext, useContext } from 'react'
import type { ChallengeTokens } from './challengeTokens'
import type { DeviceRow } from './devices'

export type SignInMethod = 'phrase' | 'oauth'

export interface AccountState {
  method: SignInMethod
  phrase: string
  pubkey: string
  encryptionKey: Uint8Array
  signingPrivateKey: Uint8Array
  fpPepper: Uint8Array
  deviceId: string
  isCustodial: boolean
}

export type AuthState =
  | { status: 'loading' }
  | { status: 'onboarding' }
  | ({ status: 'authenticated' } & AccountState)
  | ({ status: 'device_limit_reached'; limit: number; devices: DeviceRow[] } & AccountState)
  | { status: 'oauth_custody_choice'; accessToken: string; authUid: string }
  | { status: 'oauth_hydrate_failed'; trust: boolean }

export type AuthStatus = AuthState['status']

export type OAuthProvider = 'google' | 'github' | 'apple'
export type CustodyChoice = 'custodial' | 'self-custody'

export type SignInAnswer = { ok: true } | { ok: false; error: string; captchaRequired?: boolean }

/** A sign-in that would replace another account's local data waits for the user's answer. */
export interface AccountSwitchRequest {
  confirm(): void
  decline(): void
}

export interface AuthContextValue {
  auth: AuthState
  /** The service client; null when the build has no service key. */
  supabase: SupabaseClient | null
  signInWithPhrase(
    phrase: string,
    trustDevice: boolean,
    freshAccount?: boolean,
    /** Bot-challenge tokens, once the service asked for them (each call takes its own). */
    challenge?: ChallengeTokens,
    signal?: AbortSignal,
  ): Promise<SignInAnswer>
  unlockLocally(phrase: string): Promise<boolean>
  /** A background check found the session dead. */
  revalidationExpired: boolean
  signInWithOAuth(provider: OAuthProvider): Promise<{ ok: boolean; error?: string; awaitPastedCode?: boolean }>
  completeDesktopOAuth(pasted: string): Promise<{ ok: boolean; error?: string }>
  signOut(options?: { keepUnsyncedNotes?: boolean }): Promise<void>
  forceSignOut(reason: string): Promise<void>
  /** Frees a slot for this device by revoking another one (in the device-limit state). */
  resolveDeviceLimit(targetDeviceId: string): Promise<{ ok: boolean; error?: string }>
  completeCustodyChoice(choice: CustodyChoice): Promise<{ ok: boolean; phrase?: string; error?: string }>
  retryOAuthHydration(trust: boolean): Promise<void>
  abandonOAuthHydration(): Promise<void>
  accountSwitch: AccountSwitchRequest | null
}

export const AuthContext = createContext<AuthContextValue | null>(null)

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext)
  if (!value) throw new Error('useAuth must be used within AuthProvider')
  return value
}

export const isSignedInState = (auth: AuthState): auth is Extract<AuthState, { status: 'authenticated' | 'device_limit_reached' }> =>
  auth.status === 'authenticated' || auth.status === 'device_limit_reached'
