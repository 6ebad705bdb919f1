// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { SYNC_LOG_KEY } from '@/account/authStorage'
import { type SyncStatusInputs, isBusy, runStateFromLog, syncStatusOf, takeBusy } from './syncStatus'

const base: SyncStatusInputs = {
  ready: true,
  demo: false,
  outdated: false,
  paused: false,
  online: true,
  busy: false,
  run: { health: 'ok', halted: null, failures: 0 },
  uploads: { count: 0, blocked: 0 },
  heldForWifi: false,
  canOpen: false,
}

const key = (k: string) => `settings:syncStatus.${k}`

describe('syncStatusOf', () => {
  it.each<[string, Partial<SyncStatusInputs>, string, string, number?]>([
    ['demo mode over everything', { demo: true, paused: true, online: false }, 'demo', key('demoTooltip')],
    ['below the floor over pause', { outdated: true, paused: true }, 'outdated', key('outdatedTooltip')],
    ['paused over offline', { paused: true, online: false, busy: true }, 'paused', key('pausedTooltip')],
    ['offline over busy', { online: false, busy: true }, 'offline', key('offlineTooltip')],
    ['busy over a halt', { busy: true, run: { health: 'ok', halted: { unreached: 3 }, failures: 0 } }, 'syncing', key('syncingTooltip')],
    ['a halt with 3 unreached even after a good pull', { run: { health: 'ok', halted: { unreached: 3 }, failures: 2 } }, 'notSynced', key('haltedTooltip'), 3],
    ['push failures', { run: { health: 'ok', halted: null, failures: 2 } }, 'notSynced', key('notBackedUpTooltip'), 2],
    ['uploads held for Wi-Fi', { uploads: { count: 1, blocked: 1 }, heldForWifi: true }, 'waitingForWifi', key('waitingForWifiTooltip')],
    ['two quota-blocked uploads', { uploads: { count: 2, blocked: 2 } }, 'storageFull', key('storageFullTooltip'), 2],
    ['one blocked and one not', { uploads: { count: 2, blocked: 1 } }, 'uploading', key('uploadingTooltip'), 2],
    ['all synced', {}, 'synced', key('syncedTooltip')],
    ['first sync pending', { run: { health: 'never', halted: null, failures: 0 } }, 'firstSyncPending', key('firstSyncPending')],
    ['pull failed', { run: { health: 'pullFailed', halted: null, failures: 0 } }, 'pullFailed', key('pullFailed')],
  ])('%s', (_, change, state, tooltip, count) => {
    const status = syncStatusOf({ ...base, ...change })!
    expect(status.state).toBe(state)
    expect(status.tooltip.key).toBe(tooltip)
    expect(status.tooltip.count).toBe(count)
    expect(status.openHint).toBe(false)
  })

  it('shows nothing before the workspace is ready', () => {
    expect(syncStatusOf({ ...base, ready: false, demo: true })).toBeNull()
  })

  it('adds the open hint to every state but synced, whose tooltip then offers the check', () => {
    expect(syncStatusOf({ ...base, canOpen: true })).toMatchObject({ openHint: false, tooltip: { key: key('syncedOpenTooltip') } })
    expect(syncStatusOf({ ...base, canOpen: true, paused: true })!.openHint).toBe(true)
    expect(syncStatusOf({ ...base, canOpen: true, busy: true })).toMatchObject({ openHint: true, spinning: true })
  })
})

describe('the busy counter', () => {
  it('stays busy until every taker released, and a second release counts nothing', () => {
    const a = takeBusy()
    const b = takeBusy()
    a()
    a()
    expect(isBusy()).toBe(true)
    b()
    expect(isBusy()).toBe(false)
  })
})

describe('runStateFromLog', () => {
  const log = (entries: unknown) => localStorage.setItem(SYNC_LOG_KEY, JSON.stringify(entries))

  it.each<[string, unknown, ReturnType<typeof runStateFromLog>]>([
    ['no log', null, { health: 'never', halted: null, failures: 0 }],
    ['a good last run', [{ ok: false }, { ok: true, up: 1 }], { health: 'ok', halted: null, failures: 0 }],
    ['a failed pull after a good one', [{ ok: true }, { ok: false }], { health: 'pullFailed', halted: null, failures: 0 }],
    ['only failed pulls', [{ ok: false }, { ok: false }], { health: 'never', halted: null, failures: 0 }],
    ['a halt with failures', [{ ok: true, failed: 2, halted: { reason: 'refused', unreached: 3 } }], { health: 'ok', halted: { unreached: 3 }, failures: 2 }],
    ['a damaged log', 'not a list', { health: 'never', halted: null, failures: 0 }],
  ])('%s', (_, entries, expected) => {
    localStorage.clear()
    if (entries !== null) log(entries)
    expect(runStateFromLog()).toEqual(expected)
  })
})
