import { afterEach, describe, expect, it, vi } from 'vitest'
import { DownloadStalledError, MAX_OBJECT_BYTES, readCapped } from './blobStore'

/** A stream of `pieces` chunks of `size` bytes; counts how many were pulled. */
function streamOf(pieces: number, size: number) {
  let pulled = 0
  let cancelled = false
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (pulled === pieces) return controller.close()
      pulled++
      controller.enqueue(new Uint8Array(size).fill(pulled & 0xff))
    },
    cancel() {
      cancelled = true
    },
  })
  return { stream, pulled: () => pulled, cancelled: () => cancelled }
}

describe('readCapped', () => {
  it('the cap is the largest attachment with its header and length, in the bound form', () => {
    expect(MAX_OBJECT_BYTES).toBe(100_000_000 + 10_000 + 4 + 44)
  })

  it.each<[string, number, number, number, number | null]>([
    ['under the cap: every byte, in order', 3, 10, 100, 30],
    ['exactly at the cap', 4, 25, 100, 100],
    ['one byte past it: nothing', 101, 1, 100, null],
    ['a piece past it: nothing', 2, 60, 100, null],
    ['empty', 0, 1, 100, 0],
  ])('%s', async (_name, pieces, size, cap, length) => {
    const s = streamOf(pieces, size)
    const got = await readCapped(s.stream, cap)
    expect(got === null ? null : got.length).toBe(length)
    if (got && pieces) expect([got[0], got[got.length - 1]]).toEqual([1, pieces & 0xff])
    // Past the cap the rest is not read: the stream is let go at once.
    expect(s.cancelled()).toBe(length === null)
    if (length === null) expect(s.pulled()).toBeLessThan(pieces + 1)
  })

  it('stops a long stream at the cap instead of reading it whole', async () => {
    const s = streamOf(1_000, 1_000)
    expect(await readCapped(s.stream, 5_500)).toBeNull()
    expect(s.pulled()).toBeLessThanOrEqual(7)
  })

  describe('a stream that stops sending', () => {
    afterEach(() => vi.useRealTimers())

    /** Sends `sent` chunks of 10 bytes, one each `everyMs`, then nothing more and never ends. */
    function stalling(sent: number, everyMs: number) {
      let pulled = 0
      let cancelled = false
      const stream = new ReadableStream<Uint8Array>({
        async pull(controller) {
          if (pulled === sent) return new Promise<void>(() => {})
          await new Promise((resolve) => setTimeout(resolve, everyMs))
          pulled++
          controller.enqueue(new Uint8Array(10))
        },
        cancel() {
          cancelled = true
        },
      })
      return { stream, cancelled: () => cancelled }
    }

    it.each<[string, number, number]>([
      ['from the start', 0, 0],
      ['after a slow start that kept sending', 5, 900],
    ])('is let go %s, once nothing came for the stall time', async (_name, sent, everyMs) => {
      vi.useFakeTimers()
      const s = stalling(sent, everyMs)
      const read = readCapped(s.stream, 1_000, 1_000)
      const outcome = read.then(
        () => 'read',
        (e) => (e instanceof DownloadStalledError ? 'stalled' : String(e)),
      )
      await vi.advanceTimersByTimeAsync(sent * everyMs + 999)
      expect(s.cancelled()).toBe(false)
      await vi.advanceTimersByTimeAsync(10)
      expect(await outcome).toBe('stalled')
      expect(s.cancelled()).toBe(true)
    })
  })
})
