import { expect, it, vi } from 'vitest'
import { db, createDb } from './db'
import { setSealingEnabled } from './localSeal'

vi.mock('@/lib/demo', async (importOriginal) => ({ ...(await importOriginal<typeof import('@/lib/demo')>()), isDemo: () => true }))

it('stores rows in plain in the demo database', async () => {
  setSealingEnabled(true)
  expect(db.name).toBe('marrowleaf-demo')
  await db.notes.put({ id: 'd1', title: 'Demo', body: 'plain', tags: [] } as never)
  const raw = createDb('marrowleaf-demo', { seal: false, readHook: false })
  expect(await raw.notes.get('d1')).toMatchObject({ title: 'Demo', body: 'plain' })
  raw.close()
})
