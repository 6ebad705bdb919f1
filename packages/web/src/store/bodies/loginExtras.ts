// Login extras: further websites and custom fields of a login, kept in the
// `login` member of the row's trackers.

export interface CustomField {
  id: string
  label: string
  value: string
  type: 'text' | 'hidden'
}

export interface LoginExtras {
  extraUrls: string[]
  fields: CustomField[]
}

function cleanField(f: unknown): CustomField | null {
  const r = f as Record<string, unknown>
  if (!r || typeof r !== 'object') return null
  if (typeof r.id !== 'string' || typeof r.label !== 'string' || typeof r.value !== 'string' || typeof r.type !== 'string') {
    return null
  }
  if (r.type !== 'text' && r.type !== 'hidden') return null
  return { id: r.id, label: r.label, value: r.value, type: r.type }
}

/** The login extras of a row's trackers; entries with a non-text member are dropped. */
export function loginExtrasOf(trackers: unknown): LoginExtras {
  const login = (trackers as Record<string, unknown> | undefined)?.login as Record<string, unknown> | undefined
  if (!login || typeof login !== 'object') return { extraUrls: [], fields: [] }
  const extraUrls = Array.isArray(login.extraUrls) ? login.extraUrls.filter((u): u is string => typeof u === 'string') : []
  const fields = Array.isArray(login.fields) ? login.fields.map(cleanField).filter((f): f is CustomField => !!f) : []
  return { extraUrls, fields }
}

export function hasExtras(extras: LoginExtras | null | undefined): boolean {
  return !!extras && (extras.extraUrls.length > 0 || extras.fields.length > 0)
}

export function hasLoginExtras(trackers: unknown): boolean {
  return hasExtras(loginExtrasOf(trackers))
}

export function isTextField(field: CustomField): boolean {
  return field.type === 'text'
}

export function newVaultField(type: CustomField['type'], label = '', value = ''): CustomField {
  return { id: crypto.randomUUID(), label, value, type }
}

export function withLoginExtras(
  trackers: Record<string, unknown> | undefined,
  extras: LoginExtras,
): Record<string, unknown> {
  const out: Record<string, unknown> = { ...(trackers ?? {}) }
  if (!hasExtras(extras)) {
    delete out.login
    return out
  }
  const existing = out.login && typeof out.login === 'object' ? (out.login as Record<string, unknown>) : {}
  out.login = { ...existing, extraUrls: [...extras.extraUrls], fields: extras.fields.map((f) => ({ ...f })) }
  return out
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v)
}

/** Merges two copies of the login extras, `a` winning. */
export function mergeLoginExtras(a: unknown, b: unknown): unknown {
  if (!isPlainObject(a)) return b
  if (!isPlainObject(b)) return a
  const urlsOf = (x: Record<string, unknown>) =>
    Array.isArray(x.extraUrls) ? x.extraUrls.filter((u): u is string => typeof u === 'string') : []
  const fieldsOf = (x: Record<string, unknown>) => (Array.isArray(x.fields) ? x.fields : [])
  const extraUrls = [...new Set([...urlsOf(b), ...urlsOf(a)])]
  const byId = new Map<unknown, unknown>()
  for (const f of [...fieldsOf(b), ...fieldsOf(a)]) {
    const id = isPlainObject(f) ? f.id : undefined
    // A shared id keeps its first-seen place and takes a's entry.
    byId.set(id, f)
  }
  return { ...b, ...a, extraUrls, fields: [...byId.values()] }
}

/** A website typed for a login: the text with its scheme, or null. */
export function normalizeLoginUrl(input: string): string | null {
  const text = (input ?? '').trim()
  if (!text || /\s/.test(text)) return null
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(text)
  let withScheme = text
  if (scheme) {
    const s = scheme[1].toLowerCase()
    if (s !== 'http' && s !== 'https') {
      // "example.com:8080" reads as a host with a port, not a scheme.
      if (!/^[^/:]+:\d+(\/|$)/.test(text)) return null
      withScheme = `https://${text}`
    }
  } else {
    withScheme = `https://${text}`
  }
  let host: string
  try {
    host = new URL(withScheme).hostname
  } catch {
    return null
  }
  if (!(host.includes('.') || host === 'localhost')) return null
  return withScheme
}
