// This install as a device of the account: a random secret kept on the device, and the device
// id derived from it and the account key (so the same install has another id per account).
// Registering with the service and revoking answer "ok" until the device list exists on the
// service; the sign-in and sign-out already call them at their places.
import { bytesToHex, deriveDeviceId, generateDeviceSecret, hexToBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { readPref, removePref, writePref } from '@/store/localPrefs'

export const DEVICE_SECRET_KEY = 'marrowleaf.deviceSecret'
export const DEVICE_REGISTERED_KEY = 'marrowleaf.deviceRegisteredAt'
/** A registration younger than this is not repeated at sign-in. */
export const REGISTRATION_FRESH_MS = 86_400_000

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

export type DeviceRegistration =
  | { status: 'ok' }
  | { status: 'limit_reached'; limit: number; devices: unknown[] }

export interface DeviceAccount {
  client: SupabaseClient
  accessToken: string
  userId: string
  pubkey: string
  signingKey: Uint8Array
  fpPepper: Uint8Array
}

export async function registerDevice(_account: DeviceAccount): Promise<DeviceRegistration> {
  return { status: 'ok' }
}

export async function revokeDevice(_account: Omit<DeviceAccount, 'fpPepper'>, _targetDeviceId: string): Promise<void> {}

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
