// @vitest-environment jsdom
// @vitest-environment-options { "url": "http://localhost/?demo=1" }
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, expect, it, vi } from 'vitest'
import { isDemo } from '@/lib/demo'
import { UpdateNotices } from './UpdateNotices'
import { FIRST_POLL_MS, POLL_INTERVAL_MS } from './versionPoll'

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

it('the demo never polls for a newer deployment', async () => {
  expect(isDemo()).toBe(true)
  vi.useFakeTimers()
  const fetchMock = vi.fn(async () => new Response('{"version":"9.0.0"}'))
  vi.stubGlobal('fetch', fetchMock)
  const view = render(<UpdateNotices />)
  await act(() => vi.advanceTimersByTimeAsync(FIRST_POLL_MS + 2 * POLL_INTERVAL_MS))
  document.dispatchEvent(new Event('visibilitychange'))
  expect(fetchMock).not.toHaveBeenCalled()
  expect(view.container.innerHTML).toBe('')
})
