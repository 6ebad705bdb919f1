import { describe, expect, it } from 'vitest'
import { shortBytes, storagePercent } from './StorageBar'

describe('storage bar', () => {
  it('computes the share used and hides without an allowance', () => {
    expect(storagePercent(50, 200)).toBe(25)
    expect(storagePercent(300, 200)).toBe(100)
    expect(storagePercent(10, 0)).toBeNull()
    expect(storagePercent(10, -1)).toBeNull()
  })
  it('writes sizes without a trailing .0', () => {
    expect([2_000_000, 1_500, 999, 2_500_000_000].map(shortBytes)).toEqual(['2 MB', '1.5 KB', '999 B', '2.50 GB'])
  })
})
