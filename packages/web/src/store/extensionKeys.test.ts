import { describe, expect, it } from 'vitest'
import { clearExtensionKeys } from './extensionKeys'
import type { RegisterMap } from './registers'

describe('extension keys', () => {
  it('clears only keys with a live value, stamping past the old time', () => {
    const at = '2030-01-01T00:00:00.000Z'
    const live = 'p:' + '0'.repeat(32)
    const gone = 'p:' + '1'.repeat(32)
    const map: RegisterMap = { [live]: { v: 'half', at }, [gone]: { v: null, at } }
    const out = clearExtensionKeys(map, [live, gone, 'k:absent'])
    expect(out[live]).toEqual({ v: null, at: '2030-01-01T00:00:00.001Z' })
    expect(out[gone]).toBe(map[gone])
    expect(Object.keys(out)).toHaveLength(2)
  })
})
