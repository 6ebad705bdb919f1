// The sign-in state the App root routes by. The sign-in provider publishes it;
// a page without one (nothing signs in yet) is signed out.
import { createContext, useContext } from 'react'
import type { SignInStatus } from './rootRoutes'

export const SignInStatusContext = createContext<SignInStatus>('onboarding')

export function useSignInStatus(): SignInStatus {
  return useContext(SignInStatusContext)
}
