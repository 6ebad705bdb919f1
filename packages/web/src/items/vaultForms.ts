// The rules of the vault forms (logins, cards, SSH keys): what the fields keep as they are
// typed, how secrets are masked, the titles a field suggests, when a save is refused, and the
// body a save writes. The bodies' codecs are the store's.
import { EMPTY_BODIES } from '@/ui/notesViewUtils'
import { type CustomField, type LoginExtras, hasExtras, loginExtrasOf } from '@/store/bodies/loginExtras'
import {
  type CardBody, type LoginBody, type SshKeyBody, cardBrand, cardExpiryYear, parseCardBody, parseLoginBody, parseSshKeyBody,
  serializeCardBody, serializeLoginBody, serializeSshKeyBody,
} from '@/store/bodies/sshKeyBody'
import { mergeVaultBody, parseVaultJson, vaultBodyFiles } from '@/store/bodies/vaultBody'

export type VaultType = 'login' | 'card' | 'ssh-key'

export type VaultDraft =
  | { type: 'login'; body: LoginBody; extras: LoginExtras }
  | { type: 'card'; body: CardBody }
  | { type: 'ssh-key'; body: SshKeyBody }

// ——— Cards ———

/** Card numbers run to 19 digits; American Express (34, 37) to 15. */
export function cardNumberLimit(digits: string): number {
  return /^3[47]/.test(digits) ? 15 : 19
}

/** The card number as typed: digits only, cut to its network's length. */
export function cutCardNumber(text: string): string {
  const digits = (text ?? '').replace(/\D/g, '')
  return digits.slice(0, cardNumberLimit(digits))
}

/** The usual length of the number, for the "too short" hint. */
export const expectedCardLength = (digits: string) => (/^3[47]/.test(digits) ? 15 : 16)

/** The digit count and expected length while a number has 1 to 12 digits, else null. */
export function cardNumberTooShort(digits: string): { count: number; expected: number } | null {
  return digits.length >= 1 && digits.length <= 12 ? { count: digits.length, expected: expectedCardLength(digits) } : null
}

export function groupCardNumber(digits: string): string {
  return digits.replace(/(\d{4})(?=\d)/g, '$1 ')
}

/** The form's mask: whole hidden groups, the hidden rest of a group, then the last four. */
export function maskCardNumberInForm(digits: string): string {
  if (digits.length <= 4) return digits
  const hidden = digits.length - 4
  const rest = hidden % 4
  return '•••• '.repeat(Math.floor(hidden / 4)) + (rest ? `${'•'.repeat(rest)} ` : '') + digits.slice(-4)
}

/** The read view's mask: a hidden group per four hidden digits, then the last four. */
export function maskCardNumberInView(digits: string): string {
  if (digits.length <= 4) return digits
  return '•••• '.repeat(Math.floor((digits.length - 4) / 4)) + digits.slice(-4)
}

/** The title a card number suggests (brand and last four), or null below four digits. */
export function cardTitle(digits: string, t: (key: string, values: Record<string, string>) => string): string | null {
  if (digits.length < 4) return null
  const last4 = digits.slice(-4)
  const brand = cardBrand(digits)
  return brand ? t('common:cardForm.titleBrandEnding', { brand, last4 }) : t('common:cardForm.titleCardEnding', { last4 })
}

export const cleanCardholder = (text: string) => text.replace(/\d/g, '')
export const cleanCvv = (text: string) => text.replace(/\D/g, '').slice(0, 4)

/** A stored year as the select shows it: four digits as their last two. */
export function shownExpiryYear(stored: string): string {
  const t = stored.trim()
  return /^\d{4}$/.test(t) ? t.slice(2) : t
}

/** The year choices: this year and the 11 after it as two digits; a stored year outside them first. */
export function expiryYearOptions(now: Date, stored: string): string[] {
  const first = now.getFullYear()
  const years = Array.from({ length: 12 }, (_, i) => String((first + i) % 100).padStart(2, '0'))
  const shown = shownExpiryYear(stored)
  return shown && !years.includes(shown) ? [shown, ...years] : years
}

const EXPIRY_MONTHS = Array.from({ length: 12 }, (_, i) => String(i + 1).padStart(2, '0'))

/** The month choices 01 to 12; a stored month of another spelling ("4") first, so it still shows. */
export function expiryMonthOptions(stored: string): string[] {
  return stored && !EXPIRY_MONTHS.includes(stored) ? [stored, ...EXPIRY_MONTHS] : EXPIRY_MONTHS
}

/** Whether month and year are both set and lie before the current month. */
export function isCardExpired(month: string, year: string, now: Date): boolean {
  const m = Number(month)
  const y = cardExpiryYear(year)
  if (!month.trim() || y === null || !Number.isInteger(m) || m < 1 || m > 12) return false
  const thisYear = now.getFullYear()
  return y < thisYear || (y === thisYear && m < now.getMonth() + 1)
}

// ——— Logins ———

const hasScheme = (url: string) => /^https?:\/\//i.test(url.trim())

/** The address a website opens: "https://" put in front of one without http or https. */
export function websiteHref(url: string): string {
  const t = url.trim()
  return hasScheme(t) ? t : `https://${t}`
}

/** A website that does not look like one: no dot and no http or https scheme. */
export function needsUrlHint(url: string): boolean {
  const t = url.trim()
  return t !== '' && !t.includes('.') && !hasScheme(t)
}

/** The title a website suggests: its host without "www.", or the text without scheme, path and "www.". */
export function loginTitleFromUrl(url: string): string {
  const t = url.trim()
  if (!t) return ''
  try {
    const host = new URL(websiteHref(t)).hostname
    if (host) return host.replace(/^www\./i, '')
  } catch {
    // Not an address: cut by hand below.
  }
  return t.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/[/?#].*$/, '').replace(/^www\./i, '')
}

/** The host a website link shows. */
export function websiteHost(url: string): string {
  try {
    return new URL(websiteHref(url)).host || url.trim()
  } catch {
    return url.trim()
  }
}

/** The extras as saved: extra addresses trimmed, empty ones dropped. */
export function cleanLoginExtras(extras: LoginExtras): LoginExtras {
  return { extraUrls: extras.extraUrls.map((u) => u.trim()).filter(Boolean), fields: extras.fields.map((f) => ({ ...f })) }
}

export function sameExtras(a: LoginExtras, b: LoginExtras): boolean {
  return JSON.stringify(a) === JSON.stringify(b)
}

/** What "Copy URL, user and password" copies: those present, one a line. */
export function copyAllText(login: Pick<LoginBody, 'username' | 'password' | 'url'>): string {
  return [login.username, login.password, login.url.trim()].filter(Boolean).join('\n')
}

export const hasCopyAll = (login: Pick<LoginBody, 'username' | 'password' | 'url'>) => !!(login.username || login.password || login.url.trim())

// ——— Masks and halves ———

export const maskedDots = (value: string, max: number) => '•'.repeat(Math.min([...value].length, max))

/** A code split into two halves by a space, the first the longer. */
export function totpHalves(code: string): string {
  const cut = Math.ceil(code.length / 2)
  return `${code.slice(0, cut)} ${code.slice(cut)}`
}

/** A public key shortened to its first 20 and last 15 characters when longer than 40. */
export function shortPublicKey(key: string): string {
  return key.length > 40 ? `${key.slice(0, 20)}...${key.slice(-15)}` : key
}

export const shortPrivateKey = (key: string) => `${key.slice(0, 30)}...`

// ——— Drafts and saving ———

export function draftOf(type: VaultType, body: string, trackers?: Record<string, unknown>): VaultDraft {
  if (type === 'login') return { type, body: parseLoginBody(body), extras: loginExtrasOf(trackers) }
  if (type === 'card') return { type, body: parseCardBody(body) }
  return { type, body: parseSshKeyBody(body) }
}

/** The draft written over `previous`, whose other members (files, unknown ones) it keeps. */
export function serializeDraft(draft: VaultDraft, previous: string): string {
  if (draft.type === 'login') return serializeLoginBody(draft.body, previous)
  if (draft.type === 'card') return serializeCardBody(draft.body, previous)
  return serializeSshKeyBody(draft.body, previous)
}

const allBlank = (values: object) => Object.values(values).every((v) => typeof v !== 'string' || v.trim() === '')

/** A draft with nothing filled in (a login also without extras). */
export function isEmptyDraft(draft: VaultDraft): boolean {
  if (!allBlank(draft.body)) return false
  return draft.type !== 'login' || !hasExtras(cleanLoginExtras(draft.extras))
}

/** An item as it was made: the empty body of its type, no files, a login without extras. */
export function isNewVaultItem(item: { type?: string; body: string; trackers?: Record<string, unknown> }): boolean {
  const type = item.type as VaultType
  if (type !== 'login' && type !== 'card' && type !== 'ssh-key') return false
  if (vaultBodyFiles(parseVaultJson(item.body)).length) return false
  const draft = draftOf(type, item.body, item.trackers)
  return JSON.stringify(draft.body) === JSON.stringify(draftOf(type, EMPTY_BODIES[type]).body) && (type !== 'login' || !hasExtras(loginExtrasOf(item.trackers)))
}

const fieldNeedsName = (f: CustomField) => f.value.trim() !== '' && f.label.trim() === ''

/** The translation key of the message that refuses a save, or null when the draft may be saved. */
export function vaultSaveError(draft: VaultDraft): string | null {
  if (isEmptyDraft(draft)) return 'shell:vaultItem.fillOneField'
  if (draft.type === 'card' && !draft.body.expMonth.trim() !== !draft.body.expYear.trim()) return 'shell:vaultItem.expiryNeedsBoth'
  if (draft.type === 'login' && draft.extras.fields.some(fieldNeedsName)) return 'shell:vaultItem.fieldNeedsName'
  return null
}

/**
 * The body a save writes: the draft over the body at edit start, merged with the body stored
 * now, so a change made elsewhere meanwhile and the members the forms do not edit survive.
 */
export function vaultSaveBody(draft: VaultDraft, startBody: string, storedBody: string): string {
  return mergeVaultBody(startBody, serializeDraft(draft, startBody), storedBody)
}
