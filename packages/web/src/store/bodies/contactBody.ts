// Contact bodies: the stored JSON of a contact, read tolerantly and written
// with members the reader did not know carried unchanged.
import { type MemberKind, isDamagedBody } from './vaultBody'

export interface LabelledValue {
  label: string
  value: string
}

export interface ContactAddress {
  label: string
  street: string
  city: string
  region: string
  postal: string
  country: string
}

export interface ContactExtra {
  name: string
  params: unknown
  value: unknown
}

export interface Contact {
  first: string
  last: string
  middle: string
  prefix: string
  suffix: string
  nickname: string
  phonetic: { first: string; middle: string; last: string }
  phones: LabelledValue[]
  emails: LabelledValue[]
  urls: LabelledValue[]
  profiles: LabelledValue[]
  dates: LabelledValue[]
  related: LabelledValue[]
  photo: string
  photoBytes: number
  org: string
  department: string
  jobTitle: string
  addresses: ContactAddress[]
  notes: string
  extras: ContactExtra[]
  uid: string
  /** Members this version does not know, written back first and unchanged. */
  carried: Record<string, unknown>
}

/** The body of a contact item in its parsed form (every member present). */
export type ContactBody = Contact

export const PHONE_LABELS = ['mobile', 'home', 'work', 'main', 'other'] as const
export const BIRTHDAY_KIND = 'birthday'

const TEXT_MEMBERS = ['first', 'last', 'middle', 'prefix', 'suffix', 'nickname', 'photo', 'org', 'department', 'jobTitle', 'notes', 'uid'] as const
const LIST_MEMBERS = ['phones', 'emails', 'urls', 'profiles', 'dates', 'related'] as const
const ADDRESS_PARTS = ['street', 'city', 'region', 'postal', 'country'] as const
const KNOWN = new Set<string>([...TEXT_MEMBERS, ...LIST_MEMBERS, 'phonetic', 'photoBytes', 'addresses', 'extras'])
const UNSAFE_NAMES = new Set(['__proto__', 'constructor', 'prototype'])

const CONTACT_SHAPE: Record<string, MemberKind> = {
  ...Object.fromEntries(TEXT_MEMBERS.map((m) => [m, 'string'])),
  ...Object.fromEntries(LIST_MEMBERS.map((m) => [m, 'objects'])),
  phonetic: 'object',
  photoBytes: 'number',
  addresses: 'objects',
  extras: 'objects',
}

/** A contact body the form would lose on save (see `isDamagedBody`). */
export const isDamagedContactBody = (body: string) => isDamagedBody(body, CONTACT_SHAPE)

export function emptyContact(): Contact {
  return {
    first: '',
    last: '',
    middle: '',
    prefix: '',
    suffix: '',
    nickname: '',
    phonetic: { first: '', middle: '', last: '' },
    phones: [],
    emails: [],
    urls: [],
    profiles: [],
    dates: [],
    related: [],
    photo: '',
    photoBytes: 0,
    org: '',
    department: '',
    jobTitle: '',
    addresses: [],
    notes: '',
    extras: [],
    uid: '',
    carried: {},
  }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)

function list(v: unknown): LabelledValue[] {
  if (!Array.isArray(v)) return []
  const out: LabelledValue[] = []
  for (const e of v) {
    if (!isObject(e) || typeof e.value !== 'string' || e.value === '') continue
    out.push({ label: text(e.label), value: e.value })
  }
  return out
}

/** Never fails: invalid JSON or a non-object reads as the empty contact. */
export function parseContactBody(body: string): Contact {
  const c = emptyContact()
  let parsed: unknown
  try {
    parsed = JSON.parse(body)
  } catch {
    return c
  }
  if (!isObject(parsed)) return c
  for (const k of TEXT_MEMBERS) c[k] = text(parsed[k])
  for (const k of LIST_MEMBERS) c[k] = list(parsed[k])
  const ph = isObject(parsed.phonetic) ? parsed.phonetic : {}
  c.phonetic = { first: text(ph.first), middle: text(ph.middle), last: text(ph.last) }
  const bytes = parsed.photoBytes
  c.photoBytes = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? Math.floor(bytes) : 0
  if (Array.isArray(parsed.addresses)) {
    for (const a of parsed.addresses) {
      if (!isObject(a)) continue
      const addr: ContactAddress = { label: text(a.label), street: '', city: '', region: '', postal: '', country: '' }
      for (const p of ADDRESS_PARTS) addr[p] = text(a[p])
      if (!isEmptyAddress(addr)) c.addresses.push(addr)
    }
  }
  if (Array.isArray(parsed.extras)) {
    for (const e of parsed.extras) {
      if (isObject(e) && typeof e.name === 'string' && e.name !== '') c.extras.push({ name: e.name, params: e.params, value: e.value })
    }
  }
  for (const [k, v] of Object.entries(parsed)) {
    if (!KNOWN.has(k) && !UNSAFE_NAMES.has(k)) c.carried[k] = v
  }
  return c
}

function trimmedList(entries: LabelledValue[]): LabelledValue[] {
  return entries.map((e) => ({ label: e.label, value: e.value.trim() })).filter((e) => e.value !== '')
}

export function serializeContactBody(c: Contact): string {
  const out: Record<string, unknown> = {}
  for (const [k, v] of Object.entries(c.carried ?? {})) if (!KNOWN.has(k) && !UNSAFE_NAMES.has(k)) out[k] = v
  const put = (k: string, v: string) => {
    const t = (v ?? '').trim()
    if (t) out[k] = t
  }
  put('first', c.first)
  put('last', c.last)
  for (const k of ['phones', 'emails'] as const) {
    const entries = trimmedList(c[k] ?? [])
    if (entries.length) out[k] = entries
  }
  const photo = (c.photo ?? '').trim()
  if (photo) {
    out.photo = photo
    if (c.photoBytes > 0) out.photoBytes = Math.floor(c.photoBytes)
  }
  for (const k of ['middle', 'prefix', 'suffix', 'nickname'] as const) put(k, c[k])
  const phonetic: Record<string, string> = {}
  for (const k of ['first', 'middle', 'last'] as const) {
    const t = (c.phonetic?.[k] ?? '').trim()
    if (t) phonetic[k] = t
  }
  if (Object.keys(phonetic).length) out.phonetic = phonetic
  for (const k of ['org', 'department', 'jobTitle'] as const) put(k, c[k])
  const addresses = (c.addresses ?? [])
    .map((a) => {
      const t: ContactAddress = { label: a.label, street: '', city: '', region: '', postal: '', country: '' }
      for (const p of ADDRESS_PARTS) t[p] = (a[p] ?? '').trim()
      return t
    })
    .filter((a) => !isEmptyAddress(a))
  if (addresses.length) out.addresses = addresses
  for (const k of ['urls', 'profiles', 'dates', 'related'] as const) {
    const entries = trimmedList(c[k] ?? [])
    if (entries.length) out[k] = entries
  }
  put('notes', c.notes)
  if (c.extras?.length) out.extras = c.extras
  put('uid', c.uid)
  return JSON.stringify(out)
}

// ---------------------------------------------------------------------------
// Names and display

export function contactFullName(c: Contact): string {
  return [c.prefix, c.first, c.middle, c.last, c.suffix]
    .map((p) => (p ?? '').trim())
    .filter(Boolean)
    .join(' ')
}

export function contactTitle(title: string, c: Contact): string {
  const own = (title ?? '').trim()
  if (own) return own
  return (
    contactFullName(c) ||
    c.nickname.trim() ||
    c.org.trim() ||
    c.emails[0]?.value ||
    c.phones[0]?.value ||
    c.profiles[0]?.value ||
    ''
  )
}

export function initialsOf(textIn: string): string {
  const t = (textIn ?? '').trim()
  if (!t) return ''
  if (t.includes('@')) return [...t][0].toUpperCase()
  const out: string[] = []
  for (const word of t.split(/\s+/)) {
    const m = /[\p{L}\p{N}]/u.exec(word)
    if (!m) continue
    out.push(m[0].toUpperCase())
    if (out.length === 2) break
  }
  return out.join('')
}

export function contactInitials(title: string, c: Contact): string {
  const first = c.first.trim()
  const last = c.last.trim()
  if (first || last) return initialsOf([first, last].filter(Boolean).join(' '))
  return initialsOf(contactTitle(title, c))
}

export function avatarHue(name: string): number {
  let h = 0
  for (const ch of (name ?? '').trim().toLowerCase()) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0
  return h % 8
}

export function contactSubtitle(c: Contact): string {
  return c.phones[0]?.value || c.org || c.emails[0]?.value || ''
}

function dialable(n: string): string {
  return (n ?? '').replace(/[^0-9+*#,;]/g, '')
}

export const telUri = (n: string) => `tel:${dialable(n)}`
export const smsUri = (n: string) => `sms:${dialable(n)}`

export function contactSearchText(c: Contact): string {
  const parts: string[] = [
    c.first,
    c.last,
    c.middle,
    c.nickname,
    c.phonetic.first,
    c.phonetic.last,
    c.org,
    c.department,
    c.jobTitle,
  ]
  for (const p of c.phones) parts.push(p.value, p.value.replace(/\D/g, ''))
  for (const k of ['emails', 'urls', 'profiles', 'related'] as const) for (const e of c[k]) parts.push(e.value)
  parts.push(c.notes)
  return parts.filter((p) => p && p.trim()).join(' ')
}

// ---------------------------------------------------------------------------
// Dates: "YYYY-MM-DD", "YYYYMMDD", "--MM-DD" or "--MMDD"; the year 1604 means unknown.

export interface ContactDate {
  year: number | null
  month: number
  day: number
}

const UNKNOWN_YEAR = 1604

export function parseContactDate(value: string): ContactDate | null {
  const v = (value ?? '').trim()
  let m = /^(\d{4})-?(\d{2})-?(\d{2})$/.exec(v)
  let year: number | null = null
  let month: number
  let day: number
  if (m) {
    year = Number(m[1])
    month = Number(m[2])
    day = Number(m[3])
    if (year === UNKNOWN_YEAR) year = null
  } else {
    m = /^--(\d{2})-?(\d{2})$/.exec(v)
    if (!m) return null
    month = Number(m[1])
    day = Number(m[2])
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return null
  return { year, month, day }
}

export function birthdayOf(c: Contact): { month: number; day: number } | null {
  for (const d of c.dates) {
    if (d.label !== BIRTHDAY_KIND || !d.value.trim()) continue
    const parsed = parseContactDate(d.value)
    if (parsed) return { month: parsed.month, day: parsed.day }
  }
  return null
}

export function contactDatesOf(c: Contact): { label: string; month: number; day: number }[] {
  const out: { label: string; month: number; day: number }[] = []
  for (const d of c.dates) {
    if (d.label === BIRTHDAY_KIND || !d.label) continue
    const parsed = parseContactDate(d.value)
    if (parsed) out.push({ label: d.label, month: parsed.month, day: parsed.day })
  }
  return out
}

export function formatContactDate(value: string, locale: string): string {
  const parsed = parseContactDate(value)
  if (!parsed) return value
  const date = new Date(Date.UTC(parsed.year ?? 2000, parsed.month - 1, parsed.day))
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', timeZone: 'UTC' }
  if (parsed.year !== null) options.year = 'numeric'
  return new Intl.DateTimeFormat(locale, options).format(date)
}

// ---------------------------------------------------------------------------
// Addresses

export function addressLines(a: ContactAddress): string[] {
  const lines = (a.street ?? '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean)
  const cityLine = [a.postal?.trim(), a.city?.trim()].filter(Boolean).join(' ')
  const region = a.region?.trim()
  const withRegion = region ? (cityLine ? `${cityLine}, ${region}` : region) : cityLine
  if (withRegion) lines.push(withRegion)
  if (a.country?.trim()) lines.push(a.country.trim())
  return lines
}

export function isEmptyAddress(a: ContactAddress): boolean {
  return ADDRESS_PARTS.every((p) => !(a[p] ?? '').trim())
}

// ---------------------------------------------------------------------------
// Photo size

/**
 * The stored size of the contact's photo, read from the member `photoBytes`
 * without parsing the JSON. Only a top-level member counts: the text
 * "photoBytes" inside a string value (a note mentioning it) is not a member.
 */
export function photoBytesOf(body: string): number {
  const s = body ?? ''
  let depth = 0
  for (let i = 0; i < s.length; i++) {
    const ch = s[i]
    if (ch === '"') {
      // Read the whole string, escapes included.
      let j = i + 1
      let value = ''
      while (j < s.length && s[j] !== '"') {
        if (s[j] === '\\') j++
        value += s[j] ?? ''
        j++
      }
      if (depth === 1 && value === 'photoBytes') {
        const m = /^\s*:\s*(\d+(?:\.\d+)?)/.exec(s.slice(j + 1))
        if (m) return Math.floor(Number(m[1]))
      }
      i = j
    } else if (ch === '{' || ch === '[') depth++
    else if (ch === '}' || ch === ']') depth--
  }
  return 0
}

export function withPhotoBytes(body: string, sizeOf: (photo: string) => number | null | undefined): string {
  const c = parseContactBody(body)
  if (!c.photo) return body
  const size = sizeOf(c.photo)
  if (!size || size <= 0) return body
  c.photoBytes = Math.floor(size)
  return serializeContactBody(c)
}

// ---------------------------------------------------------------------------
// Duplicate index for imports

export interface ContactIndex {
  uids: Set<string>
  names: Map<string, Set<string>>
  emails: Set<string>
}

export function newContactIndex(): ContactIndex {
  return { uids: new Set(), names: new Map(), emails: new Set() }
}

function normalName(name: string): string {
  return name
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .trim()
}

function phoneKeys(c: Contact): string[] {
  return c.phones.map((p) => p.value.replace(/\D/g, '')).filter((d) => d.length >= 4)
}

function emailKeys(c: Contact): string[] {
  return c.emails.map((e) => e.value.trim().toLowerCase()).filter(Boolean)
}

export function indexContact(index: ContactIndex, title: string, body: string): void {
  const c = parseContactBody(body)
  if (c.uid) index.uids.add(c.uid)
  const name = normalName(contactTitle(title, c))
  if (name) {
    const set = index.names.get(name) ?? new Set<string>()
    const phones = phoneKeys(c)
    if (phones.length) for (const p of phones) set.add(p)
    else set.add('')
    index.names.set(name, set)
  }
  for (const e of emailKeys(c)) index.emails.add(e)
}

export function isDuplicateContact(index: ContactIndex, title: string, body: string): boolean {
  const c = parseContactBody(body)
  if (c.uid && index.uids.has(c.uid)) return true
  const name = normalName(contactTitle(title, c))
  const known = name ? index.names.get(name) : undefined
  if (known) {
    const phones = phoneKeys(c)
    if (phones.length === 0 ? known.has('') : phones.some((p) => known.has(p))) return true
  }
  return emailKeys(c).some((e) => index.emails.has(e))
}
