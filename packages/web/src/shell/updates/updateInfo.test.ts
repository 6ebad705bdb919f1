// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { SNOOZE_MS, isSnoozed, recordUpdateVersion, resetUpdateInfo, snoozeVersion, useUpdateInfo } from './updateInfo'

const T0 = Date.UTC(2026, 11, 15, 9, 0, 0)

describe('the update information store', () => {
  beforeEach(resetUpdateInfo)

  it('holds the newest reported version for the screens that read it', () => {
    const { result } = renderHook(() => useUpdateInfo())
    expect(result.current).toBeNull()
    act(() => recordUpdateVersion('0.726.10'))
    expect(result.current).toBe('0.726.10')
    act(() => recordUpdateVersion('0.726.9'))
    expect(result.current).toBe('0.726.10')
    act(() => recordUpdateVersion('1.0.0'))
    expect(result.current).toBe('1.0.0')
  })
})

describe('the snooze', () => {
  beforeEach(() => localStorage.clear())

  it('puts off one version for 48 hours', () => {
    snoozeVersion('1.2.0', T0)
    expect(JSON.parse(localStorage.getItem('marrowleaf.updateSnooze')!)).toEqual({ version: '1.2.0', until: T0 + SNOOZE_MS })
    expect(SNOOZE_MS).toBe(48 * 3_600_000)
    expect(isSnoozed('1.2.0', T0 + SNOOZE_MS - 1)).toBe(true)
    expect(isSnoozed('1.2.0', T0 + SNOOZE_MS)).toBe(false)
    expect(isSnoozed('1.2.1', T0 + 1)).toBe(false)
  })

  it.each(['not json', '{"version":"1.2.0","until":"soon"}', '[]', 'null'])('reads %s as no snooze', (stored) => {
    localStorage.setItem('marrowleaf.updateSnooze', stored)
    expect(isSnoozed('1.2.0', T0)).toBe(false)
  })
})
