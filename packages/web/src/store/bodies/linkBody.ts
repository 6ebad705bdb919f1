// Bookmark bodies: {url, keyword?, keywordTag?} as JSON, and the address rules.
import { isDamagedBody } from './vaultBody'

export interface LinkBody {
  url: string
  keyword?: string
  keywordTag?: true
}

/** Never fails: damaged JSON reads as an empty address. */
export function parseLinkBody(text: string): LinkBody {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return { url: '' }
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return { url: '' }
  const r = parsed as Record<string, unknown>
  const out: LinkBody = { url: typeof r.url === 'string' ? r.url : '' }
  if (typeof r.keyword === 'string' && r.keyword !== '') {
    out.keyword = r.keyword
    if (r.keywordTag === true) out.keywordTag = true
  }
  return out
}

/** A bookmark body the address field would lose on save (see `isDamagedBody`). */
export const isDamagedLinkBody = (text: string) => isDamagedBody(text, { url: 'string', keyword: 'string', keywordTag: 'boolean' })

export function serializeLinkBody(url: string, keyword?: string, keywordTag?: boolean): string {
  const out: Record<string, unknown> = { url }
  if (keyword) {
    out.keyword = keyword
    if (keywordTag) out.keywordTag = true
  }
  return JSON.stringify(out)
}

const SCHEME = /^[a-z][a-z0-9+.-]*:/i
// "localhost:8080" or "example.com:443/x": a host with a port, not a scheme.
const HOST_WITH_PORT = /^[^/:?#]+:\d+(?:[/?#]|$)/

/** The address to store, or null when the input is not a web address. */
export function normalizeBookmarkUrl(input: string): string | null {
  const text = (input ?? '').trim()
  if (!text) return null
  let candidate = text
  if (!/^https?:\/\//i.test(text)) {
    if (SCHEME.test(text) && !HOST_WITH_PORT.test(text)) return null
    candidate = `https://${text}`
  }
  let url: URL
  try {
    url = new URL(candidate)
  } catch {
    return null
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null
  if (!(url.hostname.includes('.') || url.hostname === 'localhost')) return null
  return url.href
}

/** The host without a leading "www.". */
export function bookmarkHost(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, '')
  } catch {
    return (url ?? '')
      .trim()
      .replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
      .replace(/[/?#].*$/, '')
      .replace(/^www\./i, '')
  }
}

export function bookmarkAutolink(item: { type?: string; body: string }): string | null {
  if (item.type !== 'link') return null
  const { url } = parseLinkBody(item.body)
  return url ? `<${url}>` : null
}

export function canonicalUrl(url: string): string {
  try {
    return new URL(url.trim()).href
  } catch {
    return (url ?? '').trim()
  }
}

interface BookmarkItem {
  id: string
  type?: string
  body: string
  trashed?: number
  deleted?: number
}

/** Canonical address → id of the first untrashed bookmark with it. */
export function bookmarksByUrl(items: Iterable<BookmarkItem>): Map<string, string> {
  const map = new Map<string, string>()
  for (const item of items) {
    if (item.type !== 'link' || item.trashed === 1 || item.deleted === 1) continue
    const { url } = parseLinkBody(item.body)
    if (!url) continue
    const key = canonicalUrl(url)
    if (!map.has(key)) map.set(key, item.id)
  }
  return map
}

/** Another bookmark with the same canonical address, or null. */
export function duplicateBookmark(map: Map<string, string>, url: string, ownId: string): string | null {
  const id = map.get(canonicalUrl(url))
  return id && id !== ownId ? id : null
}
