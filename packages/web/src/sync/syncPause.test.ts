// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { compareVersions, isOutdated, isSyncPaused, onSyncResumed, setInactivityHold, setSyncPaused, setVersionFloor, syncBlocked, useOutdated, useSyncPaused, versionFloor } from './syncPause'
import { restoreGate } from '@/store/notesRepo'

describe('compareVersions', () => {
  it.each([
    ['0.726.9', '0.726.10', -1],
    ['0.726.10', '0.726.9', 1],
    ['0.726.9', '0.726.9.0', 0],
    ['0.726.9.1', '0.726.9', 1],
    ['1', '0.999.999', 1],
    ['0.726.x', '0.726.0', 0],
    ['0.726.9-beta', '0.726.0', 0],
    ['0.726.9a', '0.726.1', -1],
    ['0..9', '0.0.9', 0],
    ['', '0.0', 0],
    ['2.0.0', '10.0.0', -1],
  ])('%s against %s is %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected)
  })
})

describe('the version floor', () => {
  beforeEach(() => localStorage.clear())

  it('stores a changed floor, removes it for none and tells the watchers only of changes', () => {
    const renders: boolean[] = []
    const { result } = renderHook(() => {
      const outdated = useOutdated()
      renders.push(outdated)
      return outdated
    })
    expect(result.current).toBe(false)
    act(() => setVersionFloor('0.800.0'))
    expect(localStorage.getItem('marrowleaf.versionFloor')).toBe('{"minVersion":"0.800.0"}')
    expect(versionFloor()).toBe('0.800.0')
    expect(result.current).toBe(true)
    expect(isOutdated()).toBe(true)
    expect(syncBlocked()).toBe(true)
    const before = renders.length
    act(() => setVersionFloor('0.800.0'))
    expect(renders.length).toBe(before)
    act(() => setVersionFloor('0.726.9'))
    expect(result.current).toBe(false)
    act(() => setVersionFloor(null))
    expect(localStorage.getItem('marrowleaf.versionFloor')).toBeNull()
    expect(versionFloor()).toBeNull()
  })

  it('reads an unreadable record as no floor', () => {
    localStorage.setItem('marrowleaf.versionFloor', '{"minVersion":7}')
    expect(versionFloor()).toBeNull()
    localStorage.setItem('marrowleaf.versionFloor', 'not json')
    expect(isOutdated()).toBe(false)
  })

  it('follows a floor written by another tab', () => {
    const { result } = renderHook(() => useOutdated())
    localStorage.setItem('marrowleaf.versionFloor', '{"minVersion":"9.0.0"}')
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: 'marrowleaf.versionFloor' })))
    expect(result.current).toBe(true)
  })
})

describe('the pause switch', () => {
  beforeEach(() => localStorage.clear())

  it('blocks sync while paused and asks for a run on resume, once', () => {
    const resumed: number[] = []
    const stop = onSyncResumed(() => resumed.push(1))
    const { result } = renderHook(() => useSyncPaused())
    act(() => setSyncPaused(true))
    expect(result.current).toBe(true)
    expect(isSyncPaused() && syncBlocked()).toBe(true)
    act(() => setSyncPaused(true))
    act(() => setSyncPaused(false))
    act(() => setSyncPaused(false))
    expect(result.current).toBe(false)
    expect(syncBlocked()).toBe(false)
    expect(resumed).toHaveLength(1)
    stop()
  })

  it('follows a pause and a resume from another tab within one storage event each', () => {
    const resumed: number[] = []
    const stop = onSyncResumed(() => resumed.push(1))
    const { result } = renderHook(() => useSyncPaused())
    localStorage.setItem('marrowleaf.syncPaused', '1')
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: 'marrowleaf.syncPaused', newValue: '1' })))
    expect(result.current).toBe(true)
    localStorage.removeItem('marrowleaf.syncPaused')
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: 'marrowleaf.syncPaused', newValue: null })))
    expect(result.current).toBe(false)
    expect(resumed).toHaveLength(1)
    stop()
  })
})

describe('the restore gate', () => {
  beforeEach(() => {
    localStorage.clear()
    setInactivityHold(false)
  })

  it.each([
    ['nothing holds sync', () => {}, 'wait'],
    ['the switch is off', () => setSyncPaused(true), 'paused'],
    ['the inactivity hold', () => setInactivityHold(true), 'paused'],
    ['a floor above this version', () => setVersionFloor('999.0.0'), 'belowFloor'],
    ['a floor above this version while paused', () => (setSyncPaused(true), setVersionFloor('999.0.0')), 'belowFloor'],
  ] as const)('says why no pull comes when %s', (_, hold, expected) => {
    hold()
    expect(restoreGate()).toBe(expected)
  })
})
