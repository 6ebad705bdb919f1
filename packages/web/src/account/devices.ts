// This install as a device of the account: a random secret kept on the device, the device id
// derived from it and the account key (so the same install has another id per account), what
// the device is (its hashed fingerprint goes to the service, the raw values never leave it),
// and the service calls: registration under a signed challenge, revocation, the heartbeat that
// also tells this device it was revoked, and the account's device list.
import {
  bytesToHex,
  computeFpHashes,
  deriveDeviceId,
  generateDeviceSecret,
  hexToBytes,
  signDeviceRegisterChallenge,
  signDeviceRevokeChallenge,
} from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { sleep } from '@/lib/sleep'
import { isDemo } from '@/lib/demo'
import { isDesktop } from '@/native/bridge'
import { APP_VERSION } from '@/lib/version'
import { readPref, removePref, writePref } from '@/lib/localPrefs'
import { serviceConfig } from '@/lib/serviceConfig'
import { recordSyncFault } from './syncFaults'
import { functionErrorBody, functionErrorStatus } from './syncService'

export const DEVICE_SECRET_KEY = 'marrowleaf.deviceSecret'
export const DEVICE_REGISTERED_KEY = 'marrowleaf.deviceRegisteredAt'
/** A registration younger than this is not repeated at sign-in. */
export const REGISTRATION_FRESH_MS = 86_400_000
/** The heartbeat reaches the service at most this often unless forced. */
export const HEARTBEAT_EVERY_MS = 60_000
/** Waits before the retries of a call that failed on the network. */
export const RETRY_WAITS_MS = [500, 1_200, 2_500] as const

export function deviceSecret(): Uint8Array {
  const stored = readPref(DEVICE_SECRET_KEY)
  if (stored && /^[0-9a-f]{64}$/.test(stored)) return hexToBytes(stored)
  const fresh = generateDeviceSecret()
  writePref(DEVICE_SECRET_KEY, bytesToHex(fresh))
  return fresh
}

export function deviceIdFor(pubkey: string): string {
  return deriveDeviceId(pubkey, deviceSecret())
}

/** A device id as the lists show it. */
export const shortDeviceId = (id: string) => id.slice(0, 6)

// ---------------------------------------------------------------------------
// What this device is

export interface DeviceInfo {
  platform: string
  gpu: string
  cores: number
  language: string
}

/** The operating system named by a user agent (and, for the iPad's desktop agent, its touch points). */
export function osName(userAgent: string, platform = '', maxTouchPoints = 0): string {
  if (/iPhone/.test(userAgent)) return 'iPhone'
  if (/iPad/.test(userAgent) || (/Macintosh/.test(userAgent) && maxTouchPoints > 1)) return 'iPad'
  if (/Android/.test(userAgent)) return 'Android'
  if (/Windows NT/.test(userAgent)) return 'Windows'
  if (/Mac OS X|Macintosh/.test(userAgent)) return 'macOS'
  if (/CrOS/.test(userAgent)) return 'ChromeOS'
  if (/Linux/.test(userAgent)) return 'Linux'
  return platform || 'unknown'
}

function thisOsName(): string {
  if (typeof navigator === 'undefined') return 'unknown'
  return osName(navigator.userAgent ?? '', navigator.platform ?? '', navigator.maxTouchPoints ?? 0)
}

/** The WebGL renderer string; "unknown" where there is no WebGL or the browser hides it. */
export function webglRenderer(): string {
  try {
    const gl = document.createElement('canvas').getContext('webgl')
    if (!gl) return 'unknown'
    const debug = gl.getExtension('WEBGL_debug_renderer_info')
    const renderer: unknown = gl.getParameter(debug ? debug.UNMASKED_RENDERER_WEBGL : gl.RENDERER)
    gl.getExtension('WEBGL_lose_context')?.loseContext()
    return typeof renderer === 'string' && renderer.trim() ? renderer : 'unknown'
  } catch {
    return 'unknown'
  }
}

export function deviceInfo(): DeviceInfo {
  return {
    platform: thisOsName(),
    gpu: webglRenderer(),
    cores: typeof navigator !== 'undefined' && Number.isFinite(navigator.hardwareConcurrency) ? navigator.hardwareConcurrency : 0,
    language: (typeof navigator !== 'undefined' && navigator.language) || 'unknown',
  }
}

export type AppPlatform = 'desktop' | 'web'

export const appPlatform = (): AppPlatform => (isDesktop() ? 'desktop' : 'web')

/** The name this device registers under. */
export function deviceLabel(): string {
  const os = thisOsName()
  return appPlatform() === 'desktop' ? `Desktop app on ${os}` : os
}

// ---------------------------------------------------------------------------
// Service calls

/** A row of the service's device table. */
export interface DeviceRow {
  device_id: string
  device_name: string
  platform: string
  created_at: string
  last_seen_at: string
  revoked_at: string | null
  device_group: string | null
  app_version: string | null
}

export type DeviceRegistration =
  | { status: 'ok' }
  | { status: 'limit_reached'; limit: number; devices: DeviceRow[] }

export interface DeviceAccount {
  client: SupabaseClient
  accessToken: string
  userId: string
  pubkey: string
  signingKey: Uint8Array
  fpPepper: Uint8Array
}

const online = () => typeof navigator === 'undefined' || navigator.onLine !== false

type InvokeOptions = Parameters<SupabaseClient['functions']['invoke']>[1]
type InvokeResult = Awaited<ReturnType<SupabaseClient['functions']['invoke']>>

/** The request never reached an answer (supabase-js's fetch failure of a function call). */
const isNetworkFailure = (error: unknown) => (error as { name?: unknown } | null)?.name === 'FunctionsFetchError'

/** A function call, retried after 500, 1,200 and 2,500 ms while it fails on the network and the browser is online. */
export async function invokeWithRetry(client: SupabaseClient, name: string, options: InvokeOptions): Promise<InvokeResult> {
  let result = await client.functions.invoke(name, options)
  for (const wait of RETRY_WAITS_MS) {
    if (!isNetworkFailure(result.error) || !online()) break
    await sleep(wait)
    result = await client.functions.invoke(name, options)
  }
  return result
}

/** A table read, retried like `invokeWithRetry` while it fails on the network (status 0). */
export async function readWithRetry<T extends { status: number }>(read: () => PromiseLike<T>): Promise<T> {
  let result = await read()
  for (const wait of RETRY_WAITS_MS) {
    if (result.status !== 0 || !online()) break
    await sleep(wait)
    result = await read()
  }
  return result
}

/** Why a function call failed: its error code, else the client's message. */
async function failureOf(error: unknown): Promise<{ status: number | null; code: string; text: string }> {
  const body = await functionErrorBody(error)
  const code = typeof body?.error === 'string' ? body.error : ''
  return { status: functionErrorStatus(error), code, text: code || (error as Error).message }
}

function deviceRows(value: unknown): DeviceRow[] {
  return Array.isArray(value) ? (value.filter((r) => r && typeof r === 'object' && typeof r.device_id === 'string') as DeviceRow[]) : []
}

export async function registerDevice(account: DeviceAccount): Promise<DeviceRegistration> {
  const deviceId = deviceIdFor(account.pubkey)
  const signature = bytesToHex(await signDeviceRegisterChallenge(account.signingKey, account.userId, deviceId))
  const res = await invokeWithRetry(account.client, 'register-device', {
    body: {
      device_id: deviceId,
      device_name: deviceLabel(),
      platform: appPlatform(),
      app_version: APP_VERSION,
      signature,
      fingerprint_hashes: computeFpHashes(account.fpPepper, deviceInfo()),
    },
    headers: { Authorization: `Bearer ${account.accessToken}` },
  })
  if (!res.error) return { status: 'ok' }
  const body = await functionErrorBody(res.error)
  if (body?.error === 'device_limit_reached') {
    return { status: 'limit_reached', limit: typeof body.limit === 'number' ? body.limit : 2, devices: deviceRows(body.devices) }
  }
  const failure = await failureOf(res.error)
  recordSyncFault({ step: 'device', status: failure.status ?? undefined, code: failure.code || undefined })
  throw new Error(`register-device failed: ${failure.text}`)
}

export async function revokeDevice(account: Omit<DeviceAccount, 'fpPepper'>, targetDeviceId: string): Promise<void> {
  const signature = bytesToHex(await signDeviceRevokeChallenge(account.signingKey, account.userId, targetDeviceId))
  const res = await invokeWithRetry(account.client, 'revoke-device', {
    body: { target_device_id: targetDeviceId, signature },
    headers: { Authorization: `Bearer ${account.accessToken}` },
  })
  if (!res.error) return
  const failure = await failureOf(res.error)
  recordSyncFault({ step: 'device', status: failure.status ?? undefined, code: failure.code || undefined })
  throw new Error(`revoke-device failed: ${failure.text}`)
}

const lastHeartbeat = new Map<string, number>()

/**
 * Tells the service this device is alive; false means it was revoked. At most once per
 * HEARTBEAT_EVERY_MS unless forced (true in between). A failed call never stops sync: it is
 * recorded and answers true.
 */
export async function deviceHeartbeat(client: SupabaseClient, deviceId: string, force = false, now = Date.now()): Promise<boolean> {
  if (isDemo()) return true
  const last = lastHeartbeat.get(deviceId)
  if (!force && last !== undefined && now - last >= 0 && now - last < HEARTBEAT_EVERY_MS) return true
  lastHeartbeat.set(deviceId, now)
  const { data, error, status } = await client.rpc('device_heartbeat', { p_device_id: deviceId, p_app_version: APP_VERSION })
  if (error) {
    recordSyncFault({ step: 'device', status, code: error.code }, now)
    console.warn('[devices] heartbeat failed', status, error.code)
    return true
  }
  return data !== false
}

/** The account's devices, newest first; empty in demo mode or when they cannot be read. */
export async function listDevices(client: SupabaseClient, pubkey: string): Promise<DeviceRow[]> {
  if (isDemo()) return []
  const { data, error, status } = await readWithRetry(() =>
    client
      .from('devices')
      .select('device_id,device_name,platform,created_at,last_seen_at,revoked_at,device_group,app_version')
      .eq('pubkey', pubkey)
      .order('last_seen_at', { ascending: false }),
  )
  if (error) {
    recordSyncFault({ step: 'device', status, code: error.code })
    console.warn('[devices] list failed', status, error.code)
    return []
  }
  return deviceRows(data)
}

let prewarmed = false

/** Once per page, wakes the sign-in's functions so the first sign-in does not wait for them. */
export function prewarmFunctions(): void {
  const { origin, publicKey } = serviceConfig()
  if (prewarmed || isDemo() || !publicKey || typeof fetch === 'undefined') return
  prewarmed = true
  for (const name of ['link-pubkey', 'register-device']) {
    void fetch(`${origin}/functions/v1/${name}`, { method: 'OPTIONS' }).catch(() => {})
  }
}

// ---------------------------------------------------------------------------
// The registration stamp

export function registrationFresh(pubkey: string, deviceId: string, now = Date.now()): boolean {
  try {
    const r = JSON.parse(readPref(DEVICE_REGISTERED_KEY) ?? 'null') as { pubkey?: unknown; deviceId?: unknown; at?: unknown } | null
    return !!r && r.pubkey === pubkey && r.deviceId === deviceId && typeof r.at === 'number' && now - r.at >= 0 && now - r.at < REGISTRATION_FRESH_MS
  } catch {
    return false
  }
}

export function writeRegistration(pubkey: string, deviceId: string, at = Date.now()): void {
  writePref(DEVICE_REGISTERED_KEY, JSON.stringify({ pubkey, deviceId, at }))
}

export function forgetRegistration(): void {
  removePref(DEVICE_REGISTERED_KEY)
}

/** The account's storage use and limits. */
export interface Quota {
  noteCount: number
  totalBytes: number
  imageBytes: number
  maxNotes: number
  maxTotalBytes: number
  maxImageBytes: number
  quotaExceededSince: string | null
}

export const QUOTA_FALLBACK = { maxNotes: 10_000, maxTotalBytes: 500_000_000, maxImageBytes: 500_000_000 } as const
/** At most this many pending blob ids go with a recount. */
export const RECOUNT_PENDING_MAX = 5_000

export class QuotaUnavailableError extends Error {
  constructor(message: string) {
    super(`quota unavailable: ${message}`)
    this.name = 'QuotaUnavailableError'
  }
}

const figure = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : fallback)
const firstRow = (data: unknown): Record<string, unknown> | null => {
  const row = Array.isArray(data) ? data[0] : data
  return row && typeof row === 'object' ? (row as Record<string, unknown>) : null
}

/**
 * The quota requests of a client while its service does not answer: after a request that got no
 * answer the next ones are refused without a request for a wait that starts at `first` and
 * doubles up to `most`; any answer ends it. Every refresh, sync and upload asks for the figures,
 * and each would otherwise go out (with its retries) into the same outage.
 */
export const QUOTA_BACKOFF_MS = { first: 5_000, most: 300_000 } as const
let quotaWaits = new WeakMap<SupabaseClient, { wait: number; until: number }>()
// A network that comes back ends every wait: the next request goes out rather than minutes later.
if (typeof window !== 'undefined') window.addEventListener('online', () => (quotaWaits = new WeakMap()))
const quotaReads = new WeakMap<SupabaseClient, Map<string, Promise<Quota>>>()

const quotaHeld = (client: SupabaseClient) => (quotaWaits.get(client)?.until ?? 0) > Date.now()

function quotaAnswered(client: SupabaseClient, answered: boolean): void {
  if (answered) return void quotaWaits.delete(client)
  const wait = Math.min((quotaWaits.get(client)?.wait ?? QUOTA_BACKOFF_MS.first / 2) * 2, QUOTA_BACKOFF_MS.most)
  quotaWaits.set(client, { wait, until: Date.now() + wait })
}

/**
 * The account's use (its `pubkey_quotas` row) and its limits: from `get_my_quota_status`, else
 * `get_my_quota_limits` where the first procedure is missing, else the fallback. Callers at the
 * same time share one read; while the service does not answer, see `QUOTA_BACKOFF_MS`.
 */
export function fetchQuota(client: SupabaseClient, pubkey: string): Promise<Quota> {
  let reads = quotaReads.get(client)
  if (!reads) quotaReads.set(client, (reads = new Map()))
  let read = reads.get(pubkey)
  if (!read) {
    const all = reads
    read = readQuota(client, pubkey).finally(() => all.delete(pubkey))
    reads.set(pubkey, read)
  }
  return read
}

async function readQuota(client: SupabaseClient, pubkey: string): Promise<Quota> {
  if (isDemo()) return { noteCount: 0, totalBytes: 0, imageBytes: 0, ...QUOTA_FALLBACK, quotaExceededSince: null }
  if (quotaHeld(client)) throw new QuotaUnavailableError('the service did not answer; asked again later')
  const [use, status] = await Promise.all([
    readWithRetry(() => client.from('pubkey_quotas').select('note_count,total_bytes,image_bytes').eq('pubkey', pubkey).maybeSingle()),
    readWithRetry(() => client.rpc('get_my_quota_status')),
  ])
  quotaAnswered(client, use.status !== 0 && status.status !== 0)
  if (use.error) throw new QuotaUnavailableError(use.error.message)
  let limits: Record<string, unknown> | null
  if (!status.error) limits = firstRow(status.data)
  else if (status.error.code === 'PGRST202') {
    const fallback = await readWithRetry(() => client.rpc('get_my_quota_limits'))
    limits = fallback.error ? null : firstRow(fallback.data)
  } else throw new QuotaUnavailableError(status.error.message)
  const row = (use.data ?? {}) as Record<string, unknown>
  const since = limits?.quota_exceeded_since
  return {
    noteCount: figure(row.note_count, 0),
    totalBytes: figure(row.total_bytes, 0),
    imageBytes: figure(row.image_bytes, 0),
    maxNotes: figure(limits?.max_notes, QUOTA_FALLBACK.maxNotes),
    maxTotalBytes: figure(limits?.max_total_bytes, QUOTA_FALLBACK.maxTotalBytes),
    maxImageBytes: figure(limits?.max_image_bytes, QUOTA_FALLBACK.maxImageBytes),
    quotaExceededSince: typeof since === 'string' ? since : null,
  }
}

/** Asks the service to recount the account's use, leaving out blobs waiting for deletion here. */
export async function recalculateQuota(client: SupabaseClient, pendingGc: readonly string[]): Promise<boolean> {
  if (isDemo()) return true
  if (quotaHeld(client)) return false
  const { error, status } = await client.rpc('recalculate_my_quota', { p_pending_gc: pendingGc.slice(0, RECOUNT_PENDING_MAX) })
  quotaAnswered(client, status !== 0)
  if (error) {
    recordSyncFault({ step: 'device', status, code: error.code })
    console.warn('[quota] recount failed', status, error.code)
    return false
  }
  return true
}
