import { afterEach, describe, expect, it, vi } from 'vitest'
import { CHALLENGE_TAKE_MS, ChallengeTokenPool, singleToken } from './challengeTokens'

afterEach(() => {
  vi.useRealTimers()
})

describe('the tokens of one sign-in', () => {
  it('gives each token once, in the order the widget reported them, and asks only when it holds none', async () => {
    const pool = new ChallengeTokenPool()
    const ask = vi.fn()
    pool.supply(ask)
    pool.put('a')
    pool.put('b')
    expect([await pool.take(), await pool.take()]).toEqual(['a', 'b'])
    expect(ask).not.toHaveBeenCalled()
    const next = pool.take()
    expect(ask).toHaveBeenCalledTimes(1)
    pool.put('c')
    expect(await next).toBe('c')
    expect(pool.ready).toBe(false)
  })

  it.each([
    ['the widget reports a lapsed token', (pool: ChallengeTokenPool) => pool.put(null)],
    ['the widget leaves the page', (pool: ChallengeTokenPool) => pool.supply(null)],
    ['no token comes in time', () => vi.advanceTimersByTime(CHALLENGE_TAKE_MS)],
  ])('lets a waiting call go without a token when %s, and drops what it held', async (_what, end) => {
    vi.useFakeTimers()
    const pool = new ChallengeTokenPool()
    pool.supply(() => {})
    const waiting = pool.take()
    end(pool)
    expect(await waiting).toBeUndefined()
    // A token that comes after its call went on is held for the next one.
    pool.put('late')
    expect(await pool.take()).toBe('late')
  })

  it('answers nothing without a widget, and a single token only once', async () => {
    expect(await new ChallengeTokenPool().take()).toBeUndefined()
    const one = singleToken('only')
    expect([await one.take(), await one.take()]).toEqual(['only', undefined])
  })
})
