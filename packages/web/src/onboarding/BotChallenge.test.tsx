// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ChallengeTokenPool } from '@/account/challengeTokens'
import { BotChallenge, CHALLENGE_RETRY_MS, CHALLENGE_TIMEOUT_MS, type ChallengeOptions } from './BotChallenge'

/** Script elements the widget added, each answered by the test. */
let scripts: HTMLScriptElement[] = []

beforeEach(() => {
  vi.useFakeTimers()
  vi.stubEnv('VITE_BOT_CHALLENGE_SCRIPT', 'https://challenge.example/api.js')
  vi.stubEnv('VITE_BOT_CHALLENGE_SITE_KEY', 'site-1')
  scripts = []
  const append = document.head.appendChild.bind(document.head)
  vi.spyOn(document.head, 'appendChild').mockImplementation((node) => {
    if (node instanceof HTMLScriptElement) {
      scripts.push(node)
      return node
    }
    return append(node)
  })
  delete window.mlBotChallenge
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.unstubAllEnvs()
  vi.restoreAllMocks()
})

function provider() {
  const rendered: ChallengeOptions[] = []
  const reset = vi.fn()
  window.mlBotChallenge = {
    render: (_el, options) => rendered.push(options),
    reset,
  }
  return { rendered, reset }
}

const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0)
})

describe('the bot-challenge widget', () => {
  it('loads the script, renders for the action "link" and reports the token, with no time-out after it', async () => {
    const onToken = vi.fn()
    const onTimeout = vi.fn()
    render(<BotChallenge onToken={onToken} onTimeout={onTimeout} />)
    expect(scripts.map((s) => s.src)).toEqual(['https://challenge.example/api.js'])
    const { rendered } = provider()
    await act(async () => scripts[0].onload!(new Event('load')))
    await flush()
    expect(rendered).toHaveLength(1)
    expect(rendered[0]).toMatchObject({ siteKey: 'site-1', action: 'link', theme: 'auto', size: 'flexible' })
    act(() => rendered[0].onToken('token-1'))
    expect(onToken).toHaveBeenCalledWith('token-1')
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CHALLENGE_TIMEOUT_MS * 2)
    })
    expect(onTimeout).not.toHaveBeenCalled()
  })

  it('reports null and resets on an error or an expiry', async () => {
    const { rendered, reset } = provider()
    const onToken = vi.fn()
    render(<BotChallenge onToken={onToken} onTimeout={vi.fn()} />)
    await flush()
    expect(scripts).toHaveLength(0) // the API is already on the page
    act(() => rendered[0].onError('network'))
    act(() => rendered[0].onToken('t'))
    act(() => rendered[0].onExpire())
    expect(onToken.mock.calls).toEqual([[null], ['t'], [null]])
    expect(reset).toHaveBeenCalledTimes(2)
  })

  it('tries a failed script again every 5 s and times out after 20 s without a token', async () => {
    const onTimeout = vi.fn()
    render(<BotChallenge onToken={vi.fn()} onTimeout={onTimeout} />)
    await act(async () => scripts[0].onerror!(new Event('error')))
    await flush()
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CHALLENGE_RETRY_MS - 1)
    })
    expect(scripts).toHaveLength(1)
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1)
    })
    expect(scripts).toHaveLength(2)
    await act(async () => scripts[1].onerror!(new Event('error')))
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CHALLENGE_RETRY_MS)
    })
    expect(scripts).toHaveLength(3)
    expect(onTimeout).not.toHaveBeenCalled()
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CHALLENGE_TIMEOUT_MS - 2 * CHALLENGE_RETRY_MS)
    })
    expect(onTimeout).toHaveBeenCalledTimes(1)
    await act(async () => scripts[2].onerror!(new Event('error')))
  })

  it('adds the script once for two widgets on one page', async () => {
    render(
      <>
        <BotChallenge onToken={vi.fn()} onTimeout={vi.fn()} />
        <BotChallenge onToken={vi.fn()} onTimeout={vi.fn()} />
      </>,
    )
    const { rendered } = provider()
    await act(async () => scripts[0].onload!(new Event('load')))
    await flush()
    expect(scripts).toHaveLength(1)
    expect(rendered).toHaveLength(2)
  })

  it('reports null and times out at once on a page that is not http(s), loading nothing', () => {
    const real = window.location
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...real, protocol: 'app:' } as Location)
    const onToken = vi.fn()
    const onTimeout = vi.fn()
    render(<BotChallenge onToken={onToken} onTimeout={onTimeout} />)
    expect(onToken).toHaveBeenCalledWith(null)
    expect(onTimeout).toHaveBeenCalledTimes(1)
    expect(scripts).toHaveLength(0)
  })
  it.each([
    ['executes the passed widget', true],
    ['resets the widget for a new answer, as its provider has no execute', false],
  ])('hands a pool each token and, for the next one a call asks, %s', async (_what, executes) => {
    const { rendered, reset } = provider()
    const execute = vi.fn((id: string | number) => rendered[Number(id) - 1].onToken(`token-${execute.mock.calls.length + 1}`))
    if (executes) window.mlBotChallenge!.execute = execute
    const pool = new ChallengeTokenPool()
    const onToken = vi.fn()
    const { unmount } = render(<BotChallenge tokens={pool} onToken={onToken} onTimeout={vi.fn()} />)
    await flush()
    act(() => rendered[0].onToken('token-1'))
    expect(pool.ready).toBe(true)
    expect(await pool.take()).toBe('token-1')
    const next = pool.take()
    if (executes) {
      expect(await next).toBe('token-2')
      expect(execute).toHaveBeenCalledWith(1)
      expect(reset).not.toHaveBeenCalled()
    } else {
      expect(reset).toHaveBeenCalledWith(1)
      act(() => rendered[0].onToken('answered-again'))
      expect(await next).toBe('answered-again')
    }
    expect(onToken.mock.calls.length).toBe(2)
    // Gone from the page: a call that asks then goes without.
    unmount()
    expect(await pool.take()).toBeUndefined()
  })
})
