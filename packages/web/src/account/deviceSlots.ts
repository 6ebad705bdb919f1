// The account's active devices as the slots the limit counts: installs of one machine share a
// slot (the service's device group; a row without one is a slot of its own).
import type { DeviceRow } from './devices'

export interface DeviceSlot {
  key: string
  /** The latest `last_seen_at` of its rows. */
  lastSeenAt: string
  /** It holds this device. */
  isSelf: boolean
  /** Newest first. */
  rows: DeviceRow[]
}

const seenAt = (row: DeviceRow) => Date.parse(row.last_seen_at) || 0

/** Active rows grouped into slots, newest slot first. */
export function deviceSlots(rows: readonly DeviceRow[], selfId: string | null): DeviceSlot[] {
  const slots = new Map<string, DeviceRow[]>()
  for (const row of rows) {
    if (row.revoked_at) continue
    const key = row.device_group || row.device_id
    slots.set(key, [...(slots.get(key) ?? []), row])
  }
  return [...slots]
    .map(([key, members]) => {
      const sorted = [...members].sort((a, b) => seenAt(b) - seenAt(a))
      return { key, lastSeenAt: sorted[0].last_seen_at, isSelf: sorted.some((r) => r.device_id === selfId), rows: sorted }
    })
    .sort((a, b) => (Date.parse(b.lastSeenAt) || 0) - (Date.parse(a.lastSeenAt) || 0))
}

/** Revoked rows, newest removal first. */
export function revokedRows(rows: readonly DeviceRow[]): DeviceRow[] {
  return rows.filter((r) => r.revoked_at).sort((a, b) => (Date.parse(b.revoked_at!) || 0) - (Date.parse(a.revoked_at!) || 0))
}
