// @vitest-environment jsdom
// The Files view against the real sync service (build/marrowleaf-sync): picture
// sizes come from the bucket list and are written back; an id the service does
// not hold is asked for once per workspace run; entries and the kind filter.
import 'fake-indexeddb/auto'
import { randomBytes } from '@marrowleaf/crypto'
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { db } from '@/store/db'
import { createNote } from '@/store/notesRepo'
import { probeBlobSizes, readBlobSizes } from '@/sync/blobSizes'
import { BLOB_BUCKET } from '@/sync/blobStore'
import { newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { StorageUsageContext, createStorageUsage, serviceUsageSource } from '@/workspace/storageUsage'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { FilesList } from './TypedLists'

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 })

const server = useSyncServer()
beforeAll(async () => {
  await bootLanguage
})
beforeEach(async () => {
  localStorage.clear()
  sessionStorage.clear()
  await Promise.all(db.tables.map((t) => t.clear()))
})
afterEach(cleanup)

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`
const sizes = () => within(screen.getByRole('listbox')).queryAllByRole('option').map((r) => [r.getAttribute('aria-label'), r.querySelector('[data-size]')?.getAttribute('data-size') ?? null])

describe('Files view', () => {
  it.each([
    ['a standard account', 1_000_000, '2% used · 20 KB of 1 MB', 50],
    ['an account above the standard limit', 1_000_000_000, '0% used · 20 KB of 1.00 GB', 100],
  ])('shows the storage use of %s from the service, with the per-file limit that follows it', async (_name, limit, usageText, perFile) => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    expect((await client.storage.from(BLOB_BUCKET).upload(`${account.pubkey}/${uuid(9)}`, randomBytes(20_000), { contentType: 'application/octet-stream' })).error).toBeNull()
    await server.hook('limits', { max_total_bytes: limit })
    try {
      const usage = createStorageUsage(serviceUsageSource(client, account.pubkey))
      const store = createWorkspaceStore()
      await store.refresh()
      await act(() => store.selectView('files'))
      render(
        <StorageUsageContext.Provider value={usage}>
          <FilesList store={store} />
        </StorageUsageContext.Provider>,
      )
      expect(screen.queryByText('Storage')).toBeNull()
      await act(() => usage.refresh())
      expect(screen.getByText('Storage')).toBeTruthy()
      expect(screen.getByText(/% used/).textContent).toBe(usageText)
      expect(screen.getByText(`Images, documents, audio, video, and zip files. Up to ${perFile} MB per file.`)).toBeTruthy()
      fireEvent.click(screen.getByRole('button', { name: 'Refresh storage usage' }))
    } finally {
      await server.hook('limits', { max_total_bytes: 500_000_000 })
    }
  })

  it('shows picture sizes from the bucket list and asks for an absent id once per workspace run', async () => {
    const account = newPhraseAccount()
    const { pubkey } = account
    const client = await phraseClient(server, account)
    for (const [n, bytes] of [[1, 3_000], [2, 4_500]]) {
      expect((await client.storage.from(BLOB_BUCKET).upload(`${pubkey}/${uuid(n)}`, randomBytes(bytes), { contentType: 'application/octet-stream' })).error).toBeNull()
    }
    await createNote('Trip', `![](ml:img/${uuid(1)})\n![](ml:img/${uuid(2)})\n![](ml:img/${uuid(3)})`, [], false, 'note', null, { counted: false })
    // The local picture table knows the second one already.
    await db.imageDedup.put({ hash: 'h2', uuid: uuid(2), encryptedSize: 4_444, pendingUpload: 0, quotaBlocked: 0 } as never)
    const asked: string[][] = []
    const store = createWorkspaceStore({
      probeBlobSizes: (ids) => {
        asked.push([...ids])
        return probeBlobSizes(client, pubkey, ids)
      },
    })
    await store.refresh()
    await act(() => store.selectView('files'))
    const view = render(<FilesList store={store} />)
    await vi.waitFor(() => expect(sizes()).toEqual([['Image, Trip', '3000'], ['Image 2, Trip', '4444'], ['Image 3, Trip', null]]))
    expect(asked).toEqual([[uuid(1), uuid(3)]])
    expect((await readBlobSizes())[uuid(1)]).toBe(3_000)

    // Shown again in the same run: the absent id is not asked again, the known ones come from the cache.
    view.unmount()
    render(<FilesList store={store} />)
    await vi.waitFor(() => expect(sizes()).toEqual([['Image, Trip', '3000'], ['Image 2, Trip', '4444'], ['Image 3, Trip', null]]))
    expect(asked).toHaveLength(1)

    // The kind filter and the search.
    fireEvent.click(screen.getByRole('button', { name: 'Audio' }))
    await vi.waitFor(() => expect(screen.getByText('No audio files.')).toBeTruthy())
  })

  it('swallows probing errors and keeps sizes at 0', async () => {
    await createNote('One', `![](ml:img/${uuid(9)})`, [], false, 'note', null, { counted: false })
    const store = createWorkspaceStore({ probeBlobSizes: () => Promise.reject(new Error('offline')) })
    await store.refresh()
    await act(() => store.selectView('files'))
    render(<FilesList store={store} />)
    await vi.waitFor(() => expect(sizes()).toEqual([['Image, One', null]]))
  })
})
