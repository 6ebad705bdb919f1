// Site icons: the address of a host's icon (served by the application's web
// origin), and the host of a typed address. Private hosts never leave the device.
import { isDemo } from '@/lib/demo'
import { isDesktop } from '@/native/bridge'
import { MAKER_SYNC_ORIGIN, serviceConfig } from '@/lib/serviceConfig'

/** The host as an address parser reads it: brackets, port and a final dot dropped, numeric spellings canonical. */
function canonicalHost(host: string): string {
  let h = host.trim().toLowerCase()
  if (h.startsWith('[')) h = h.slice(1, h.indexOf(']') < 0 ? undefined : h.indexOf(']'))
  else if (/^[^:]*:\d*$/.test(h)) h = h.slice(0, h.indexOf(':'))
  try {
    // "127.1", "0x7f.1" and "2130706433" all reach 127.0.0.1; IPv6 comes out in its short form.
    h = new URL(`http://${h.includes(':') ? `[${h}]` : h}/`).hostname.replace(/^\[|\]$/g, '')
  } catch {
    // Not an address the parser takes: judged by its name as typed.
  }
  return h.replace(/\.$/, '')
}

function isPrivateV4(a: number, b: number): boolean {
  return a === 0 || a === 10 || a === 127 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168)
}

/** A host that names this machine or a private network: its icon is never asked for. */
export function isPrivateHost(host: string): boolean {
  const h = canonicalHost(host)
  if (h === 'localhost' || /\.(localhost|local|internal|home\.arpa)$/.test(h)) return true
  if (h.includes(':')) {
    if (h === '::' || h === '::1' || /^f[cde]/.test(h)) return true
    // An IPv4 address inside IPv6 (mapped or compatible) reaches that IPv4 host.
    const embedded = /^::(?:ffff:)?([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(h)
    if (!embedded) return false
    const high = parseInt(embedded[1], 16)
    return isPrivateV4(high >> 8, high & 0xff)
  }
  const v4 = /^(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}$/.exec(h)
  return !!v4 && isPrivateV4(Number(v4[1]), Number(v4[2]))
}

export const FAVICONS_KEY = 'marrowleaf.favicons'

/** Whether site icons are shown (on unless turned off); read where icons are drawn, without the editor. */
export function faviconsOn(): boolean {
  try {
    return localStorage.getItem(FAVICONS_KEY) !== '0'
  } catch {
    return true
  }
}

/** The icon address of a host, or empty (demo mode, a private host, a sync service of one's own). */
export function siteIconUrl(host: string): string {
  if (isDemo()) return ''
  const h = host.trim().toLowerCase().replace(/^www\./, '')
  if (!h || isPrivateHost(h)) return ''
  const path = `/favicon?domain=${encodeURIComponent(h)}`
  if (!isDesktop()) return path
  const config = serviceConfig()
  if (config.origin !== MAKER_SYNC_ORIGIN) return ''
  return config.appOrigin + path
}

/** The host of a typed address, without "www."; a best-effort cut when it does not parse. */
export function hostOfAddress(address: string): string {
  const trimmed = address.trim()
  const withScheme = /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`
  try {
    return new URL(withScheme).hostname.replace(/^www\./, '')
  } catch {
    return withScheme
      .replace(/^https?:\/\//i, '')
      .split(/[/?#]/)[0]
      .replace(/^[^@]*@/, '')
      .replace(/:\d*$/, '')
      .toLowerCase()
      .replace(/^www\./, '')
  }
}
