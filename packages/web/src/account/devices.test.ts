// @vitest-environment jsdom
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { serveSyncKey } from '@/test/servedSyncKey'
import { SYNC_FAULTS_KEY, syncFaults } from './syncFaults'
import { HEARTBEAT_EVERY_MS, QUOTA_BACKOFF_MS, QuotaUnavailableError, RETRY_WAITS_MS, deviceHeartbeat, fetchQuota, invokeWithRetry, osName, prewarmFunctions, recalculateQuota } from './devices'

describe('osName', () => {
  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148', '', 5, 'iPhone'],
    ['Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148', '', 5, 'iPad'],
    // An iPad asking for the desktop site passes as a Mac with touch points.
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.4 Safari/605.1.15', 'MacIntel', 5, 'iPad'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.4 Safari/605.1.15', 'MacIntel', 0, 'macOS'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/124.0 Mobile Safari/537.36', 'Linux armv81', 5, 'Android'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/124.0 Safari/537.36', 'Win32', 0, 'Windows'],
    ['Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 Chrome/124.0 Safari/537.36', 'Linux x86_64', 0, 'ChromeOS'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'Linux x86_64', 0, 'Linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64; rv:125.0) Gecko/20100101 Firefox/125.0', 'FreeBSD amd64', 0, 'FreeBSD amd64'],
    ['', '', 0, 'unknown'],
  ])('%s (%s, %i touch points) → %s', (ua, platform, touch, expected) => {
    expect(osName(ua, platform, touch)).toBe(expected)
  })
})

/** A client whose `device_heartbeat` answers what the test says, counting the calls. */
function heartbeatClient(answer: () => { data: unknown; error: { code: string; message: string } | null; status: number }) {
  const rpc = vi.fn(async (_name: string, _args: unknown) => answer())
  return { client: { rpc } as unknown as SupabaseClient, rpc }
}

describe('the heartbeat', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    // [answer, revoked?] — only an explicit false is a revocation
    [{ data: true, error: null, status: 200 }, true],
    [{ data: false, error: null, status: 200 }, false],
    [{ data: null, error: { code: '', message: 'TypeError: fetch failed' }, status: 0 }, true],
    [{ data: null, error: { code: 'PGRST202', message: 'no procedure' }, status: 404 }, true],
    [{ data: null, error: { code: '42501', message: 'row-level security' }, status: 403 }, true],
  ])('answers %j with %s', async (answer, expected) => {
    const { client, rpc } = heartbeatClient(() => answer)
    const device = crypto.randomUUID()
    expect(await deviceHeartbeat(client, device, false, 1_000)).toBe(expected)
    expect(rpc).toHaveBeenCalledWith('device_heartbeat', { p_device_id: device, p_app_version: '0.727.0' })
    expect(syncFaults()).toEqual(answer.error ? [{ at: expect.any(Number), step: 'device', status: answer.status, ...(answer.error.code ? { code: answer.error.code } : {}) }] : [])
  })

  it('reaches the service at most once per 60 s unless forced, answering true in between', async () => {
    const { client, rpc } = heartbeatClient(() => ({ data: false, error: null, status: 200 }))
    const device = crypto.randomUUID()
    const t0 = 10_000_000
    expect(await deviceHeartbeat(client, device, false, t0)).toBe(false)
    expect(await deviceHeartbeat(client, device, false, t0 + 1)).toBe(true)
    expect(await deviceHeartbeat(client, device, false, t0 + HEARTBEAT_EVERY_MS - 1)).toBe(true)
    expect(rpc).toHaveBeenCalledTimes(1)
    expect(await deviceHeartbeat(client, device, true, t0 + 2)).toBe(false)
    expect(rpc).toHaveBeenCalledTimes(2)
    // The forced call counts as the last one.
    expect(await deviceHeartbeat(client, device, false, t0 + HEARTBEAT_EVERY_MS)).toBe(true)
    expect(await deviceHeartbeat(client, device, false, t0 + 2 + HEARTBEAT_EVERY_MS)).toBe(false)
    expect(rpc).toHaveBeenCalledTimes(3)
    // Another device id has its own rate.
    expect(await deviceHeartbeat(client, crypto.randomUUID(), false, t0 + 3)).toBe(false)
    expect(rpc).toHaveBeenCalledTimes(4)
  })

  it('records each failure, repeats counted on the last entry', async () => {
    const { client } = heartbeatClient(() => ({ data: null, error: { code: '', message: 'TypeError: fetch failed' }, status: 0 }))
    const device = crypto.randomUUID()
    await deviceHeartbeat(client, device, true, 1)
    await deviceHeartbeat(client, device, true, 2)
    expect(JSON.parse(localStorage.getItem(SYNC_FAULTS_KEY)!)).toEqual([{ at: 1, step: 'device', status: 0, n: 2 }])
  })
})

describe('invokeWithRetry', () => {
  const networkError = () => Object.assign(new Error('Failed to send a request to the Edge Function'), { name: 'FunctionsFetchError' })
  const httpError = () => Object.assign(new Error('Edge Function returned a non-2xx status code'), { name: 'FunctionsHttpError' })

  it.each([
    { what: 'an answer at once', answers: ['ok'], online: true, calls: 1, waits: [] },
    { what: 'network failures, then an answer', answers: ['net', 'net', 'ok'], online: true, calls: 3, waits: [500, 1200] },
    { what: 'network failures to the end', answers: ['net', 'net', 'net', 'net', 'ok'], online: true, calls: 4, waits: [500, 1200, 2500] },
    { what: 'a refusal of the service', answers: ['http', 'ok'], online: true, calls: 1, waits: [] },
    { what: 'a network failure while offline', answers: ['net', 'ok'], online: false, calls: 1, waits: [] },
  ])('$what: $calls calls', async ({ answers, online, calls, waits }) => {
    vi.useFakeTimers()
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(online)
    const started: number[] = []
    const queue = [...answers]
    const invoke = vi.fn(async () => {
      started.push(Date.now())
      const next = queue.shift()
      return next === 'ok' ? { data: { ok: true }, error: null } : { data: null, error: next === 'net' ? networkError() : httpError() }
    })
    const client = { functions: { invoke } } as unknown as SupabaseClient
    try {
      const done = invokeWithRetry(client, 'register-device', { body: {} })
      await vi.runAllTimersAsync()
      await done
      expect(invoke).toHaveBeenCalledTimes(calls)
      expect(started.slice(1).map((t, i) => t - started[i])).toEqual(waits)
    } finally {
      vi.useRealTimers()
      vi.restoreAllMocks()
    }
  })
})

describe('prewarmFunctions', () => {
  it('wakes the sign-in functions once per page, ignoring failures', async () => {
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => {
      throw new TypeError('fetch failed')
    })
    vi.stubGlobal('fetch', fetch)
    try {
      prewarmFunctions()
      expect(fetch).not.toHaveBeenCalled() // a build without a service key has nothing to wake
      serveSyncKey('public-key')
      prewarmFunctions()
      prewarmFunctions()
      expect(fetch.mock.calls.map(([url, init]) => [new URL(url).pathname, init.method])).toEqual([
        ['/functions/v1/link-pubkey', 'OPTIONS'],
        ['/functions/v1/register-device', 'OPTIONS'],
      ])
      await Promise.resolve()
    } finally {
      vi.unstubAllGlobals()
      serveSyncKey(null)
    }
  })
})

type Reply = { data: unknown; error: { code: string; message: string } | null; status: number }

/** A client whose quota row and procedures answer what a case says. */
function quotaClient(row: Reply, procedures: Record<string, Reply>) {
  const missing: Reply = { data: null, error: { code: 'PGRST202', message: 'no procedure' }, status: 404 }
  const query = { select: () => query, eq: () => query, maybeSingle: async () => row }
  return { from: () => query, rpc: async (name: string) => procedures[name] ?? missing } as unknown as SupabaseClient
}

describe('fetchQuota', () => {
  const use: Reply = { data: { note_count: 3, total_bytes: 40, image_bytes: 5 }, error: null, status: 200 }
  const ok = (data: unknown): Reply => ({ data, error: null, status: 200 })
  const figures = { noteCount: 3, totalBytes: 40, imageBytes: 5 }
  it.each([
    ['the status as one object', { get_my_quota_status: ok({ max_notes: 9, max_total_bytes: 8, max_image_bytes: 7, quota_exceeded_since: '2026-12-01T00:00:00Z' }) },
      { maxNotes: 9, maxTotalBytes: 8, maxImageBytes: 7, quotaExceededSince: '2026-12-01T00:00:00Z' }],
    ['the first row of a status array', { get_my_quota_status: ok([{ max_notes: 1, max_total_bytes: 2, max_image_bytes: 3, quota_exceeded_since: null }, { max_notes: 99 }]) },
      { maxNotes: 1, maxTotalBytes: 2, maxImageBytes: 3, quotaExceededSince: null }],
    ['the limits procedure when the status one is missing', { get_my_quota_limits: ok({ max_notes: 5, max_total_bytes: 6, max_image_bytes: 7 }) },
      { maxNotes: 5, maxTotalBytes: 6, maxImageBytes: 7, quotaExceededSince: null }],
    ['the fallback when both are missing', {}, { maxNotes: 10_000, maxTotalBytes: 500_000_000, maxImageBytes: 500_000_000, quotaExceededSince: null }],
    ['the fallback for each missing field', { get_my_quota_status: ok({ max_notes: 4, max_total_bytes: 'lots' }) },
      { maxNotes: 4, maxTotalBytes: 500_000_000, maxImageBytes: 500_000_000, quotaExceededSince: null }],
  ])('takes %s', async (_name, procedures, limits) => {
    expect(await fetchQuota(quotaClient(use, procedures), 'pk')).toEqual({ ...figures, ...limits })
  })

  it('reads an account without a row as zeros', async () => {
    expect(await fetchQuota(quotaClient(ok(null), {}), 'pk')).toMatchObject({ noteCount: 0, totalBytes: 0, imageBytes: 0 })
  })

  it.each([
    ['the row cannot be read', { data: null, error: { code: '42501', message: 'denied' }, status: 403 }, {}],
    ['the status is refused', use, { get_my_quota_status: { data: null, error: { code: '42501', message: 'denied' }, status: 403 } }],
  ] as [string, Reply, Record<string, Reply>][])('raises QuotaUnavailableError when %s', async (_name, row, procedures) => {
    await expect(fetchQuota(quotaClient(row, procedures), 'pk')).rejects.toThrow(new QuotaUnavailableError('denied'))
    await expect(fetchQuota(quotaClient(row, procedures), 'pk')).rejects.toThrow('quota unavailable: denied')
  })
})

describe('quota requests while the service does not answer', () => {
  const unreachable: Reply = { data: null, error: { code: '', message: 'TypeError: Failed to fetch' }, status: 0 }
  const answer: Reply = { data: { note_count: 1, total_bytes: 2, image_bytes: 3 }, error: null, status: 200 }
  const retries = RETRY_WAITS_MS.reduce((a, b) => a + b, 0)

  /** A client whose every quota request gets `reply()`, counting the requests. */
  function countingClient(reply: () => Reply) {
    let requests = 0
    const answerOne = async () => (requests++, reply())
    const query = { select: () => query, eq: () => query, maybeSingle: answerOne }
    const client = { from: () => query, rpc: answerOne } as unknown as SupabaseClient
    return { client, requests: () => requests }
  }

  beforeEach(() => {
    vi.useFakeTimers()
    return () => vi.useRealTimers()
  })

  it('asks once per refresh, then waits ever longer before asking again, until an answer', async () => {
    let reply = unreachable
    const c = countingClient(() => reply)
    // A refresh: the recount gets no answer, so the read right after does not go out.
    expect(await recalculateQuota(c.client, [])).toBe(false)
    await expect(fetchQuota(c.client, 'pk')).rejects.toBeInstanceOf(QuotaUnavailableError)
    expect(c.requests()).toBe(1)
    // Focus, timer and deletions asking meanwhile send nothing.
    for (let i = 0; i < 5; i++) expect(await recalculateQuota(c.client, [])).toBe(false)
    expect(c.requests()).toBe(1)
    await vi.advanceTimersByTimeAsync(QUOTA_BACKOFF_MS.first)
    expect(await recalculateQuota(c.client, [])).toBe(false)
    expect(c.requests()).toBe(2)
    // The second wait is twice the first.
    await vi.advanceTimersByTimeAsync(QUOTA_BACKOFF_MS.first)
    expect(await recalculateQuota(c.client, [])).toBe(false)
    expect(c.requests()).toBe(2)
    await vi.advanceTimersByTimeAsync(QUOTA_BACKOFF_MS.first)
    reply = answer
    expect(await recalculateQuota(c.client, [])).toBe(true)
    expect(c.requests()).toBe(3)
    // An answer ends the wait: the next failure starts again from the first wait.
    expect(await fetchQuota(c.client, 'pk')).toMatchObject({ noteCount: 1, totalBytes: 2, imageBytes: 3 })
    reply = unreachable
    expect(await recalculateQuota(c.client, [])).toBe(false)
    await vi.advanceTimersByTimeAsync(QUOTA_BACKOFF_MS.first)
    expect(await recalculateQuota(c.client, [])).toBe(false)
    expect(c.requests()).toBe(3 + 2 + 2)
  })

  it('asks again at once when the network comes back, whatever the wait', async () => {
    let reply = unreachable
    const c = countingClient(() => reply)
    // A long outage: the wait has grown to its cap.
    for (let i = 0; i < 12; i++) {
      await recalculateQuota(c.client, [])
      await vi.advanceTimersByTimeAsync(QUOTA_BACKOFF_MS.most)
    }
    expect(await recalculateQuota(c.client, [])).toBe(false)
    const held = c.requests()
    expect(await recalculateQuota(c.client, [])).toBe(false)
    expect(c.requests()).toBe(held)
    reply = answer
    window.dispatchEvent(new Event('online'))
    expect(await recalculateQuota(c.client, [])).toBe(true)
    expect(await fetchQuota(c.client, 'pk')).toMatchObject({ noteCount: 1, totalBytes: 2, imageBytes: 3 })
    expect(c.requests()).toBe(held + 3)
  })

  it('shares one read between callers at the same time, and caps the wait', async () => {
    const c = countingClient(() => unreachable)
    const reads = Promise.allSettled([fetchQuota(c.client, 'pk'), fetchQuota(c.client, 'pk'), fetchQuota(c.client, 'pk')])
    await vi.advanceTimersByTimeAsync(retries)
    expect((await reads).map((r) => r.status)).toEqual(['rejected', 'rejected', 'rejected'])
    // One read: the row and the status, each with its retries.
    expect(c.requests()).toBe(2 * (1 + RETRY_WAITS_MS.length))
    for (let i = 0; i < 12; i++) {
      await vi.advanceTimersByTimeAsync(QUOTA_BACKOFF_MS.most)
      await recalculateQuota(c.client, [])
    }
    const before = c.requests()
    await vi.advanceTimersByTimeAsync(QUOTA_BACKOFF_MS.most)
    expect(await recalculateQuota(c.client, [])).toBe(false)
    expect(c.requests()).toBe(before + 1)
  })
})
