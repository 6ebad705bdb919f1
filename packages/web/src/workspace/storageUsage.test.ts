import { describe, expect, it, vi } from 'vitest'
import { createStorageUsage, type StorageUsage } from './storageUsage'

/** A source whose reads wait until the test answers them, in order. */
function heldSource() {
  const steps: string[] = []
  const answers: ((u: StorageUsage) => void)[] = []
  return {
    steps,
    answer: (u: StorageUsage) => answers.shift()!(u),
    source: {
      recount: async () => void steps.push('recount'),
      read: () => (steps.push('read'), new Promise<StorageUsage>((r) => answers.push(r))),
    },
  }
}

describe('storage usage', () => {
  it('recounts before it reads, runs one refresh at a time and tells nobody about an unchanged answer', async () => {
    const held = heldSource()
    const usage = createStorageUsage(held.source)
    const heard = vi.fn()
    usage.subscribe(heard)
    const first = usage.refresh()
    const second = usage.refresh()
    expect(second).toBe(first)
    await vi.waitFor(() => expect(held.steps).toEqual(['recount', 'read']))
    held.answer({ usedBytes: 10, limitBytes: 100 })
    expect(await first).toEqual({ usedBytes: 10, limitBytes: 100 })
    expect(heard).toHaveBeenCalledTimes(1)

    const third = usage.refresh()
    await vi.waitFor(() => expect(held.steps).toHaveLength(4))
    held.answer({ usedBytes: 10, limitBytes: 100 })
    await third
    expect(heard).toHaveBeenCalledTimes(1)
    expect(held.steps).toEqual(['recount', 'read', 'recount', 'read'])
  })

  it('keeps the last figures when a refresh fails', async () => {
    let fail = false
    const usage = createStorageUsage({
      recount: async () => {
        if (fail) throw new Error('offline')
      },
      read: async () => ({ usedBytes: 1, limitBytes: 2 }),
    })
    await usage.refresh()
    fail = true
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await usage.refresh()).toEqual({ usedBytes: 1, limitBytes: 2 })
  })
})
