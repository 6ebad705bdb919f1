// @vitest-environment jsdom
// The history dialog's states against the real sync service: no versions yet, a list that
// cannot be loaded, and a version whose body is empty.
import { bytesToBase64, encryptNote, randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { type NoteRecord, db } from '@/store/db'
import { type PhraseAccount, newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { NoteHistoryModal, trackerMarkdown } from './NoteHistoryModal'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

const server = useSyncServer()
let account: PhraseAccount
let client: SupabaseClient
const contentKey = randomBytes(32)

beforeAll(async () => {
  await bootLanguage
  account = newPhraseAccount()
  client = await phraseClient(server, account)
})
afterEach(async () => {
  cleanup()
  await server.hook('faults', { clear: true })
})

const at = new Date().toISOString()
async function item(body: string, type?: string): Promise<NoteRecord> {
  const n: NoteRecord = { id: crypto.randomUUID(), title: '', body, tags: [], createdAt: at, updatedAt: at, dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...(type ? { type } : {}) }
  const sealed = encryptNote(n, contentKey)
  expect((await client.from('notes').insert({ id: n.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(sealed.ciphertext), nonce: bytesToBase64(sealed.nonce) })).error).toBeNull()
  await db.notes.put(n)
  return n
}

const open = (n: NoteRecord) =>
  render(<NoteHistoryModal noteId={n.id} noteType={n.type} client={client} contentKey={contentKey} onClose={() => undefined} onRestore={async () => null} />)

describe('NoteHistoryModal', () => {
  it('says when there is no history yet, with nothing to restore', async () => {
    open(await item('Fresh'))
    expect(await screen.findByText('No history yet. Versions start piling up after the next edit. Come back later.')).toBeTruthy()
    expect(screen.getByText('Up to 50 versions per item. Oldest auto-pruned.')).toBeTruthy()
    expect((screen.getByRole('button', { name: 'Restore' }) as HTMLButtonElement).disabled).toBe(true)
  })

  it('says when the history cannot be loaded', async () => {
    const n = await item('Offline')
    await server.hook('faults', { path: '/rest/v1/note_versions', status: 500 })
    open(n)
    expect(await screen.findByText('Could not load the history. Check your connection and try again.')).toBeTruthy()
  })

  it('shows an untitled version with an empty body', async () => {
    const n = await item('Now there is text')
    const v = encryptNote({ ...n, body: '' }, contentKey)
    await client.from('note_versions').insert({ note_id: n.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(v.ciphertext), nonce: bytesToBase64(v.nonce) })
    open(n)
    expect((await screen.findAllByText('Untitled')).length).toBeGreaterThan(0)
    // The page is 1,024 px wide: the comparison is on at first.
    const toggle = screen.getByRole('checkbox', { name: 'Compare with current note' }) as HTMLInputElement
    expect(toggle.checked).toBe(true)
    fireEvent.click(toggle)
    expect(await screen.findByText('(empty)')).toBeTruthy()
  })
})

describe('NoteHistoryModal with a drawing', () => {
  it('shows a drawing version as a picture of its scene, without the comparison', async () => {
    const drawn = JSON.stringify({ type: 'excalidraw', version: 2, elements: [{ id: 'r', type: 'rectangle', x: 0, y: 0, width: 10, height: 10 }], appState: {}, files: {} })
    const n = await item(drawn, 'drawing')
    const v = encryptNote(n, contentKey)
    await client.from('note_versions').insert({ note_id: n.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(v.ciphertext), nonce: bytesToBase64(v.nonce) })
    open(n)
    const svg = await screen.findByRole('img', { name: 'Drawing of this version' })
    expect(svg.querySelectorAll('rect')).toHaveLength(1)
    expect(screen.queryByRole('checkbox', { name: 'Compare with current note' })).toBeNull()
  })
})

describe('trackerMarkdown', () => {
  const label = (k: string) => ({ mood: 'Mood', steps: 'Steps' })[k] ?? k
  it.each<[Record<string, unknown>, string]>([
    [{ mood: 4, steps: 8000 }, '**Check-in**\n\n- Mood: 4\n- Steps: 8000'],
    [{ emotions: ['calm', 'happy'] }, '**Check-in**\n\n- emotions: calm, happy'],
    [{ note: '*bold* [link](x) #tag' }, '**Check-in**\n\n- note: \\*bold\\* \\[link\\]\\(x\\) \\#tag'],
    [{ mood: null, steps: '' }, ''],
  ])('%j', (trackers, markdown) => {
    expect(trackerMarkdown(trackers, 'Check-in', label)).toBe(markdown)
  })
})
