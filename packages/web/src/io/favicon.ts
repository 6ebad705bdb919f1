// Site icons: the address of a host's icon (served by the application's web
// origin), and the host of a typed address. Private hosts never leave the device.
import { isDemo } from '@/lib/demo'
import { isDesktop } from '@/native/bridge'
import { MAKER_SYNC_ORIGIN, serviceConfig } from '@/sync/serviceConfig'

/** A host that names this machine or a private network: its icon is never asked for. */
export function isPrivateHost(host: string): boolean {
  let h = host.trim().toLowerCase()
  if (h.startsWith('[')) h = h.slice(1, h.indexOf(']') < 0 ? undefined : h.indexOf(']'))
  else if (/^[^:]*:\d*$/.test(h)) h = h.slice(0, h.indexOf(':'))
  h = h.replace(/\.$/, '')
  if (h === 'localhost' || /\.(localhost|local|internal|home\.arpa)$/.test(h)) return true
  if (h.includes(':')) return h === '::1' || /^f[cde]/.test(h)
  const v4 = /^(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}$/.exec(h)
  if (!v4) return false
  const a = Number(v4[1])
  const b = Number(v4[2])
  return a === 0 || a === 10 || a === 127 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168)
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
