import { describe, expect, it } from 'vitest'
import type { DeviceRow } from './devices'
import { deviceSlots, revokedRows } from './deviceSlots'

const row = (id: string, seen: string, extra: Partial<DeviceRow> = {}): DeviceRow => ({
  device_id: id,
  device_name: `device ${id}`,
  platform: 'web',
  created_at: '2026-01-01T00:00:00Z',
  last_seen_at: seen,
  revoked_at: null,
  device_group: null,
  app_version: '0.726.9',
  ...extra,
})

describe('deviceSlots', () => {
  it.each([
    {
      what: 'no rows',
      rows: [],
      self: 'a',
      slots: [],
    },
    {
      what: 'rows without a group are slots of their own, newest first',
      rows: [row('a', '2026-03-01T10:00:00Z'), row('b', '2026-03-02T10:00:00Z')],
      self: 'a',
      slots: [
        { key: 'b', lastSeenAt: '2026-03-02T10:00:00Z', isSelf: false, rows: ['b'] },
        { key: 'a', lastSeenAt: '2026-03-01T10:00:00Z', isSelf: true, rows: ['a'] },
      ],
    },
    {
      what: 'installs of one group share a slot, seen at its latest row, rows newest first',
      rows: [
        row('old', '2026-03-01T10:00:00Z', { device_group: 'g' }),
        row('other', '2026-03-03T10:00:00Z'),
        row('new', '2026-03-04T10:00:00Z', { device_group: 'g' }),
      ],
      self: 'old',
      slots: [
        { key: 'g', lastSeenAt: '2026-03-04T10:00:00Z', isSelf: true, rows: ['new', 'old'] },
        { key: 'other', lastSeenAt: '2026-03-03T10:00:00Z', isSelf: false, rows: ['other'] },
      ],
    },
    {
      what: 'revoked rows take no slot, even in a group with an active one',
      rows: [
        row('gone', '2026-03-05T10:00:00Z', { device_group: 'g', revoked_at: '2026-03-05T11:00:00Z' }),
        row('kept', '2026-03-01T10:00:00Z', { device_group: 'g' }),
        row('alone', '2026-03-06T10:00:00Z', { revoked_at: '2026-03-06T11:00:00Z' }),
      ],
      self: 'gone',
      slots: [{ key: 'g', lastSeenAt: '2026-03-01T10:00:00Z', isSelf: false, rows: ['kept'] }],
    },
  ])('$what', ({ rows, self, slots }) => {
    expect(deviceSlots(rows, self).map((s) => ({ ...s, rows: s.rows.map((r) => r.device_id) }))).toEqual(slots)
  })

  it('lists revoked rows by their removal, newest first', () => {
    const rows = [
      row('a', '2026-03-01T10:00:00Z', { revoked_at: '2026-03-02T00:00:00Z' }),
      row('b', '2026-03-01T10:00:00Z'),
      row('c', '2026-03-01T10:00:00Z', { revoked_at: '2026-03-03T00:00:00Z' }),
    ]
    expect(revokedRows(rows).map((r) => r.device_id)).toEqual(['c', 'a'])
  })
})
