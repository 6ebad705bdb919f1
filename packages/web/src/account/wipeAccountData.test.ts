// @vitest-environment jsdom
import 'fake-indexeddb/auto'
import { describe, expect, it } from 'vitest'
import { KEPT_KEY, keepDraft, STASH_KEY } from '@/editor/draftStash'
import { wipeAccountData } from './wipeAccountData'

describe('wipeAccountData', () => {
  it('removes the drafts the previous account kept, so another account never recovers them', async () => {
    keepDraft('0b5e7c2a-4d4e-4f55-9a43-1c2b3d4e5f60', 'typed by the previous account')
    localStorage.setItem(KEPT_KEY, JSON.stringify({ noteId: 'n', body: 'kept by the previous account', at: new Date().toISOString() }))
    expect(localStorage.getItem(STASH_KEY)).toContain('typed by the previous account')
    await wipeAccountData()
    expect([localStorage.getItem(STASH_KEY), localStorage.getItem(KEPT_KEY)]).toEqual([null, null])
  })
})
