// Versions in demo mode stay in the local table, at most 50 per item, and never reach a service.
import { randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { expect, it, vi } from 'vitest'
import { db } from '@/store/db'
import { listVersions, queueVersion, saveVersion } from './noteVersions'

vi.mock('@/lib/demo', async (importOriginal) => ({ ...(await importOriginal<typeof import('@/lib/demo')>()), isDemo: () => true }))

// Any call on it fails the test: demo mode has no service.
const noService = new Proxy({}, { get: () => { throw new Error('demo mode called the service') } }) as SupabaseClient

it('keeps the newest 50 versions of an item locally', async () => {
  const key = randomBytes(32)
  const item = { id: 'demo-item', title: 'Demo', body: '', tags: ['t'], type: 'login', trackers: { login: { extraUrls: ['https://x.io'] } } }
  for (let i = 0; i < 52; i++) expect(await saveVersion(noService, 'pk', key, { ...item, body: `v${i}` })).toEqual({ ok: true })
  await saveVersion(noService, 'pk', key, { ...item, id: 'other', body: 'elsewhere' })
  const listed = await listVersions(noService, key, 'demo-item')
  expect(listed).toHaveLength(50)
  expect(listed.map((v) => v.body)).toEqual(Array.from({ length: 50 }, (_, i) => `v${51 - i}`))
  expect(listed[0].login).toEqual({ extraUrls: ['https://x.io'] })
  await queueVersion({ ...item, body: 'queued?' }, key, 'h')
  expect(await db.versionQueue.count()).toBe(0)
})
