// The contact form's working copy: the stored contact with one empty row at the end of each
// list it shows, the field limits, the label menus, and what a save writes.
import {
  type Contact,
  type ContactAddress,
  type LabelledValue,
  PHONE_LABELS,
  contactTitle,
  isDamagedContactBody,
  isEmptyAddress,
  parseContactBody,
  serializeContactBody,
} from '@/store/bodies/contactBody'
import { mergeVaultBody } from '@/store/bodies/vaultBody'
import { cutTitle } from '@/sync/editSync'

export type ContactList = 'phones' | 'emails' | 'urls' | 'profiles' | 'dates' | 'related'
export type DraftList = ContactList | 'addresses'

export const CONTACT_LISTS: readonly ContactList[] = ['phones', 'emails', 'urls', 'profiles', 'dates', 'related']

export const LABEL_MENUS: Readonly<Record<DraftList, readonly string[]>> = {
  phones: PHONE_LABELS,
  emails: ['home', 'work', 'other'],
  urls: ['homepage', 'work', 'blog', 'profile', 'other'],
  profiles: ['skype', 'whatsapp', 'signal', 'telegram', 'twitter', 'linkedin', 'instagram', 'facebook', 'github', 'mastodon', 'other'],
  dates: ['birthday', 'anniversary', 'other'],
  related: ['mother', 'father', 'parent', 'spouse', 'partner', 'child', 'sibling', 'friend', 'assistant', 'manager', 'other'],
  addresses: ['home', 'work', 'other'],
}

/** The label a new row of a list starts with. */
export const DEFAULT_LABELS: Readonly<Record<DraftList, string>> = {
  phones: 'mobile',
  emails: 'home',
  urls: 'homepage',
  profiles: '',
  dates: 'other',
  related: 'other',
  addresses: 'home',
}

/** Lists the form always shows; the others only once they hold an entry or were added. */
const ALWAYS: ReadonlySet<DraftList> = new Set(['phones', 'emails'])

export const LIMITS = { text: 200, label: 40, street: 500, notes: 10_000 } as const

/** The text cut to `max` UTF-16 units, never between the halves of a surrogate pair. */
export function clip(text: string, max: number): string {
  if (text.length <= max) return text
  const end = /[\uD800-\uDBFF]/.test(text[max - 1]) ? max - 1 : max
  return text.slice(0, end)
}

export const emptyAddress = (label = DEFAULT_LABELS.addresses): ContactAddress => ({
  label, street: '', city: '', region: '', postal: '', country: '',
})

const blankRow = (row: LabelledValue) => !row.value.trim()

/** The rows of a list with blank entries dropped, except the last, and one empty row at the end. */
export function draftRows(list: ContactList, rows: readonly LabelledValue[]): LabelledValue[] {
  if (rows.length === 0 && !ALWAYS.has(list)) return []
  const kept = rows.filter((r, i) => i === rows.length - 1 || !blankRow(r))
  const last = kept.at(-1)
  if (!last || !blankRow(last)) kept.push({ label: DEFAULT_LABELS[list], value: '' })
  return kept
}

export function draftAddresses(rows: readonly ContactAddress[]): ContactAddress[] {
  if (rows.length === 0) return []
  const kept = rows.filter((a, i) => i === rows.length - 1 || !isEmptyAddress(a))
  const last = kept.at(-1)
  if (!last || !isEmptyAddress(last)) kept.push(emptyAddress())
  return kept
}

/** The contact as the form edits it. */
export function toDraft(c: Contact): Contact {
  const d: Contact = { ...c, phonetic: { ...c.phonetic }, carried: { ...c.carried } }
  for (const list of CONTACT_LISTS) d[list] = draftRows(list, c[list].map((r) => ({ ...r })))
  d.addresses = draftAddresses(c.addresses.map((a) => ({ ...a })))
  return d
}

/** The draft of a stored body. */
export const draftOf = (body: string): Contact => toDraft(parseContactBody(body))

/** A stored body in the form a save compares: parsed, drafted and written again. */
export const normalBody = (body: string): string => serializeContactBody(toDraft(parseContactBody(body)))

/** Nothing a contact is made of: no name, nickname, company, job, entry, notes, photo or kept extra field. */
export function isEmptyContact(c: Contact): boolean {
  const texts = [c.first, c.last, c.middle, c.prefix, c.suffix, c.nickname, c.phonetic.first, c.phonetic.middle, c.phonetic.last,
    c.org, c.department, c.jobTitle, c.notes, c.photo]
  if (texts.some((t) => t.trim())) return false
  if (CONTACT_LISTS.some((list) => c[list].some((r) => r.value.trim()))) return false
  if (c.addresses.some((a) => !isEmptyAddress(a))) return false
  return c.extras.length === 0
}

/** The name the contact would show without a title of its own. */
export const derivedName = (c: Contact): string => contactTitle('', c)

// ——— Edits ———

export type TextMember = 'first' | 'last' | 'middle' | 'prefix' | 'suffix' | 'nickname' | 'org' | 'department' | 'jobTitle' | 'notes'
export type AddressPart = Exclude<keyof ContactAddress, 'label'>

export const limitOfText = (member: TextMember): number => (member === 'notes' ? LIMITS.notes : LIMITS.text)
export const limitOfAddressPart = (part: AddressPart): number => (part === 'street' ? LIMITS.street : LIMITS.text)

export function setText(d: Contact, member: TextMember, value: string): Contact {
  return { ...d, [member]: clip(value, limitOfText(member)) }
}

export function setPhonetic(d: Contact, part: 'first' | 'middle' | 'last', value: string): Contact {
  return { ...d, phonetic: { ...d.phonetic, [part]: clip(value, LIMITS.text) } }
}

/** A row's value or label changed: the list keeps one empty row at its end. */
export function setRow(d: Contact, list: ContactList, index: number, change: Partial<LabelledValue>): Contact {
  const rows = d[list].map((r, i) =>
    i !== index
      ? r
      : {
          label: change.label !== undefined ? clip(change.label, LIMITS.label) : r.label,
          value: change.value !== undefined ? clip(change.value, LIMITS.text) : r.value,
        },
  )
  return { ...d, [list]: withTrailingRow(list, rows) }
}

function withTrailingRow(list: ContactList, rows: LabelledValue[]): LabelledValue[] {
  const last = rows.at(-1)
  return !last || last.value.trim() ? [...rows, { label: DEFAULT_LABELS[list], value: '' }] : rows
}

export function removeRow(d: Contact, list: ContactList, index: number): Contact {
  const rows = d[list].filter((_, i) => i !== index)
  return { ...d, [list]: ALWAYS.has(list) || rows.length ? withTrailingRow(list, rows) : rows }
}

/** Shows an optional list with one empty row (labelled `label`), or gives its last row that label. */
export function addList(d: Contact, list: ContactList, label = DEFAULT_LABELS[list]): Contact {
  const rows = d[list]
  const last = rows.at(-1)
  if (last && !last.value.trim()) return { ...d, [list]: [...rows.slice(0, -1), { ...last, label }] }
  return { ...d, [list]: [...rows, { label, value: '' }] }
}

export function setAddress(d: Contact, index: number, change: Partial<ContactAddress>): Contact {
  const rows = d.addresses.map((a, i) => {
    if (i !== index) return a
    const next = { ...a }
    if (change.label !== undefined) next.label = clip(change.label, LIMITS.label)
    for (const part of ['street', 'city', 'region', 'postal', 'country'] as const) {
      const v = change[part]
      if (v !== undefined) next[part] = clip(v, limitOfAddressPart(part))
    }
    return next
  })
  return { ...d, addresses: withTrailingAddress(rows) }
}

function withTrailingAddress(rows: ContactAddress[]): ContactAddress[] {
  const last = rows.at(-1)
  return !last || !isEmptyAddress(last) ? [...rows, emptyAddress()] : rows
}

export function removeAddress(d: Contact, index: number): Contact {
  const rows = d.addresses.filter((_, i) => i !== index)
  return { ...d, addresses: rows.length ? withTrailingAddress(rows) : rows }
}

export function addAddress(d: Contact): Contact {
  return d.addresses.length ? d : { ...d, addresses: [emptyAddress()] }
}

// ——— Save ———

export type SavePlan =
  | { ok: false; error: 'fillOne' | 'damaged' }
  | { ok: true; body: string; title: string | null }

/**
 * What a save writes: the draft merged over the body at edit start into the stored body (all
 * three as drafts, so members the form does not edit come from the stored body), and a new
 * title when the item's own is empty or the name derived from the stored contact.
 */
export function planContactSave(input: { startBody: string; draft: Contact; storedBody: string; title: string }): SavePlan {
  // A body that turned unreadable meanwhile (a sync) is never written over.
  if (isDamagedContactBody(input.storedBody)) return { ok: false, error: 'damaged' }
  const edited = serializeContactBody(input.draft)
  const merged = mergeVaultBody(normalBody(input.startBody), edited, normalBody(input.storedBody))
  const contact = parseContactBody(merged)
  if (isEmptyContact(contact)) return { ok: false, error: 'fillOne' }
  const before = derivedName(parseContactBody(input.storedBody))
  const next = cutTitle(derivedName(contact))
  const own = input.title
  const follows = !own.trim() || own === before
  return { ok: true, body: merged, title: follows && next && next !== own ? next : null }
}
