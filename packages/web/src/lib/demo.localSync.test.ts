// A build for this machine's own sync service (scripts/run) counts as the maker's own.
import { expect, it, vi } from 'vitest'
import { isOwnSyncHost } from './demo'

vi.hoisted(() => vi.stubEnv('VITE_SYNC_ORIGIN', 'http://127.0.0.1:54321'))

it('treats a loopback sync origin as the product\'s own service', () => {
  expect(isOwnSyncHost()).toBe(true)
})
