import { generateTotpCode, parseTotpInput } from '@marrowleaf/crypto'
import { describe, expect, it } from 'vitest'
import i18next from '@/i18n/i18n'
import { EMPTY_BODIES } from '@/ui/notesViewUtils'
import { parseSshKeyBody } from '@/store/bodies/sshKeyBody'
import { withVaultFiles } from '@/store/bodies/vaultBody'
import {
  type VaultDraft, cardNumberTooShort, cardTitle, cleanCardholder, cleanCvv, cleanLoginExtras, copyAllText, cutCardNumber,
  draftOf, expiryMonthOptions, expiryYearOptions, groupCardNumber, isCardExpired, isNewVaultItem, loginTitleFromUrl, maskCardNumberInForm,
  maskCardNumberInView, maskedDots, needsUrlHint, shortPrivateKey, shortPublicKey, totpHalves, vaultSaveBody, vaultSaveError,
  websiteHref,
} from './vaultForms'

const t = (key: string, values: Record<string, string>) => i18next.t(key, values)

describe('card numbers', () => {
  it.each([
    ['4111 1111-1111 1111', '4111111111111111'],
    // Numbers run past 16 digits: a 17th to 19th digit is kept, a 20th dropped.
    ['41111111111111112', '41111111111111112'],
    ['4111111111111111234', '4111111111111111234'],
    ['41111111111111112345', '4111111111111111234'],
    // American Express stops at 15.
    ['3712 345678 90123', '371234567890123'],
    ['3712345678901234', '371234567890123'],
    ['3412345678901234', '341234567890123'],
    ['36123456789012345678', '3612345678901234567'],
    ['abc', ''],
  ])('%j is kept as %j', (typed, kept) => {
    expect(cutCardNumber(typed)).toBe(kept)
  })

  it.each([
    ['', '', '', ''],
    ['1234', '1234', '1234', '1234'],
    ['12345', '• 2345', '2345', '1234 5'],
    ['12345678', '•••• 5678', '•••• 5678', '1234 5678'],
    ['123456789', '•••• • 6789', '•••• 6789', '1234 5678 9'],
    ['4111111111111111', '•••• •••• •••• 1111', '•••• •••• •••• 1111', '4111 1111 1111 1111'],
    ['371234567890123', '•••• •••• ••• 0123', '•••• •••• 0123', '3712 3456 7890 123'],
    ['4111111111111111234', '•••• •••• •••• ••• 1234', '•••• •••• •••• 1234', '4111 1111 1111 1111 234'],
  ])('%j: form mask %j, view mask %j, groups %j', (digits, form, view, groups) => {
    expect(maskCardNumberInForm(digits)).toBe(form)
    expect(maskCardNumberInView(digits)).toBe(view)
    expect(groupCardNumber(digits)).toBe(groups)
  })

  it('masks hide exactly all but the last four digits in the form, for every length', () => {
    for (let n = 5; n <= 19; n++) {
      const digits = '9'.repeat(n - 4) + '1234'
      const mask = maskCardNumberInForm(digits)
      expect(mask.replace(/[^•]/g, '')).toHaveLength(n - 4)
      expect(mask.endsWith(' 1234')).toBe(true)
    }
  })

  it.each([
    ['', null],
    ['4', { count: 1, expected: 16 }],
    ['411111111111', { count: 12, expected: 16 }],
    ['4111111111111', null],
    ['37123', { count: 5, expected: 15 }],
  ])('%j too short: %o', (digits, hint) => {
    expect(cardNumberTooShort(digits)).toEqual(hint)
  })

  it.each([
    ['411', null],
    ['4111111111111111', 'Visa ending in 1111'],
    ['5500000000000004', 'Mastercard ending in 0004'],
    ['371234567890123', 'Amex ending in 0123'],
    ['9999', 'Card ending in 9999'],
  ])('%j suggests the title %j', (digits, title) => {
    expect(cardTitle(digits, t)).toBe(title)
  })

  it.each([
    ['Jane Doe 2nd', 'Jane Doe nd'],
    ['123', ''],
  ])('the cardholder %j keeps %j', (typed, kept) => {
    expect(cleanCardholder(typed)).toBe(kept)
  })

  it.each([
    ['12a3', '123'],
    ['12345', '1234'],
  ])('the CVV %j keeps %j', (typed, kept) => {
    expect(cleanCvv(typed)).toBe(kept)
  })
})

describe('card expiry', () => {
  const now = new Date(2026, 4, 15) // May 2026

  it.each([
    ['', ['26', '27', '28', '29', '30', '31', '32', '33', '34', '35', '36', '37']],
    ['30', ['26', '27', '28', '29', '30', '31', '32', '33', '34', '35', '36', '37']],
    ['2031', ['26', '27', '28', '29', '30', '31', '32', '33', '34', '35', '36', '37']],
    ['21', ['21', '26', '27', '28', '29', '30', '31', '32', '33', '34', '35', '36', '37']],
    ['2019', ['19', '26', '27', '28', '29', '30', '31', '32', '33', '34', '35', '36', '37']],
  ])('a stored year %j offers %o', (stored, years) => {
    expect(expiryYearOptions(now, stored)).toEqual(years)
  })

  it.each([
    ['', 12],
    ['07', 12],
    ['4', 13],
  ])('a stored month %j offers %i months, itself among them', (stored, count) => {
    const months = expiryMonthOptions(stored)
    expect(months).toHaveLength(count)
    expect(months.slice(-12)).toEqual(['01', '02', '03', '04', '05', '06', '07', '08', '09', '10', '11', '12'])
    if (stored) expect(months).toContain(stored)
  })

  it.each([
    ['4', '26', true],
    ['04', '26', true],
    ['05', '26', false],
    ['12', '25', true],
    ['01', '27', false],
    ['04', '2026', true],
    ['06', '2026', false],
    ['', '25', false],
    ['04', '', false],
  ])('%s/%s is expired in May 2026: %s', (month, year, expired) => {
    expect(isCardExpired(month, year, now)).toBe(expired)
  })
})

describe('logins', () => {
  it.each([
    ['https://www.example.com/login?x=1', 'example.com'],
    ['accounts.example.org', 'accounts.example.org'],
    ['WWW.Shop.example', 'shop.example'],
    ['http://[::1]:8080/', '[::1]'],
    ['https://exa mple.com/path', 'exa mple.com'],
    ['', ''],
  ])('the website %j suggests the title %j', (url, title) => {
    expect(loginTitleFromUrl(url)).toBe(title)
  })

  it.each([
    ['intranet', true],
    ['example.com', false],
    ['https://localhost', false],
    ['', false],
  ])('%j shows the address hint: %s', (url, hint) => {
    expect(needsUrlHint(url)).toBe(hint)
  })

  it.each([
    ['example.com', 'https://example.com'],
    ['http://example.com', 'http://example.com'],
    [' HTTPS://x.org ', 'HTTPS://x.org'],
  ])('%j opens %j', (url, href) => {
    expect(websiteHref(url)).toBe(href)
  })

  it.each([
    [{ username: 'me', password: 'pw', url: ' https://x.org ' }, 'me\npw\nhttps://x.org'],
    [{ username: '', password: 'pw', url: '' }, 'pw'],
    [{ username: 'me', password: '', url: 'x.org' }, 'me\nx.org'],
  ])('copy all of %o is %j', (login, text) => {
    expect(copyAllText(login)).toBe(text)
  })

  it('cleans the extra addresses and keeps the fields', () => {
    const field = { id: 'f1', label: 'PIN', value: '1234', type: 'hidden' as const }
    expect(cleanLoginExtras({ extraUrls: [' a.org ', '', '  ', 'b.org'], fields: [field] })).toEqual({ extraUrls: ['a.org', 'b.org'], fields: [field] })
  })
})

describe('masks and halves', () => {
  it.each([
    ['123456', '123 456'],
    ['1234567', '1234 567'],
    ['12345678', '1234 5678'],
  ])('the code %s shows as %j', (code, shown) => {
    expect(totpHalves(code)).toBe(shown)
  })

  it('splits the codes of every length the key may ask for', () => {
    for (const digits of [6, 7, 8]) {
      const params = parseTotpInput(`otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=${digits}`)!
      const code = generateTotpCode(params, 59_000)
      const [first, second] = totpHalves(code).split(' ')
      expect(first + second).toBe(code)
      expect(first.length - second.length).toBe(digits % 2)
    }
  })

  it.each([
    ['', 16, ''],
    ['abc', 16, '•••'],
    ['x'.repeat(40), 16, '•'.repeat(16)],
    ['pässwörd😀', 12, '•'.repeat(9)],
  ])('%j masked to at most %i dots', (value, max, dots) => {
    expect(maskedDots(value, max)).toBe(dots)
  })

  it.each([
    ['ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExampleKeyBytes me@host', 'ssh-ed25519 AAAAC3Nz...eyBytes me@host'],
    ['x'.repeat(40), 'x'.repeat(40)],
  ])('the public key %j shows as %j', (key, shown) => {
    expect(shortPublicKey(key)).toBe(shown)
  })

  it('shows the first 30 characters of a private key', () => {
    expect(shortPrivateKey('-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn')).toBe('-----BEGIN OPENSSH PRIVATE KEY...')
  })
})

describe('saving', () => {
  const login = (body: Partial<VaultDraft['body']>, fields: { label: string; value: string }[] = [], extraUrls: string[] = []): VaultDraft => ({
    type: 'login',
    body: { ...draftOf('login', '{}').body, ...body } as never,
    extras: { extraUrls, fields: fields.map((f, i) => ({ id: `f${i}`, type: 'text', ...f })) },
  })
  const card = (body: Record<string, string>): VaultDraft => ({ type: 'card', body: { ...draftOf('card', '{}').body, ...body } as never })

  it.each<[string, VaultDraft, string | null]>([
    ['an empty login', login({}), 'Fill in at least one field before saving.'],
    ['a login of spaces', login({ username: '  ' }), 'Fill in at least one field before saving.'],
    ['a login with only blank extra addresses', login({}, [], ['', ' ']), 'Fill in at least one field before saving.'],
    ['a login with only an extra address', login({}, [], ['x.org']), null],
    ['a login whose only custom field has a value and no name', login({}, [{ label: ' ', value: 'secret' }]), 'Give each custom field a name.'],
    ['a login with a named field', login({ username: 'me' }, [{ label: 'PIN', value: '1' }]), null],
    ['a login with a blank field', login({ username: 'me' }, [{ label: '', value: '' }]), null],
    ['an empty card', card({}), 'Fill in at least one field before saving.'],
    ['a card with a month and no year', card({ cardNumber: '4111', expMonth: '04' }), 'Expiry needs both month and year, or leave both empty.'],
    ['a card with a year and no month', card({ cardNumber: '4111', expYear: '27' }), 'Expiry needs both month and year, or leave both empty.'],
    ['a card with both', card({ cardNumber: '4111', expMonth: '04', expYear: '27' }), null],
    ['an empty key', { type: 'ssh-key', body: parseSshKeyBody('{}') }, 'Fill in at least one field before saving.'],
    ['a key with a label', { type: 'ssh-key', body: { ...parseSshKeyBody('{}'), label: 'srv' } }, null],
  ])('%s: %j', (_what, draft, message) => {
    const key = vaultSaveError(draft)
    expect(key === null ? null : i18next.t(key)).toBe(message)
  })

  it('keeps files, unknown members and a change made elsewhere meanwhile', () => {
    const files = [{ uuid: '0f0e0d0c-0b0a-4908-8706-050403020100', name: 'scan.pdf', size: 12, mime: 'application/pdf' }]
    const start = withVaultFiles(JSON.stringify({ url: 'a.org', username: 'me', password: 'old', notes: '', extra: { kept: 1 } }), files)
    const draft = draftOf('login', start)
    if (draft.type !== 'login') throw new Error('a login')
    draft.body.password = 'new'
    // Another device changed the notes after editing began.
    const stored = JSON.stringify({ ...JSON.parse(start), notes: 'from the phone' })
    const saved = JSON.parse(vaultSaveBody(draft, start, stored))
    expect(saved).toMatchObject({ url: 'a.org', username: 'me', password: 'new', notes: 'from the phone', extra: { kept: 1 } })
    expect(saved.files).toEqual(JSON.parse(start).files)
  })

  it('writes the draft when nothing changed meanwhile', () => {
    const start = JSON.stringify({ label: 'k', publicKey: '', privateKey: '', passphrase: '', notes: '', photo: 'ml:img/x' })
    const draft = draftOf('ssh-key', start)
    if (draft.type !== 'ssh-key') throw new Error('a key')
    draft.body.notes = 'n'
    expect(JSON.parse(vaultSaveBody(draft, start, start))).toEqual({ ...JSON.parse(start), notes: 'n', label: 'k' })
  })

  it.each([
    ['a new login', 'login', EMPTY_BODIES.login, undefined, true],
    ['a new card', 'card', EMPTY_BODIES.card, undefined, true],
    ['a new key', 'ssh-key', EMPTY_BODIES['ssh-key'], undefined, true],
    ['a login of an empty object', 'login', '{}', undefined, true],
    ['a login with a username', 'login', JSON.stringify({ username: 'me' }), undefined, false],
    ['a login with extras', 'login', EMPTY_BODIES.login, { login: { extraUrls: ['x.org'], fields: [] } }, false],
    ['a card with a file', 'card', withVaultFiles(EMPTY_BODIES.card, [{ uuid: '0f0e0d0c-0b0a-4908-8706-050403020100', name: 'a', size: 1, mime: 'text/plain' }]), undefined, false],
  ])('%s opens in its form: %s', (_what, type, body, trackers, isNew) => {
    expect(isNewVaultItem({ type, body, trackers })).toBe(isNew)
  })
})
