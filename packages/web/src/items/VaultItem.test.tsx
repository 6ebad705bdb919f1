// @vitest-environment jsdom
// Vault items in the editor pane over a store and the real repository: what opens in the form,
// what a save refuses and writes (merged over the body at edit start), and that secrets stay
// masked until revealed.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import i18n from '@/i18n/i18n'
import { EMPTY_BODIES } from '@/ui/notesViewUtils'
import { withVaultFiles } from '@/store/bodies/vaultBody'
import { createNote, getNote, listNotes, patchNote, setLocked } from '@/store/notesRepo'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { useSealedStore } from '@/test/sealedStore'
import { generateSshKeyPair } from '@/security/sshKeyFile'
import { createWorkspaceStore, type WorkspaceStore } from '@/workspace/workspaceStore'
import { NoteEditorPane } from './NoteEditorPane'

const pinWrites = vi.hoisted(() => ({ fail: false }))
vi.mock('@/store/notesRepo', async (real) => {
  const repo = await real<typeof import('@/store/notesRepo')>()
  return {
    ...repo,
    setPinProtected: async (...args: Parameters<typeof repo.setPinProtected>) => {
      if (pinWrites.fail) throw new Error('disk full')
      return repo.setPinProtected(...args)
    },
  }
})

useSealedStore()

afterEach(() => {
  pinWrites.fail = false
  cleanup()
  vi.restoreAllMocks()
  uninstallNativeDouble()
})

const FILE = { uuid: '0f0e0d0c-0b0a-4908-8706-050403020100', name: 'recovery-codes.pdf', size: 120, mime: 'application/pdf' }
const TOTP_SECRET = 'JBSWY3DPEHPK3PXP'

async function show(type: 'login' | 'card' | 'ssh-key', body: string, trackers?: Record<string, unknown>, title = '') {
  const note = await createNote(title, body, [], false, type, null, { counted: false })
  if (trackers) await patchNote(note.id, () => ({ trackers }))
  const store: WorkspaceStore = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} } })
  render(<NoteEditorPane store={store} />)
  await act(async () => {
    await store.refresh()
    await store.revealItem(note.id)
  })
  await screen.findByTestId('note-title')
  return { id: note.id, store }
}

const button = (name: string | RegExp) => screen.getByRole('button', { name })
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement
/** An element's markup with the random item ids taken out: a short secret may turn up inside one by chance. */
const markup = (el: Element) => el.innerHTML.replace(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi, '<id>')

describe('a new vault item', () => {
  it.each([
    ['login', 'login-form'],
    ['card', 'card-form'],
    ['ssh-key', 'ssh-key-form'],
  ] as const)('%s opens in its form without Cancel, and an empty save is refused', async (type, form) => {
    const { id } = await show(type, EMPTY_BODIES[type])
    expect(screen.getByTestId(form)).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull()
    const before = (await getNote(id))!.body
    fireEvent.click(button('Save'))
    expect((await screen.findByRole('alert')).textContent).toBe('Fill in at least one field before saving.')
    expect((await getNote(id))!.body).toBe(before)
  })
})

describe('the login form', () => {
  it('refuses a custom field with a value and no name, and writes nothing', async () => {
    const { id } = await show('login', EMPTY_BODIES.login)
    fireEvent.change(field('Username / Email'), { target: { value: 'me@example.com' } })
    fireEvent.click(button('Add field'))
    const row = screen.getByTestId('custom-field')
    fireEvent.change(within(row).getByPlaceholderText('Value'), { target: { value: 'blue' } })
    fireEvent.click(button('Save'))
    expect((await screen.findByRole('alert')).textContent).toBe('Give each custom field a name.')
    const stored = (await getNote(id))!
    expect(stored.body).toBe(EMPTY_BODIES.login)
    expect(stored.trackers?.login).toBeUndefined()

    // Named, the same save goes through with the extras in the trackers.
    fireEvent.change(within(row).getByPlaceholderText('Field name'), { target: { value: 'Colour' } })
    fireEvent.click(button('Save'))
    await screen.findByTestId('vault-view')
    const saved = (await getNote(id))!
    expect(JSON.parse(saved.body).username).toBe('me@example.com')
    expect(saved.trackers?.login).toMatchObject({ fields: [{ label: 'Colour', value: 'blue', type: 'text' }] })
  })

  it('masks the authenticator key like the password, each with its own reveal', async () => {
    await show('login', JSON.stringify({ url: '', username: 'me', password: 'hunter2', totp: TOTP_SECRET, notes: '' }))
    fireEvent.click(button('Edit'))
    const password = field('Password')
    const key = field('Authenticator key (2FA)')
    expect([password.type, key.type]).toEqual(['password', 'password'])
    expect([password.value, key.value]).toEqual(['hunter2', TOTP_SECRET])
    for (const secret of ['hunter2', TOTP_SECRET]) expect(screen.getByTestId('login-form').innerHTML).not.toContain(secret)
    fireEvent.click(button('Reveal Authenticator key (2FA)'))
    expect([password.type, key.type]).toEqual(['password', 'text'])
    fireEvent.click(button('Reveal Password'))
    expect(password.type).toBe('text')
    // A valid key shows its current code.
    expect(screen.getByTestId('totp-form-code').textContent).toMatch(/^\d{6} · expires in \d+s$/)
    fireEvent.change(key, { target: { value: 'not a key!' } })
    expect(screen.getByText(/doesn't look like a valid key/)).toBeTruthy()
  })

  it('shows the view with secrets masked, the code in halves, and reveals on request', async () => {
    await show('login', JSON.stringify({ url: 'www.example.com/login', username: 'me', password: 'hunter2', totp: TOTP_SECRET, notes: 'hi' }), {
      login: { extraUrls: [], fields: [{ id: 'a', label: 'PIN', value: '4321', type: 'hidden' }] },
    })
    const view = screen.getByTestId('vault-view')
    for (const secret of ['hunter2', TOTP_SECRET, '4321']) expect(markup(view)).not.toContain(secret)
    expect(view.textContent).toContain('•••••••')
    expect(screen.getByTestId('totp-code').textContent).toMatch(/^\d{3} \d{3}$/)
    expect(within(view).getByRole('link', { name: 'www.example.com' }).getAttribute('href')).toBe('https://www.example.com/login')
    fireEvent.click(button('Reveal Password'))
    expect(view.querySelector('[data-ml-colored-password]')?.textContent).toBe('hunter2')
    expect(markup(view)).not.toContain('4321')
    fireEvent.click(button('Reveal PIN'))
    expect(view.textContent).toContain('4321')
  })

  it('never links a hostile address', async () => {
    await show('login', JSON.stringify({ url: 'javascript:alert(1)', username: 'me' }), {
      login: { extraUrls: ['javascript:alert(2)', 'data:text/html,<b>x</b>', 'example.org/ok'], fields: [] },
    })
    const hrefs = [...screen.getByTestId('vault-view').querySelectorAll('a')].map((a) => a.getAttribute('href'))
    expect(hrefs).toEqual(['https://example.org/ok'])
  })

  it('suggests the title from the website on blur when the title is empty', async () => {
    const { id, store } = await show('login', EMPTY_BODIES.login)
    const url = field('Website / URL')
    fireEvent.change(url, { target: { value: 'https://www.shop.example/cart' } })
    fireEvent.blur(url)
    await act(() => store.slots.editor.flush())
    expect((await getNote(id))!.title).toBe('shop.example')
  })
})

describe('saving', () => {
  it('keeps files, unknown members and a change made elsewhere while the form was open', async () => {
    const start = withVaultFiles(JSON.stringify({ url: 'a.org', username: 'me', password: 'old', totp: '', notes: '', future: 7 }), [FILE])
    const { id } = await show('login', start)
    expect(screen.getByTestId('vault-view').textContent).toContain('recovery-codes.pdf')
    fireEvent.click(button('Edit'))
    fireEvent.change(field('Password'), { target: { value: 'new' } })
    // Another device changes the username meanwhile.
    await patchNote(id, (row) => ({ body: JSON.stringify({ ...JSON.parse(row.body), username: 'other' }) }))
    fireEvent.click(button('Save'))
    await screen.findByTestId('vault-view')
    const saved = JSON.parse((await getNote(id))!.body)
    expect(saved).toMatchObject({ url: 'a.org', username: 'other', password: 'new', future: 7 })
    expect(saved.files).toEqual(JSON.parse(start).files)
  })

  it('keeps the form and the draft when the save fails', async () => {
    const { store } = await show('card', JSON.stringify({ ...JSON.parse(EMPTY_BODIES.card), cardholderName: 'Ann' }))
    vi.spyOn(store.slots.edits, 'handleVaultSave').mockResolvedValue(false)
    fireEvent.click(button('Edit'))
    fireEvent.change(field('Cardholder Name'), { target: { value: 'Ann Lee' } })
    fireEvent.click(button('Save'))
    expect((await screen.findByRole('alert')).textContent).toBe('Could not save. Your changes are still here.')
    expect(field('Cardholder Name').value).toBe('Ann Lee')
  })

  it('runs once for two presses in a row', async () => {
    const { store } = await show('login', JSON.stringify({ username: 'me' }))
    const saves = vi.spyOn(store.slots.edits, 'handleVaultSave')
    fireEvent.click(button('Edit'))
    fireEvent.change(field('Password'), { target: { value: 'pw' } })
    const save = button('Save')
    fireEvent.click(save)
    fireEvent.click(save)
    await screen.findByTestId('vault-view')
    expect(saves).toHaveBeenCalledTimes(1)
  })

  it('is not offered for a read-only item, whose view has no Edit', async () => {
    const { id, store } = await show('login', JSON.stringify({ username: 'me' }))
    await setLocked(id, true)
    await act(() => store.refresh())
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull())
  })
})

describe('the card form', () => {
  it('keeps 19 digits (15 for Amex), masks when not focused, names the brand and titles the card', async () => {
    const { id, store } = await show('card', EMPTY_BODIES.card)
    const number = screen.getByTestId('card-number') as HTMLInputElement
    fireEvent.focus(number)
    fireEvent.change(number, { target: { value: '4111 1111 1111 1111 2345' } })
    expect(number.value).toBe('4111 1111 1111 1111 234')
    expect(screen.getByTestId('card-brand').textContent).toBe('Visa')
    fireEvent.blur(number)
    expect(number.value).toBe('•••• •••• •••• ••• 1234')
    await act(() => store.slots.editor.flush())
    expect((await getNote(id))!.title).toBe('Visa ending in 1234')
    fireEvent.focus(number)
    fireEvent.change(number, { target: { value: '3712 3456 7890 1234' } })
    expect(number.value).toBe('3712 3456 7890 123')
    fireEvent.change(number, { target: { value: '41' } })
    expect(screen.getByText(/Too short: 2 of 16 digits/)).toBeTruthy()
    const cvv = field('CVV')
    fireEvent.change(cvv, { target: { value: '12' } })
    fireEvent.change(cvv, { target: { value: '12a' } })
    expect(cvv.value).toBe('12')
    fireEvent.change(cvv, { target: { value: '12345' } })
    expect(cvv.value).toBe('1234')
  })

  it('refuses a month without a year, and hints at an expired card', async () => {
    await show('card', JSON.stringify({ ...JSON.parse(EMPTY_BODIES.card), cardNumber: '4111111111111111' }))
    fireEvent.click(button('Edit'))
    fireEvent.change(screen.getByLabelText('Expiry month'), { target: { value: '01' } })
    fireEvent.click(button('Save'))
    expect((await screen.findByRole('alert')).textContent).toBe('Expiry needs both month and year, or leave both empty.')
    const years = [...(screen.getByLabelText('Expiry year') as HTMLSelectElement).options].map((o) => o.value)
    expect(years).toHaveLength(13)
    const thisYear = String(new Date().getFullYear() % 100).padStart(2, '0')
    expect(years[1]).toBe(thisYear)
    if (new Date().getMonth() > 0) {
      fireEvent.change(screen.getByLabelText('Expiry year'), { target: { value: thisYear } })
      expect(screen.getByText('This card appears to be expired.')).toBeTruthy()
    }
  })
})

describe('the SSH key form', () => {
  it('generates a pair into the draft and titles the item with the label', async () => {
    const { id, store } = await show('ssh-key', EMPTY_BODIES['ssh-key'])
    fireEvent.change(field('Label'), { target: { value: 'build  server' } })
    fireEvent.click(button('Generate Ed25519 key pair'))
    await waitFor(() => expect((screen.getByTestId('ssh-public-key') as HTMLTextAreaElement).value).toMatch(/^ssh-ed25519 \S+ build server$/))
    // The private key stays behind its box until shown.
    expect(screen.getByTestId('ssh-private-hidden').textContent).toBe('Click to reveal private key')
    expect(document.body.innerHTML).not.toContain('OPENSSH PRIVATE KEY')
    await act(() => store.slots.editor.flush())
    expect((await getNote(id))!.title).toBe('build server')
    fireEvent.click(button('Save'))
    await screen.findByTestId('vault-view')
    const saved = JSON.parse((await getNote(id))!.body)
    expect(saved.privateKey).toMatch(/^-----BEGIN OPENSSH PRIVATE KEY-----\n[\s\S]+\n-----END OPENSSH PRIVATE KEY-----$/)
    expect(document.body.innerHTML).not.toContain(saved.privateKey.split('\n')[1])
  })

  it('says so where the platform cannot make Ed25519 keys, and the keys can be pasted', async () => {
    vi.spyOn(crypto.subtle, 'generateKey').mockRejectedValue(new DOMException('Unrecognized name', 'NotSupportedError'))
    await show('ssh-key', EMPTY_BODIES['ssh-key'])
    fireEvent.click(button('Generate Ed25519 key pair'))
    expect((await screen.findByRole('alert')).textContent).toBe('Ed25519 is not supported here. Paste your keys manually.')
    fireEvent.change(screen.getByTestId('ssh-public-key'), { target: { value: 'ssh-ed25519 AAAA me@host' } })
    expect((screen.getByTestId('ssh-public-key') as HTMLTextAreaElement).value).toBe('ssh-ed25519 AAAA me@host')
  })
})

describe('SSH key files on the desktop', () => {
  it('are saved owner-only with the desktop hint; a failed write shows the saver\'s message and logs no key', async () => {
    const double = installNativeDouble()
    const pair = (await generateSshKeyPair('ci'))!
    await show('ssh-key', JSON.stringify({ ...JSON.parse(EMPTY_BODIES['ssh-key']), ...pair, label: 'ci' }), undefined, 'ci')
    fireEvent.click(button('Edit'))
    expect(screen.getByText('The key file is saved readable by you alone (mode 0600), as ssh requires.')).toBeTruthy()
    double.dialogAnswers.push('/home/me/.ssh/id_ed25519')
    fireEvent.click(button('Download Private Key'))
    await waitFor(() => expect(double.callsOf('plugin:fs|write_file')).toHaveLength(1))
    expect(double.callsOf('plugin:fs|write_file')[0].args).toMatchObject({ path: '/home/me/.ssh/id_ed25519', options: { mode: 0o600 } })

    const logged = (['log', 'info', 'warn', 'error', 'debug'] as const).map((m) => vi.spyOn(console, m))
    double.dialogAnswers.push('/readonly/id_ed25519')
    double.handle('plugin:fs|write_file', () => {
      throw 'failed to open /readonly/id_ed25519: Permission denied (os error 13)'
    })
    await waitFor(() => expect(screen.getByRole('button', { name: 'Download Private Key' }).hasAttribute('disabled')).toBe(false))
    fireEvent.click(button('Download Private Key'))
    expect((await screen.findByRole('alert')).textContent).toContain('Permission denied')
    const secret = pair.privateKey.split('\n')[2]
    for (const spy of logged) for (const call of spy.mock.calls) expect(JSON.stringify(call)).not.toContain(secret)
  })
})

describe('a stored body the form cannot read', () => {
  it.each([
    ['login', 'https://bank.example user pw'],
    ['login', '{"url":"a.org","password":{"v":"pw"},"notes":"keep"}'],
    ['card', '[4111111111111111]'],
    ['ssh-key', '{"privateKey":["-----BEGIN OPENSSH PRIVATE KEY-----"]'],
  ] as const)('a %s body %s shows as stored, read-only, with no Edit or Save', async (type, body) => {
    const { id } = await show(type, body)
    const box = await screen.findByTestId('damaged-body')
    expect(box.querySelector('textarea')!.value).toBe(body)
    expect(box.querySelector('textarea')!.readOnly).toBe(true)
    expect(screen.queryByTestId('vault-form')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull()
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull()
    expect((await getNote(id))!.body).toBe(body)
  })

  it('a body that turned unreadable while the form was open is not written over', async () => {
    const { id, store } = await show('login', JSON.stringify({ username: 'me' }))
    const saves = vi.spyOn(store.slots.edits, 'handleVaultSave')
    fireEvent.click(button('Edit'))
    fireEvent.change(field('Password'), { target: { value: 'pw' } })
    await patchNote(id, () => ({ body: '{"username": "me", "password": ' }))
    fireEvent.click(button('Save'))
    expect((await screen.findByRole('alert')).textContent).toBe(i18n.t('shell:itemBody.damaged'))
    expect(saves).not.toHaveBeenCalled()
    expect((await getNote(id))!.body).toBe('{"username": "me", "password": ')
  })
})

describe('a PIN change that fails after the body was written', () => {
  it('says the body was saved, keeps the form, and a second save sets the PIN', async () => {
    const { id, store } = await show('login', JSON.stringify({ username: 'me' }))
    const settings = store.slots.settings.get()
    vi.spyOn(store.slots.settings, 'get').mockReturnValue({ ...settings, pinSalt: 'salt', pinHash: 'hash' })
    fireEvent.click(button('Edit'))
    fireEvent.change(field('Password'), { target: { value: 'pw' } })
    fireEvent.click(screen.getByLabelText('Require PIN to view'))
    pinWrites.fail = true
    fireEvent.click(button('Save'))
    expect((await screen.findByRole('alert')).textContent).toBe(i18n.t('shell:vaultItem.pinNotChanged'))
    const saved = (await getNote(id))!
    expect(JSON.parse(saved.body).password).toBe('pw')
    expect(saved.pinProtected).toBe(0)
    expect(field('Password').value).toBe('pw')
    pinWrites.fail = false
    fireEvent.click(button('Save'))
    await waitFor(async () => expect((await getNote(id))!.pinProtected).toBe(1))
    expect(JSON.parse((await getNote(id))!.body).password).toBe('pw')
  })
})

describe('taking the protection off in the form', () => {
  it.each([
    ['the PIN question cancelled: nothing is saved', false, 1, 'old-pw'],
    ['the PIN entered: saved without the protection', true, 0, 'new-pw'],
  ])('asks for the PIN first (%s)', async (_name, passed, protectedAfter, password) => {
    const { id, store } = await show('login', JSON.stringify({ username: 'me', password: 'old-pw' }))
    await act(async () => {
      await patchNote(id, () => ({ pinProtected: 1 }))
      await store.refresh()
    })
    const settings = store.slots.settings.get()
    vi.spyOn(store.slots.settings, 'get').mockReturnValue({ ...settings, pinSalt: 'salt', pinHash: 'hash' })
    const ask = vi.fn(async () => passed)
    store.slots.protection = { ...store.slots.protection, ask }
    fireEvent.click(button('Edit'))
    fireEvent.change(field('Password'), { target: { value: 'new-pw' } })
    const box = screen.getByLabelText('Require PIN to view') as HTMLInputElement
    expect(box.checked).toBe(true)
    fireEvent.click(box)
    fireEvent.click(button('Save'))
    await waitFor(() => expect(ask).toHaveBeenCalledWith('remove'))
    await waitFor(async () => expect(JSON.parse((await getNote(id))!.body).password).toBe(password))
    expect((await getNote(id))!.pinProtected).toBe(protectedAfter)
  })
})

describe('switching items while a form is open', () => {
  it('the next item opens on its own body, and no draft of the first is written into it', async () => {
    const { id: first, store } = await show('login', JSON.stringify({ username: 'first-user', password: 'first-pw' }))
    const second = await createNote('', JSON.stringify({ username: 'second-user', password: 'second-pw' }), [], false, 'login', null, { counted: false })
    fireEvent.click(button('Edit'))
    fireEvent.change(field('Password'), { target: { value: 'typed-for-first' } })
    await act(async () => {
      await store.refresh()
      await store.revealItem(second.id)
    })
    await waitFor(() => expect(screen.getByTestId('vault-view').textContent).toContain('second-user'))
    expect(document.body.innerHTML).not.toContain('typed-for-first')
    expect(JSON.parse((await getNote(second.id))!.body)).toEqual({ username: 'second-user', password: 'second-pw' })
    expect(JSON.parse((await getNote(first))!.body)).toEqual({ username: 'first-user', password: 'first-pw' })
  })
})

describe('secrets in the page', () => {
  it.each([
    ['login', { username: 'me', password: 'Sup3r-s3cret-pw', totp: 'JBSWY3DPEHPK3PXPJBSW' }, ['Sup3r-s3cret-pw', 'JBSWY3DPEHPK3PXPJBSW']],
    ['card', { cardholderName: 'Ann', cardNumber: '4111111111111111', cvv: '987' }, ['4111111111111111', '987']],
  ] as const)('an open %s form keeps its secrets out of attributes and markup', async (type, body, secrets) => {
    await show(type, JSON.stringify(body))
    fireEvent.click(button('Edit'))
    await screen.findByTestId('vault-form')
    // The secrets are in the form (as field values), just not in its markup.
    if (type === 'login') expect(field('Password').value).toBe(body.password)
    const html = markup(document.body)
    for (const secret of secrets) expect(html).not.toContain(secret)
  })
})
