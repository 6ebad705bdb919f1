// @vitest-environment jsdom
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeEach, describe, expect, it } from 'vitest'
import { checkInactivitySwitch } from './inactivitySwitch'
import { syncFaults } from './syncFaults'

beforeEach(() => localStorage.clear())

const answering = (error: { code?: string; message: string } | null, status: number) =>
  ({ rpc: async () => ({ data: null, error, status }) }) as unknown as SupabaseClient

describe('the inactivity check of a run', () => {
  it.each([
    ['an answer', null, 200, 'run', []],
    ['a service without the procedure', { code: 'PGRST202', message: 'not found' }, 404, 'run', []],
    ['a refused session', { code: 'PGRST301', message: 'JWT expired' }, 401, 'refused', []],
    // A busy service skips the run; the fault log says so, or the run would look like one that had nothing to send.
    ['a busy service', { code: '40001', message: 'could not serialize access, retry' }, 503, 'skip', [{ step: 'pull', status: 503, code: '40001' }]],
  ] as const)('%s', async (_, error, status, verdict, faults) => {
    expect(await checkInactivitySwitch(answering(error, status), 'pk')).toBe(verdict)
    expect(syncFaults().map(({ step, status, code }) => ({ step, status, code }))).toEqual(faults)
  })
})
