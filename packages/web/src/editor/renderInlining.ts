// Making rendered notes stand alone: pictures on our own origin and site icons
// fetched once and written in as data addresses. Any failure keeps the address.
import { LINK_SCAN, replaceLinks, scanLinks } from '@/lib/linkScan'

const ICON_TYPES = /^data:image\/(?:x-icon|vnd\.microsoft\.icon|png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$/

async function dataUrl(response: Response): Promise<string> {
  const blob = await response.blob()
  const bytes = new Uint8Array(await blob.arrayBuffer())
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return `data:${blob.type || 'application/octet-stream'};base64,${btoa(binary)}`
}

async function fetchDataUrl(address: string, fetcher: typeof fetch): Promise<string | null> {
  try {
    const response = await fetcher(address, { credentials: 'same-origin' })
    return response.ok ? await dataUrl(response) : null
  } catch {
    return null
  }
}

/** An address on this origin: a path that stays on it, or an absolute address of it. */
function ownAddress(address: string, origin: string): string | null {
  if (/^(?:data|blob|ml):/i.test(address)) return null
  if (address.startsWith('/') && !address.startsWith('//') && !address.startsWith('/\\')) return origin + address
  try {
    return new URL(address).origin === origin ? address : null
  } catch {
    return null
  }
}

/** Pictures on our own origin as data addresses, each fetched once; none that would pass `max` characters. */
export async function inlineStoredPictures(
  markdown: string,
  max = Infinity,
  { origin = location.origin, fetcher = fetch }: { origin?: string; fetcher?: typeof fetch } = {},
): Promise<string> {
  const matches = scanLinks(markdown, LINK_SCAN.renderPictures)
  const fetched = new Map<string, Promise<string | null>>()
  for (const m of matches) {
    const own = ownAddress(m.target, origin)
    if (own && !fetched.has(m.target)) fetched.set(m.target, fetchDataUrl(own, fetcher))
  }
  const urls = new Map<string, string | null>()
  for (const [address, job] of fetched) urls.set(address, await job)
  let length = markdown.length
  return replaceLinks(markdown, matches, (m) => {
    const url = urls.get(m.target)
    if (!url) return null
    const replaced = markdown.slice(m.start, m.end).replace(m.target, url)
    if (length - (m.end - m.start) + replaced.length > max) return null
    length += replaced.length - (m.end - m.start)
    return replaced
  })
}

const FAVICON_SRC = /(<img\b[^>]*\bsrc=")([^"]*\/favicon\?domain=[^"&]+)(")/g

/** Site icons ("…/favicon?domain=…") as data addresses of an accepted picture type. */
export async function inlineFavicons(html: string, fetcher: typeof fetch = fetch): Promise<string> {
  const sources = new Set([...html.matchAll(FAVICON_SRC)].map((m) => m[2]))
  const icons = new Map<string, string | null>()
  for (const src of sources) {
    const url = await fetchDataUrl(src.replace(/&amp;/g, '&'), fetcher)
    icons.set(src, url && ICON_TYPES.test(url) ? url : null)
  }
  return html.replace(FAVICON_SRC, (all, before: string, src: string, after: string) => {
    const icon = icons.get(src)
    return icon ? before + icon + after : all
  })
}
