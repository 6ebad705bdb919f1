// Vault bodies (logins, cards, SSH keys) as JSON objects: their attached files
// and the merge of two edits of the same item.

export const VAULT_TYPES = ['login', 'card', 'ssh-key'] as const

export function isVaultType(type: string | undefined | null): boolean {
  return (VAULT_TYPES as readonly string[]).includes(type ?? '')
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)

/** The body's JSON object, or an empty object. */
export function parseVaultJson(text: string): Record<string, unknown> {
  try {
    const parsed = JSON.parse(text)
    return isObject(parsed) ? parsed : {}
  } catch {
    return {}
  }
}

/** What a member of a stored body holds; `objects` is a list of plain objects. */
export type MemberKind = 'string' | 'number' | 'boolean' | 'object' | 'objects'

const holds = (v: unknown, kind: MemberKind): boolean =>
  kind === 'object' ? isObject(v) : kind === 'objects' ? Array.isArray(v) && v.every(isObject) : typeof v === kind

/**
 * Whether a stored body is text a form would lose on save: not a JSON object, or a member the
 * form reads holding another kind of value (a sync from a damaged or newer device). Empty text
 * is a new item.
 */
export function isDamagedBody(text: string, members: Readonly<Record<string, MemberKind>>): boolean {
  if (!text.trim()) return false
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return true
  }
  if (!isObject(parsed)) return true
  return Object.entries(members).some(([k, kind]) => Object.hasOwn(parsed, k) && !holds(parsed[k], kind))
}

export interface VaultFile {
  uuid: string
  name: string
  size: number
  mime: string
}

const ATTACHMENT_REF = /\[([^|\]\n]*)\|(\d+)\|([^\]\n]*)\]\(ml:file\/([0-9a-f-]{36})\)/g

// eslint-disable-next-line no-control-regex
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g
// eslint-disable-next-line no-control-regex
const CONTROL_OR_BAR = /[\u0000-\u001F\u007F-\u009F|]/g

const NAME_MAX = 200

/** A file name fit for an attachment reference; `fallback` when nothing printable is left. */
export function cleanFileName(name: string, fallback = 'Attachment'): string {
  const clean = (name ?? '')
    .replace(BIDI_CONTROLS, '')
    .replace(CONTROL_OR_BAR, ' ')
    // A "]" would end the reference's name; brackets become parentheses so the name still reads.
    .replace(/\[/g, '(')
    .replace(/\]/g, ')')
    // A name is never a path when the file is saved or opened.
    .replace(/[/\\]/g, '-')
    .replace(/\s+/g, ' ')
    .trim()
  return cutFileName(clean, NAME_MAX) || fallback
}

/** The name cut to `max` UTF-16 units, keeping its extension and never splitting a surrogate pair. */
function cutFileName(name: string, max: number): string {
  if (name.length <= max) return name
  const ext = /\.[A-Za-z0-9]{1,8}$/.exec(name)?.[0] ?? ''
  let head = name.slice(0, max - ext.length)
  if (/[\uD800-\uDBFF]$/.test(head)) head = head.slice(0, -1)
  return head.trim() + ext
}

export function attachmentRef(file: VaultFile): string {
  return `[${cleanFileName(file.name)}|${Math.max(0, Math.floor(file.size))}|${file.mime}](ml:file/${file.uuid})`
}

/** The text with its references to attachment `uuid` named `name`, whatever form they were stored in. */
export function renameAttachmentRef(text: string, uuid: string, name: string): string {
  return text.replace(ATTACHMENT_REF, (whole, _name: string, size: string, mime: string, id: string) =>
    id === uuid ? attachmentRef({ uuid, name, size: Number(size), mime }) : whole,
  )
}

function refsIn(text: string): VaultFile[] {
  const out: VaultFile[] = []
  for (const m of text.matchAll(ATTACHMENT_REF)) out.push({ name: m[1], size: Number(m[2]), mime: m[3], uuid: m[4] })
  return out
}

/** The valid entries of a body's `files`: texts that are exactly one attachment reference. */
export function vaultBodyFiles(body: Record<string, unknown>): VaultFile[] {
  const files = body?.files
  if (!Array.isArray(files)) return []
  const out: VaultFile[] = []
  for (const f of files) {
    if (typeof f !== 'string') continue
    const refs = refsIn(f)
    if (refs.length === 1 && f === f.match(ATTACHMENT_REF)?.[0]) out.push(refs[0])
  }
  return out
}

/** Files of a vault item, or the attachment references in any other item's Markdown. */
export function vaultFilesOf(item: { type?: string; body: string }): VaultFile[] {
  return isVaultType(item.type) ? vaultBodyFiles(parseVaultJson(item.body)) : refsIn(item.body ?? '')
}

/** The body with `files` replaced; removed when the list is empty. */
export function withVaultFiles(body: string, files: readonly VaultFile[]): string {
  const obj = parseVaultJson(body)
  if (files.length) obj.files = files.map(attachmentRef)
  else delete obj.files
  return JSON.stringify(obj)
}

/** Merges two edits of the same vault item that meet in the editor. */
export function mergeVaultBody(base: string, edited: string, other: string): string {
  if (other === base || other === edited) return edited
  const parse = (t: string) => {
    try {
      const v = JSON.parse(t)
      return isObject(v) ? v : null
    } catch {
      return null
    }
  }
  const b = parse(base)
  const e = parse(edited)
  const o = parse(other)
  if (!b || !e || !o) return edited
  const out: Record<string, unknown> = { ...o }
  for (const key of new Set([...Object.keys(b), ...Object.keys(e)])) {
    if (JSON.stringify(b[key]) === JSON.stringify(e[key])) continue
    if (key in e) out[key] = e[key]
    else delete out[key]
  }
  return JSON.stringify(out)
}
