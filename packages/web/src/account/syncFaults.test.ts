// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { SYNC_FAULTS_KEY, cleanFaultCode, clearSyncFaults, noteSyncFault, recordSyncFault, syncFaults } from './syncFaults'

beforeEach(() => localStorage.clear())

describe('fault codes', () => {
  it.each([
    ['device_limit_reached', 'device_limit_reached'],
    ['42501', '42501'],
    ['PGRST202', 'PGRST202'],
    ['FunctionsFetchError', 'FunctionsFetchError'],
    ['x'.repeat(50), 'x'.repeat(40)],
    // Anything that may carry an id or a secret.
    ['deadbeef12', 'other'],
    ['0f0f0f0f0', 'other'],
    ['b3f1c2d4-aaaa-4bbb-8ccc-123456789abc', 'other'],
    ['token 123', 'other'],
    ['a/b', 'other'],
    ['café', 'other'],
    // A hex run without a digit, or with one but shorter than nine, is a word.
    ['deadbeefcafe', 'deadbeefcafe'],
    ['abc12345', 'abc12345'],
    [404, '404'],
    [undefined, undefined],
    ['', undefined],
  ])('%s → %s', (code, expected) => {
    expect(cleanFaultCode(code)).toBe(expected)
  })
})

describe('the fault log', () => {
  it('keeps the cleaned fields only and drops what does not fit', () => {
    recordSyncFault({ step: 'device', status: 409, code: 'device_limit_reached', ref: 'a1b2c3d4e5f6' }, 1000)
    recordSyncFault({ step: 'push', status: 1200, code: { nested: true }, ref: 'has space' }, 2000)
    expect(syncFaults()).toEqual([
      { at: 1000, step: 'device', status: 409, code: 'device_limit_reached', ref: 'a1b2c3d4' },
      { at: 2000, step: 'push', code: 'other' },
    ])
  })

  it('counts a repeat of the last fault instead of adding a row', () => {
    recordSyncFault({ step: 'device', status: 0, code: 'x' }, 1)
    recordSyncFault({ step: 'device', status: 0, code: 'x' }, 2)
    recordSyncFault({ step: 'device', status: 0, code: 'x' }, 3)
    recordSyncFault({ step: 'device', status: 500, code: 'x' }, 4)
    recordSyncFault({ step: 'device', status: 0, code: 'x' }, 5)
    expect(syncFaults().map((f) => [f.status, f.n])).toEqual([
      [0, 3],
      [500, undefined],
      [0, undefined],
    ])
  })

  it('keeps the last 20', () => {
    for (let i = 0; i < 25; i++) recordSyncFault({ step: 'pull', status: i }, i)
    const log = syncFaults()
    expect(log).toHaveLength(20)
    expect(log[0].status).toBe(5)
    expect(log[19].status).toBe(24)
  })

  it('notes an error by its status and code, else its name', () => {
    noteSyncFault('file-up', { status: 413, code: 'payload_too_large' }, 'blob-1')
    noteSyncFault('settings', new TypeError('fetch failed'))
    expect(syncFaults().map(({ at: _, ...f }) => f)).toEqual([
      { step: 'file-up', status: 413, code: 'payload_too_large', ref: 'blob-1' },
      { step: 'settings', code: 'TypeError' },
    ])
  })

  it('reads a damaged log as empty, skips bad entries, and clears', () => {
    localStorage.setItem(SYNC_FAULTS_KEY, '{not json')
    expect(syncFaults()).toEqual([])
    localStorage.setItem(SYNC_FAULTS_KEY, JSON.stringify([{ at: 1, step: 'nowhere' }, 7, { at: 2, step: 'pull' }]))
    expect(syncFaults()).toEqual([{ at: 2, step: 'pull' }])
    clearSyncFaults()
    expect(localStorage.getItem(SYNC_FAULTS_KEY)).toBeNull()
  })
})
