import { describe, expect, it } from 'vitest'
import { ObjectUrlCache, loadHeld } from './mediaUrls'

function cache(budget: number) {
  const revoked: string[] = []
  let n = 0
  const c = new ObjectUrlCache({ budget, create: () => `blob:test/${++n}`, revoke: (url) => revoked.push(url) })
  const blob = (size: number) => new Blob([new Uint8Array(size)])
  return { c, revoked, blob }
}

describe('ObjectUrlCache', () => {
  it('one address per id: asked again, the same one, made once', () => {
    const { c, blob } = cache(100)
    const url = c.put('a', blob(10))
    expect(c.put('a', blob(10))).toBe(url)
    expect(c.get('a')).toBe(url)
    expect(c.idOf(url)).toBe('a')
    expect(c.heldBytes()).toBe(10)
  })

  it('past the bound the least recently used ones go, never one that is shown', () => {
    const { c, revoked, blob } = cache(100)
    const a = c.put('a', blob(40))
    const b = c.put('b', blob(40))
    const release = c.hold('a')
    c.get('b') // b used after a; a is held anyway
    c.put('c', blob(40))
    // a is shown and stays; b was the only one to let go.
    expect(revoked).toEqual([b])
    expect(c.idOf(a)).toBe('a')
    expect(c.get('b')).toBeUndefined()
    expect(c.idOf(b)).toBeNull()
    expect(c.heldBytes()).toBe(80)
    release()
    c.put('d', blob(40))
    // The oldest unshown: a (c and d newer).
    expect(revoked).toEqual([b, a])
    expect(c.heldBytes()).toBeLessThanOrEqual(100)
  })

  it('a new address is never let go at once, even when every other one is shown', () => {
    const { c, revoked, blob } = cache(50)
    c.put('a', blob(40))
    const ra = c.hold('a')
    c.put('b', blob(40))
    const rb = c.hold('b')
    expect(revoked).toEqual([])
    expect(c.heldBytes()).toBe(80)
    expect(c.peakBytes()).toBe(80)
    ra()
    ra() // a second release counts once
    expect(revoked).toEqual(['blob:test/1'])
    rb()
    expect(c.heldBytes()).toBe(40)
  })

  describe('loadHeld', () => {
    // The loader of a puts its address, and the first time, before its caller goes on, b's loader puts one too.
    const racing = (c: ObjectUrlCache, blob: (n: number) => Blob) => {
      let calls = 0
      return async () => {
        const url = c.put('a', blob(80))
        await Promise.resolve()
        if (++calls === 1) c.put('b', blob(80))
        return url
      }
    }

    it('an address taken without it can be let go before it is shown', async () => {
      const { c, revoked, blob } = cache(100)
      const url = await racing(c, blob)()
      c.hold('a')
      expect(revoked).toContain(url)
    })

    it('hands back a live address, already held, made again when it was let go', async () => {
      const { c, revoked, blob } = cache(100)
      const got = (await loadHeld(c, 'a', racing(c, blob)))!
      expect(revoked).not.toContain(got.url)
      expect(c.idOf(got.url)).toBe('a')
      // Held: more pictures do not let it go.
      c.put('c', blob(80))
      expect(c.idOf(got.url)).toBe('a')
      got.release()
    })

    it('nothing to load, nothing held', async () => {
      const { c } = cache(100)
      expect(await loadHeld(c, 'a', async () => null)).toBeNull()
    })
  })
})
