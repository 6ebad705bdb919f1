// @vitest-environment jsdom
// The OAuth failure screen: its texts, and its two ways on.
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { authContextValue } from '@/test/authContext'
import { AuthContext } from './authState'
import OAuthHydrateFailed from './OAuthHydrateFailed'

beforeAll(() => bootLanguage)
afterEach(cleanup)

it('offers to try again with the trust choice, or to go back to the sign-in options', async () => {
  const retryOAuthHydration = vi.fn(async () => {})
  const abandonOAuthHydration = vi.fn(async () => {})
  render(
    <AuthContext.Provider value={authContextValue({ status: 'oauth_hydrate_failed', trust: true }, { retryOAuthHydration, abandonOAuthHydration })}>
      <OAuthHydrateFailed />
    </AuthContext.Provider>,
  )
  expect(screen.getByRole('heading', { name: "Sign-in didn't finish" })).toBeTruthy()
  expect(screen.getByText(/Your account could not be opened on this device/)).toBeTruthy()
  fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
  expect(retryOAuthHydration).toHaveBeenCalledWith(true)
  await vi.waitFor(() => expect((screen.getByRole('button', { name: 'Back to sign-in options' }) as HTMLButtonElement).disabled).toBe(false))
  fireEvent.click(screen.getByRole('button', { name: 'Back to sign-in options' }))
  expect(abandonOAuthHydration).toHaveBeenCalledTimes(1)
})
