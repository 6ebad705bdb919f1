// @vitest-environment jsdom
// The contact item: which side it opens on, what Save writes and refuses, the label menus with
// their custom label, and the read-only states.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import i18n, { bootLanguage } from '@/i18n/i18n'
import type { NoteRecord } from '@/store/db'
import { setImageUploadContext } from '@/media/EncryptedImage'
import { pngChunk } from '@/media/imageMetadata'
import { setPictureSettings } from '@/store/imageProcessing'
import { ContactItem, extraText, profileAddress, webAddress } from './ContactItem'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => cleanup())

const record = (body: object, over: Partial<NoteRecord> = {}): NoteRecord => ({
  id: 'c1', title: '', body: JSON.stringify(body), tags: [], createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z',
  dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, type: 'contact', folderId: null, ...over,
})

function shown(item: NoteRecord, over: { inTrash?: boolean; readOnly?: boolean; stored?: string; storedTitle?: string } = {}) {
  const writes = {
    onDraftName: vi.fn(),
    onTitleChange: vi.fn(async (_title: string) => {}),
    onBodyChange: vi.fn(async (_body: string) => true),
    onPinProtectedChange: vi.fn(async () => {}),
  }
  const view = render(
    <ContactItem
      item={item}
      inTrash={over.inTrash ?? false}
      readOnly={over.readOnly ?? false}
      pinReady
      stored={async () => ({ body: over.stored ?? item.body, title: over.storedTitle ?? item.title })}
      {...writes}
    />,
  )
  return { ...writes, view }
}

const form = () => screen.getByTestId('contact-form')
const field = (member: string) => form().querySelector(`[data-field="${member}"]`) as HTMLInputElement
const rows = (list: string) => [...form().querySelectorAll(`[data-row="${list}"] input:not([data-testid])`)] as HTMLInputElement[]
const save = () => fireEvent.click(screen.getByRole('button', { name: 'Save' }))

describe('opening', () => {
  it('an empty contact opens in the form without Cancel; any other in the view', () => {
    shown(record({}))
    expect(form()).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull()
    cleanup()
    shown(record({ first: 'Ada', phones: [{ label: 'work', value: '+41 1' }] }))
    const view = screen.getByTestId('contact-view')
    expect(view.textContent).toContain('Ada')
    expect(view.querySelector('a[href="tel:+411"]')).toBeTruthy()
    expect(view.querySelector('a[href="sms:+411"]')).toBeTruthy()
    expect(view.textContent).toContain('Work')
  })

  it('the view shows a group only when it has entries', () => {
    shown(record({ first: 'Ada', emails: [{ label: 'home', value: 'a@b.c' }] }))
    const groups = () => [...screen.getByTestId('contact-view').querySelectorAll('section h3')].map((h) => h.textContent)
    expect(groups()).toEqual(['Email'])
    cleanup()
    shown(record({ first: 'Ada', nickname: 'Countess', department: 'Maths', phones: [{ label: 'x', value: '1' }], notes: 'n' }))
    expect(groups()).toEqual(['Phone', 'Name', 'Note'])
    expect(screen.getByTestId('contact-view').textContent).toContain('Countess')
  })

  it('the view shows fields the form cannot edit under "Also in this file"', () => {
    shown(record({ first: 'Ada', extras: [{ name: 'X-SHOE', params: {}, value: '42' }] }))
    const extras = screen.getByTestId('contact-extras')
    expect(extras.textContent).toContain('Also in this file')
    expect(extras.textContent).toContain('X-SHOE')
    expect(extras.textContent).toContain('42')
  })
})

describe('saving', () => {
  it('a contact with nothing in it is refused with the message and nothing is written; typing clears it', async () => {
    const { onBodyChange } = shown(record({}))
    save()
    await screen.findByText('Add a name, a number or an email.')
    expect(onBodyChange).not.toHaveBeenCalled()
    fireEvent.change(field('first'), { target: { value: 'A' } })
    expect(screen.queryByText('Add a name, a number or an email.')).toBeNull()
  })

  it('writes the merged body and the derived title, reports the draft name, and returns to the view', async () => {
    const photo = { photo: 'ml:img/p', photoBytes: 7 }
    const { onBodyChange, onTitleChange, onDraftName } = shown(record({}), { stored: JSON.stringify(photo) })
    fireEvent.change(field('first'), { target: { value: 'Ada' } })
    expect(onDraftName).toHaveBeenLastCalledWith('Ada')
    fireEvent.change(rows('phones')[0], { target: { value: '555' } })
    // A new empty row follows the typed one.
    expect(rows('phones').map((r) => r.value)).toEqual(['555', ''])
    save()
    await screen.findByTestId('contact-view')
    expect(JSON.parse(onBodyChange.mock.calls[0][0])).toEqual({ first: 'Ada', phones: [{ label: 'mobile', value: '555' }], ...photo })
    expect(onTitleChange).toHaveBeenCalledWith('Ada')
    // Said by an effect of the view's commit, which a busy page runs in a later task.
    await waitFor(() => expect(onDraftName).toHaveBeenLastCalledWith(null))
  })

  it('Cancel drops the draft', async () => {
    const { onBodyChange } = shown(record({ first: 'Ada' }))
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
    fireEvent.change(field('first'), { target: { value: 'Eve' } })
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(screen.getByTestId('contact-view').textContent).toContain('Ada')
    expect(onBodyChange).not.toHaveBeenCalled()
  })

  it('a failed write keeps the form and the draft, with a message', async () => {
    const { onBodyChange } = shown(record({}))
    onBodyChange.mockRejectedValueOnce(new Error('disk full'))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fireEvent.change(field('first'), { target: { value: 'Ada' } })
    save()
    await screen.findByText(/disk full/)
    expect(field('first').value).toBe('Ada')
  })

  it('a changed PIN protection is written with Save, not before', async () => {
    const { onPinProtectedChange } = shown(record({ first: 'Ada' }))
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
    fireEvent.click(screen.getByLabelText('Require PIN to view'))
    expect(onPinProtectedChange).not.toHaveBeenCalled()
    save()
    await waitFor(() => expect(onPinProtectedChange).toHaveBeenCalledWith(true))
  })
})

describe('saving, attacked', () => {
  it('the title is judged as stored now: one typed in another window meanwhile is kept', async () => {
    const { onBodyChange, onTitleChange } = shown(record({}), { storedTitle: 'Boss' })
    fireEvent.change(field('first'), { target: { value: 'Ada' } })
    save()
    await screen.findByTestId('contact-view')
    expect(onBodyChange).toHaveBeenCalled()
    expect(onTitleChange).not.toHaveBeenCalled()
  })

  it('two quick clicks on Save write once', async () => {
    const { onBodyChange } = shown(record({}))
    let release = () => {}
    onBodyChange.mockImplementationOnce(() => new Promise<boolean>((r) => (release = () => r(true))))
    fireEvent.change(field('first'), { target: { value: 'Ada' } })
    save()
    save()
    await waitFor(() => expect(onBodyChange).toHaveBeenCalledTimes(1))
    release()
    await screen.findByTestId('contact-view')
    expect(onBodyChange).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a protected contact', { pinProtected: 1 as const }, false],
    ['a contact protected by this save', {}, true],
  ])('%s does not get its name as title (titles show while locked away)', async (_name, over, tick) => {
    const { onBodyChange, onTitleChange } = shown(record({}, over))
    fireEvent.change(field('first'), { target: { value: 'Ada' } })
    if (tick) fireEvent.click(screen.getByLabelText('Require PIN to view'))
    save()
    await screen.findByTestId('contact-view')
    expect(onBodyChange).toHaveBeenCalled()
    expect(onTitleChange).not.toHaveBeenCalled()
  })

  it('kept fields of any shape show as text without failing', () => {
    const deepText = `${'['.repeat(5000)}"bottom"${']'.repeat(5000)}`
    expect(extraText(['a', ['b', 3], { x: 1 }, null, true])).toBe('a; b; 3; true')
    expect(extraText(JSON.parse(deepText))).toBe('')
    const body = `{"first":"Ada","extras":[{"name":"X-DEEP","params":{},"value":${deepText}},{"name":"__proto__","value":{"a":1}}]}`
    shown({ ...record({}), body })
    expect(screen.getByTestId('contact-extras').textContent).toContain('X-DEEP')
  })

  it('labels are shown as stored when they are not ones the menus know', () => {
    shown(record({ first: 'Ada', phones: [{ label: '__proto__', value: '1' }, { label: 'labels.home', value: '2' }] }))
    const text = screen.getByTestId('contact-view').textContent
    expect(text).toContain('__proto__')
    expect(text).toContain('labels.home')
  })
})

describe('labels', () => {
  it('the menu sets a label; "Custom label…" turns it into a field that Enter keeps and Escape drops', async () => {
    const { onBodyChange } = shown(record({}))
    const label = () => form().querySelector('[data-row="phones"] [data-testid="contact-label"]') as HTMLButtonElement
    expect(label().textContent).toBe('Mobile')
    fireEvent.click(label())
    fireEvent.click(await screen.findByRole('menuitemcheckbox', { name: /Work/ }))
    expect(label().textContent).toBe('Work')
    fireEvent.click(label())
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Custom label…' }))
    const custom = await screen.findByTestId('contact-label-field')
    fireEvent.change(custom, { target: { value: 'Boat' } })
    fireEvent.keyDown(custom, { key: 'Escape' })
    expect(label().textContent).toBe('Work')
    fireEvent.click(label())
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Custom label…' }))
    fireEvent.change(await screen.findByTestId('contact-label-field'), { target: { value: 'Boat' } })
    fireEvent.keyDown(screen.getByTestId('contact-label-field'), { key: 'Enter' })
    expect(label().textContent).toBe('Boat')
    fireEvent.change(rows('phones')[0], { target: { value: '1' } })
    save()
    await waitFor(() => expect(onBodyChange).toHaveBeenCalled())
    expect(JSON.parse(onBodyChange.mock.calls[0][0]).phones).toEqual([{ label: 'Boat', value: '1' }])
  })

  it('a blank row cannot be removed', () => {
    shown(record({}))
    const remove = () => [...form().querySelectorAll('[data-row="phones"] button[aria-label="Remove"]')] as HTMLButtonElement[]
    expect(remove().map((b) => b.disabled)).toEqual([true])
    fireEvent.change(rows('phones')[0], { target: { value: '1' } })
    expect(remove().map((b) => b.disabled)).toEqual([false, true])
  })
})

describe('read-only', () => {
  it.each([
    ['in the trash', { inTrash: true }],
    ['when locked', { readOnly: true }],
  ])('%s the view has no Edit and an empty contact\'s form takes no input', (_name, over) => {
    shown(record({ first: 'Ada' }), over)
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull()
    cleanup()
    shown(record({}), over)
    expect(field('first').readOnly).toBe(true)
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull()
    expect(screen.queryByTestId('contact-add-field')).toBeNull()
  })
})

describe('addresses the view opens', () => {
  it.each([
    ['example.org', 'https://example.org', null],
    ['www.example.org', 'https://www.example.org', 'https://www.example.org'],
    ['http://example.org/a', 'http://example.org/a', 'http://example.org/a'],
    ['@ada', 'https://@ada', null],
  ])('%s', (value, web, profile) => {
    expect(webAddress(value)).toBe(web)
    expect(profileAddress(value)).toBe(profile)
  })
})

it('the add-field menu adds a section and offers only what is not shown', async () => {
  shown(record({}))
  const open = async () => {
    await act(async () => fireEvent.click(screen.getByTestId('contact-add-field')))
    return screen.getAllByRole('menuitem').map((m) => m.textContent)
  }
  expect(await open()).toContain('Nickname')
  fireEvent.click(screen.getByRole('menuitem', { name: 'Nickname' }))
  expect(field('nickname')).toBeTruthy()
  expect(await open()).not.toContain('Nickname')
  fireEvent.click(screen.getByRole('menuitem', { name: 'Birthday' }))
  const dates = rows('dates')
  expect(dates).toHaveLength(1)
  expect(dates[0].placeholder).toBe('YYYY-MM-DD, or --MM-DD without a year')
})

describe('a stored body the form cannot read', () => {
  const raw = (body: string) => ({ ...record({}), body })
  it.each([
    ['not JSON', '{"first": "Ada", "phones": [{"value": "+41 1"'],
    ['a vCard pasted as text', 'BEGIN:VCARD\nFN:Ada Lovelace\nEND:VCARD'],
    ['a list', '[{"first":"Ada"}]'],
    ['a name of another kind', '{"first":{"given":"Ada"},"notes":"keep me"}'],
    ['phones as text', '{"first":"Ada","phones":"+41 1"}'],
  ])('%s shows as stored, read-only, and nothing writes over it', async (_name, body) => {
    const { onBodyChange, onTitleChange, onPinProtectedChange } = shown(raw(body))
    const box = screen.getByTestId('damaged-body')
    expect(within(box).getByRole('alert').textContent).toBe(i18n.t('shell:itemBody.damaged'))
    const text = within(box).getByRole('textbox') as HTMLTextAreaElement
    expect(text.value).toBe(body)
    expect(text.readOnly).toBe(true)
    expect(screen.queryByTestId('contact-form')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull()
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull()
    fireEvent.change(text, { target: { value: '{}' } })
    fireEvent.blur(text)
    await act(async () => {})
    expect(onBodyChange).not.toHaveBeenCalled()
    expect(onTitleChange).not.toHaveBeenCalled()
    expect(onPinProtectedChange).not.toHaveBeenCalled()
  })

  it('a body that turned unreadable while the form was open is not written over', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { onBodyChange } = shown(record({ first: 'Ada' }), { stored: 'not json at all' })
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
    fireEvent.change(field('first'), { target: { value: 'Ada L' } })
    save()
    expect((await screen.findByText(i18n.t('shell:itemBody.damaged'))).textContent).toBeTruthy()
    expect(onBodyChange).not.toHaveBeenCalled()
    expect(field('first').value).toBe('Ada L')
  })

  it('a PIN change that fails after the body was written says the body was saved', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { onBodyChange, onPinProtectedChange } = shown(record({ first: 'Ada' }))
    onPinProtectedChange.mockRejectedValueOnce(new Error('disk full'))
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
    fireEvent.change(field('first'), { target: { value: 'Ada L' } })
    fireEvent.click(screen.getByLabelText('Require PIN to view'))
    save()
    await screen.findByText(i18n.t('shell:vaultItem.pinNotChanged'))
    expect(onBodyChange).toHaveBeenCalledTimes(1)
    expect(JSON.parse(onBodyChange.mock.calls[0][0]).first).toBe('Ada L')
    expect(screen.queryByText(/Could not save|not saved/i)).toBeNull()
    // Saving again tries the PIN box again.
    save()
    await waitFor(() => expect(onPinProtectedChange).toHaveBeenCalledTimes(2))
    await waitFor(() => expect(screen.queryByTestId('contact-form')).toBeNull())
  })
})

describe('the photo', () => {
  const PHOTO_ID = '01890000-0000-8000-8000-0000000000aa'
  async function withPictureStore(run: (uploaded: Uint8Array[], onError: ReturnType<typeof vi.fn>) => Promise<void>, upload: (b: Uint8Array) => Promise<string> = async () => PHOTO_ID) {
    const uploaded: Uint8Array[] = []
    const onError = vi.fn()
    setImageUploadContext({
      getQuota: async () => null,
      imageStore: { uploadImage: async (b) => (uploaded.push(b), upload(b)), getImage: async () => null },
      onQuotaExceeded: () => {},
      onError,
      onNotice: () => {},
    })
    // Pictures kept as they are: this page has no canvas to draw them again.
    setPictureSettings({ spaceSaver: false, stripMetadata: true, contactCeiling: false })
    try {
      await run(uploaded, onError)
    } finally {
      setImageUploadContext(null)
      setPictureSettings({ spaceSaver: true, stripMetadata: true, contactCeiling: true })
    }
  }

  /** Chooses a file in the chooser the button opened. */
  function choose(file: File): void {
    const input = document.body.querySelector<HTMLInputElement>('input[type=file]')!
    Object.defineProperty(input, 'files', { value: [file] })
    fireEvent.change(input)
  }

  const png = () => {
    const parts = [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', new Uint8Array([0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0])), pngChunk('IDAT', new Uint8Array([1])), pngChunk('IEND', new Uint8Array())]
    const bytes = new Uint8Array(parts.reduce((n, q) => n + q.length, 0))
    parts.reduce((at, q) => (bytes.set(q, at), at + q.length), 0)
    const file = new File([bytes as BlobPart], 'me.png', { type: 'image/png' })
    // This page's File has no arrayBuffer(); a browser's has.
    Object.defineProperty(file, 'arrayBuffer', { value: async () => bytes.buffer.slice(0) })
    return file
  }

  it('a chosen picture is stored and becomes the photo with its stored size', async () => {
    await withPictureStore(async (uploaded) => {
      const w = shown(record({ first: 'Ada' }))
      fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
      fireEvent.click(screen.getByRole('button', { name: 'Add photo' }))
      choose(png())
      await screen.findByRole('button', { name: 'Remove photo' })
      expect(uploaded).toHaveLength(1)
      save()
      await waitFor(() => expect(w.onBodyChange).toHaveBeenCalled())
      const body = JSON.parse(w.onBodyChange.mock.calls[0][0])
      expect(body).toMatchObject({ first: 'Ada', photo: `ml:img/${PHOTO_ID}`, photoBytes: uploaded[0].length + 40 })
    })
  })

  it('a picture that cannot be stored leaves the photo as it was', async () => {
    await withPictureStore(async (_uploaded, onError) => {
      shown(record({ first: 'Ada' }))
      fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
      fireEvent.click(screen.getByRole('button', { name: 'Add photo' }))
      choose(png())
      await waitFor(() => expect(String(onError.mock.calls)).toMatch(/offline/))
      expect(screen.getByRole('button', { name: 'Add photo' })).toBeTruthy()
      expect(screen.queryByRole('button', { name: 'Remove photo' })).toBeNull()
    }, async () => Promise.reject(new Error('offline')))
  })
})
