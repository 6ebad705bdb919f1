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

const instant = (at: string) => Date.parse(at) || 0
const seenAt = (row: DeviceRow) => instant(row.last_seen_at)

/** Active rows grouped into slots, newest slot first. */
export function deviceSlots(rows: readonly DeviceRow[], selfId: string | null): DeviceSlot[] {
  const slots = new Map<string, DeviceRow[]>()
  for (const row of rows) {
    if (row.revoked_at) continue
    const key = row.device_group || row.device_id
    const members = slots.get(key)
    if (members) members.push(row)
    else slots.set(key, [row])
  }
  return [...slots]
    .map(([key, members]) => {
      const sorted = [...members].sort((a, b) => seenAt(b) - seenAt(a))
      return { key, lastSeenAt: sorted[0].last_seen_at, isSelf: sorted.some((r) => r.device_id === selfId), rows: sorted }
    })
    .sort((a, b) => instant(b.lastSeenAt) - instant(a.lastSeenAt))
}

/** Revoked rows, newest removal first. */
export function revokedRows(rows: readonly DeviceRow[]): DeviceRow[] {
  return rows.filter((r) => r.revoked_at).sort((a, b) => instant(b.revoked_at!) - instant(a.revoked_at!))
}
