// @vitest-environment jsdom
// A service started with --no-account-setup: the status says setup is off, so nothing may enrol.
import { describe, expect, it, vi } from 'vitest'
import { newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'

const server = useSyncServer({ args: ['--no-account-setup'] })
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

describe('--no-account-setup', () => {
  it('answers setup_enabled false and refuses the preflight and a new factor', async () => {
    const client = await phraseClient(server, newPhraseAccount())
    const status = await client.rpc('mfa_status')
    expect(status.data).toMatchObject({ available: true, setup_enabled: false, can_enroll: false, enrolled: false, satisfied: true })
    expect((await client.rpc('account_status')).data).toMatchObject({ managed: true, setup_enabled: false })
    expect((await client.rpc('mfa_enroll_preflight')).error).toMatchObject({ code: 'P0001', message: 'mfa_setup_disabled' })
    const enrolled = await client.auth.mfa.enroll({ factorType: 'totp', friendlyName: 'Authenticator', issuer: 'Marrowleaf' })
    expect(enrolled.error).toMatchObject({ code: 'mfa_setup_disabled' })
    expect((await client.auth.mfa.listFactors()).data!.all).toEqual([])
  })
})
