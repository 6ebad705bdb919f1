// The labelled fields of a login, card, SSH key or contact for previews and
// exports, and their Markdown form. Labels are translation keys; a custom
// field's label is the user's own text.
import { addressLines, formatContactDate, parseContactBody } from './contactBody'
import { isTextField, loginExtrasOf } from './loginExtras'
import { cardBrand, parseCardBody, parseLoginBody, parseSshKeyBody } from './sshKeyBody'
import { isVaultType, vaultFilesOf } from './vaultBody'

export interface VaultField {
  /** Translation key of the label, unless `labelText` is given. */
  label: string
  /** The user's own label (custom fields). */
  labelText?: string
  /** A list entry's own label, shown in parentheses. */
  entryLabel?: string
  value: string
  secret?: boolean
  mono?: boolean
}

export interface VaultFieldList {
  fields: VaultField[]
  notes: string
  notesLabel: string
  files: string[]
}

export interface Translator {
  t: (key: string) => string
  exists?: (key: string) => boolean
  locale?: string
}

interface Item {
  type?: string
  body: string
  trackers?: Record<string, unknown>
}

function digitGroups(number: string): string {
  const d = (number ?? '').replace(/\D/g, '')
  return d.replace(/(.{4})(?=.)/g, '$1 ')
}

export function vaultFieldList(item: Item, locale = 'en'): VaultFieldList {
  const fields: VaultField[] = []
  const add = (f: VaultField) => {
    if (f.value && f.value.trim()) fields.push(f)
  }
  let notes = ''
  let notesLabel = 'common:cardForm.notes'
  switch (item.type) {
    case 'login': {
      const l = parseLoginBody(item.body)
      const extras = loginExtrasOf(item.trackers)
      add({ label: 'auth:loginForm.usernameLabel', value: l.username })
      add({ label: 'auth:loginForm.passwordLabel', value: l.password, secret: true })
      add({ label: 'auth:loginForm.totpLabel', value: l.totp, secret: true, mono: true })
      add({ label: 'auth:loginForm.websiteLabel', value: l.url })
      for (const url of extras.extraUrls) add({ label: 'auth:loginForm.websiteLabel', value: url })
      for (const f of extras.fields) {
        const own = f.label.trim()
        add({
          label: 'shell:vaultItem.customField',
          ...(own ? { labelText: own } : {}),
          value: f.value,
          ...(isTextField(f) ? {} : { secret: true }),
        })
      }
      notes = l.notes
      break
    }
    case 'card': {
      const c = parseCardBody(item.body)
      add({ label: 'common:cardForm.cardholderName', value: c.cardholderName })
      add({ label: 'common:cardForm.cardNumber', value: digitGroups(c.cardNumber), secret: true })
      add({ label: 'common:cardForm.network', value: cardBrand(c.cardNumber) })
      const expiry = c.expMonth || c.expYear ? `${c.expMonth}/${c.expYear}` : ''
      add({ label: 'common:cardForm.expiry', value: expiry })
      add({ label: 'common:cardForm.cvv', value: c.cvv, secret: true })
      add({ label: 'common:cardForm.billingZip', value: c.billingZip })
      notes = c.notes
      break
    }
    case 'ssh-key': {
      const k = parseSshKeyBody(item.body)
      add({ label: 'common:sshKeyForm.label', value: k.label, mono: true })
      add({ label: 'common:sshKeyForm.publicKey', value: k.publicKey, mono: true })
      add({ label: 'common:sshKeyForm.privateKey', value: k.privateKey, secret: true, mono: true })
      add({ label: 'common:sshKeyForm.passphrase', value: k.passphrase, secret: true, mono: true })
      notes = k.notes
      break
    }
    case 'contact': {
      const c = parseContactBody(item.body)
      const entry = (label: string, e: { label: string; value: string }, value = e.value) =>
        add({ label, value, ...(e.label ? { entryLabel: e.label } : {}) })
      for (const p of c.phones) entry('shell:contacts.groupPhone', p)
      for (const e of c.emails) entry('shell:contacts.groupEmail', e)
      add({ label: 'shell:contacts.company', value: c.org })
      add({ label: 'shell:contacts.department', value: c.department })
      add({ label: 'shell:contacts.jobTitle', value: c.jobTitle })
      for (const a of c.addresses) {
        add({ label: 'shell:contacts.groupAddress', value: addressLines(a).join('\n'), ...(a.label ? { entryLabel: a.label } : {}) })
      }
      for (const u of c.urls) entry('shell:contacts.groupWebsite', u)
      for (const p of c.profiles) entry('shell:contacts.labels.profile', p)
      for (const d of c.dates) entry('shell:contacts.groupDates', d, formatContactDate(d.value, locale))
      for (const r of c.related) entry('shell:contacts.groupRelated', r)
      add({ label: 'shell:contacts.nickname', value: c.nickname })
      notes = c.notes
      notesLabel = 'shell:contacts.itemNote'
      break
    }
  }
  const files = isVaultType(item.type) ? vaultFilesOf(item).map((f) => f.name) : []
  return { fields, notes, notesLabel, files }
}

// ---------------------------------------------------------------------------
// Markdown

const MD_SPECIALS = /[\\`*_[\]<>#|~]/g

function escapeLabel(text: string): string {
  return text.replace(/\s+/g, ' ').trim().replace(MD_SPECIALS, (c) => `\\${c}`)
}

function longestBacktickRun(text: string): number {
  let max = 0
  for (const m of text.matchAll(/`+/g)) max = Math.max(max, m[0].length)
  return max
}

function codeOf(value: string): string {
  const run = longestBacktickRun(value)
  if (value.includes('\n')) {
    const fence = '`'.repeat(Math.max(3, run + 1))
    return `\n\n${fence}\n${value}\n${fence}`
  }
  const fence = '`'.repeat(run + 1)
  const pad = value.startsWith('`') || value.endsWith('`') ? ' ' : ''
  return ` ${fence}${pad}${value}${pad}${fence}`
}

function labelOf(field: VaultField, tr: Translator): string {
  let label = field.labelText ?? tr.t(field.label)
  if (field.entryLabel) {
    const key = `shell:contacts.labels.${field.entryLabel}`
    const own = tr.exists?.(key) ? tr.t(key) : field.entryLabel
    label += ` (${own})`
  }
  return label
}

export function vaultFieldsMarkdown(list: VaultFieldList, tr: Translator): string {
  const parts: string[] = []
  for (const f of list.fields) parts.push(`**${escapeLabel(labelOf(f, tr))}:**${codeOf(f.value)}`)
  if (list.notes.trim()) parts.push(`**${escapeLabel(tr.t(list.notesLabel))}:**\n\n${list.notes}`)
  if (list.files.length) {
    const lines = list.files.map((name) => `- ${escapeLabel(name)}`).join('\n')
    parts.push(`**${escapeLabel(tr.t('shell:tagsRail.files'))}:**\n\n${lines}`)
  }
  return parts.join('\n\n')
}
