// @vitest-environment jsdom
// A build without the service's key says so at sign-in, and still opens an account's own
// local data.
import { generatePhrase } from '@marrowleaf/crypto'
import { beforeAll, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { serveSyncKey } from '@/test/servedSyncKey'
import { AuthController } from './authController'

beforeAll(async () => {
  serveSyncKey(null)
  await bootLanguage
})

it('refuses sign-in with "The sync service is not configured for this build."', async () => {
  const controller = new AuthController()
  expect(controller.client).toBeNull()
  controller.start()
  await vi.waitFor(() => expect(controller.auth.status).toBe('onboarding'))
  const text = 'The sync service is not configured for this build.'
  expect(await controller.signInWithPhrase(generatePhrase(), true)).toEqual({ ok: false, error: text })
  expect(await controller.signInWithOAuth('github')).toEqual({ ok: false, error: text })
  expect(await controller.completeDesktopOAuth('code')).toEqual({ ok: false, error: text })
  // Checks that need no service still come first.
  expect(await controller.signInWithPhrase('not a phrase', true)).toEqual({ ok: false, error: 'Invalid phrase. Check spelling and word order.' })
  controller.dispose()
})
