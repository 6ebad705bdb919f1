// @vitest-environment jsdom
// The bookmark item: what leaving its address field writes, refuses or marks.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import i18n, { bootLanguage } from '@/i18n/i18n'
import type { NoteRecord } from '@/store/db'
import { bookmarksByUrl, serializeLinkBody } from '@/store/bodies/linkBody'
import { BookmarkItem, checkBookmarkAddress } from './BookmarkItem'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => cleanup())

const link = (id: string, body: string, over: Partial<NoteRecord> = {}): NoteRecord => ({
  id, title: '', body, tags: [], createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z',
  dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, type: 'link', folderId: null, ...over,
})

const mine = link('b1', serializeLinkBody('https://mine.example/', 'mn', true))
const other = link('b2', serializeLinkBody('https://other.example/page'))
const gone = link('b3', serializeLinkBody('https://trashed.example/'), { trashed: 1 })
const keys = bookmarksByUrl([mine, other, gone])

describe('leaving the address field', () => {
  it.each([
    ['an empty field', '  ', { kind: 'empty' }],
    ['not a web address', 'javascript:alert(1)', { kind: 'invalid' }],
    ['a word without a dot', 'hello', { kind: 'invalid' }],
    ['the stored address', 'https://mine.example/', { kind: 'same' }],
    ['the stored address as typed without scheme', 'mine.example', { kind: 'same' }],
    ['another bookmark\'s address', 'other.example/page', { kind: 'duplicate', of: 'b2' }],
    ['another bookmark\'s address with a different host case', 'https://OTHER.example/page', { kind: 'duplicate', of: 'b2' }],
    ['the address of a bookmark in the trash', 'trashed.example', { kind: 'write', body: serializeLinkBody('https://trashed.example/', 'mn', true) }],
    ['a new address keeps the keyword', 'new.example/x', { kind: 'write', body: serializeLinkBody('https://new.example/x', 'mn', true) }],
  ])('%s', (_name, text, expected) => {
    expect(checkBookmarkAddress(text, mine.body, keys, 'b1')).toEqual(expected)
  })

  it.each([
    ['not JSON', 'https://old.example/'],
    ['an address of another kind', '{"url":{"href":"https://old.example/"}}'],
    ['a list', '["https://old.example/"]'],
  ])('a stored body that is %s is never written over', (_name, body) => {
    expect(checkBookmarkAddress('new.example', body, keys, 'b1')).toEqual({ kind: 'damaged' })
  })

  it('a new address keeps members this version does not know', () => {
    const body = JSON.stringify({ url: 'https://mine.example/', note: 'from a newer device', tags: ['a'] })
    const check = checkBookmarkAddress('new.example', body, keys, 'b1')
    expect(check.kind).toBe('write')
    expect(JSON.parse((check as { body: string }).body)).toEqual({ url: 'https://new.example/', note: 'from a newer device', tags: ['a'] })
  })
})

function shown(item = mine, over: { inTrash?: boolean; readOnly?: boolean } = {}) {
  const onBodyChange = vi.fn(async () => true)
  const onPinProtectedChange = vi.fn(async () => {})
  const view = render(
    <BookmarkItem
      item={item}
      bookmarkKeys={keys}
      inTrash={over.inTrash ?? false}
      readOnly={over.readOnly ?? false}
      pinReady
      onBodyChange={onBodyChange}
      onPinProtectedChange={onPinProtectedChange}
    />,
  )
  return { onBodyChange, onPinProtectedChange, view }
}
const url = () => screen.getByTestId('bookmark-url') as HTMLInputElement

describe('the address field', () => {
  it('a duplicate is marked amber with the message and not written; typing clears the mark', () => {
    const { onBodyChange } = shown()
    fireEvent.change(url(), { target: { value: 'https://other.example/page' } })
    fireEvent.blur(url())
    expect(url().dataset.mark).toBe('duplicate')
    expect(screen.getByRole('alert').textContent).toBe('Another bookmark already has this URL, so the change was not saved.')
    expect(onBodyChange).not.toHaveBeenCalled()
    fireEvent.change(url(), { target: { value: 'https://other.example/pag' } })
    expect(url().dataset.mark).toBeUndefined()
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('an invalid address is marked red with the message; Enter writes a good one', async () => {
    const { onBodyChange } = shown()
    fireEvent.change(url(), { target: { value: 'ftp://x.example' } })
    fireEvent.keyDown(url(), { key: 'Enter' })
    expect(url().getAttribute('aria-invalid')).toBe('true')
    expect(screen.getByRole('alert').textContent).toContain('example.com')
    fireEvent.change(url(), { target: { value: 'fresh.example' } })
    fireEvent.keyDown(url(), { key: 'Enter' })
    await waitFor(() => expect(onBodyChange).toHaveBeenCalledWith(serializeLinkBody('https://fresh.example/', 'mn', true)))
  })

  it('a new stored address replaces what the field shows', () => {
    const { view } = shown()
    fireEvent.change(url(), { target: { value: 'typing' } })
    view.rerender(
      <BookmarkItem item={link('b1', serializeLinkBody('https://synced.example/'))} bookmarkKeys={keys} inTrash={false} readOnly={false} pinReady onBodyChange={vi.fn()} onPinProtectedChange={vi.fn()} />,
    )
    expect(url().value).toBe('https://synced.example/')
  })

  it.each([
    ['in the trash', { inTrash: true }, false],
    ['when locked', { readOnly: true }, true],
  ])('%s the field is read-only and nothing is written', (_name, over, pinShown) => {
    const { onBodyChange } = shown(mine, over)
    expect(url().readOnly).toBe(true)
    fireEvent.change(url(), { target: { value: 'elsewhere.example' } })
    fireEvent.blur(url())
    expect(onBodyChange).not.toHaveBeenCalled()
    expect(!!screen.queryByLabelText('Require PIN to view')).toBe(pinShown)
  })

  it('a write the device refuses keeps the typed address and says why', async () => {
    const { onBodyChange, onPinProtectedChange } = shown()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    onBodyChange.mockRejectedValueOnce(new Error('disk full'))
    fireEvent.change(url(), { target: { value: 'fresh.example' } })
    fireEvent.blur(url())
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('disk full'))
    expect(url().value).toBe('fresh.example')
    onPinProtectedChange.mockRejectedValueOnce(new Error('quota'))
    fireEvent.click(screen.getByLabelText('Require PIN to view'))
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('quota'))
  })

  it('Require PIN is written at once', () => {
    const { onPinProtectedChange } = shown()
    fireEvent.click(screen.getByLabelText('Require PIN to view'))
    expect(onPinProtectedChange).toHaveBeenCalledWith(true)
  })
})

describe('a stored body the field cannot read', () => {
  it('shows as stored, read-only, and leaving it writes nothing', async () => {
    const body = '{"url": "https://old.example/", "keyword": "ol'
    const { onBodyChange } = shown(link('b1', body))
    const box = screen.getByTestId('damaged-body')
    const text = box.querySelector('textarea')!
    expect(text.value).toBe(body)
    expect(text.readOnly).toBe(true)
    expect(box.querySelector('[role="alert"]')!.textContent).toBe(i18n.t('shell:itemBody.damaged'))
    expect(screen.queryByTestId('bookmark-url')).toBeNull()
    fireEvent.blur(text)
    await Promise.resolve()
    expect(onBodyChange).not.toHaveBeenCalled()
  })
})
