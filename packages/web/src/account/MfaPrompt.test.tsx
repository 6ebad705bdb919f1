// @vitest-environment jsdom
// The prompt's ways out: "Skip for now" where the device may go on with its local notes, and
// "Cancel" everywhere else (a sign-in, an account change), so a user without their phone is
// never held by a dialog above everything.
import type { SupabaseClient } from '@supabase/supabase-js'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import i18next from 'i18next'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { MfaCancelledError, ensureMfa, mfaState, onMfaChange, promptMfaForSync, resetMfaPrompts } from './mfa'
import { MfaPrompt } from './MfaPrompt'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  resetMfaPrompts()
})

const encode = (value: unknown) => btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_')

/** A client whose session has not passed the key's second factor. */
function pendingClient(): SupabaseClient {
  const session = { access_token: `${encode({ alg: 'HS256' })}.${encode({ sub: 'u1', session_id: 's1', aal: 'aal1' })}.sig`, user: { id: 'u1' } }
  const status = { available: true, setup_enabled: true, enrolled: true, satisfied: false, wrong_login: false, can_enroll: true, provider: 'phrase', reason: null }
  return {
    auth: {
      getSession: async () => ({ data: { session }, error: null }),
      onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }),
    },
    rpc: async () => ({ data: status, error: null }),
  } as unknown as SupabaseClient
}

const opened = () =>
  new Promise<void>((resolve) => {
    if (mfaState()) return resolve()
    const stop = onMfaChange(() => {
      if (mfaState()) {
        stop()
        resolve()
      }
    })
  })

describe('MfaPrompt', () => {
  it.each([
    ['a sign-in', {}, 'common:actions.cancel', 'security:mfaPrompt.skip'],
    ['an account change', { force: true }, 'common:actions.cancel', 'security:mfaPrompt.skip'],
    ['a sync run', 'sync', 'security:mfaPrompt.skip', 'common:actions.cancel'],
  ] as const)('for %s offers a way out that ends the wait as cancelled', async (_name, options, way, notShown) => {
    render(<MfaPrompt />)
    const client = pendingClient()
    const waiting = options === 'sync' ? promptMfaForSync(client) : ensureMfa(client, options)
    const outcome = waiting.then(
      (v) => v,
      (e: unknown) => e,
    )
    await act(opened)
    expect(screen.getByText(i18next.t('security:mfaPrompt.title'))).toBeTruthy()
    expect(screen.queryByRole('button', { name: i18next.t(notShown) })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: i18next.t(way) }))
    const ended = await outcome
    if (options === 'sync') expect(ended).toBe('cancelled')
    else expect(ended).toBeInstanceOf(MfaCancelledError)
    expect(mfaState()).toBeNull()
    expect(screen.queryByText(i18next.t('security:mfaPrompt.title'))).toBeNull()
  })

  it('after "Cancel" asks again at the next request of the user', async () => {
    render(<MfaPrompt />)
    const client = pendingClient()
    const first = ensureMfa(client).catch((e: unknown) => e)
    await act(opened)
    fireEvent.click(screen.getByRole('button', { name: i18next.t('common:actions.cancel') }))
    expect(await first).toBeInstanceOf(MfaCancelledError)
    // Cancelling is not "Skip for now": a background check may ask again too.
    const again = promptMfaForSync(client)
    await act(opened)
    expect(mfaState()).toMatchObject({ allowLocalUse: true })
    fireEvent.click(screen.getByRole('button', { name: i18next.t('security:mfaPrompt.skip') }))
    expect(await again).toBe('cancelled')
  })
})
