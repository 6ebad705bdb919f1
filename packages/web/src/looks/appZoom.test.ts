// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installNativeDouble } from '@/test/nativeDouble'

async function freshZoom(stored?: string) {
  vi.resetModules()
  localStorage.clear()
  if (stored !== undefined) localStorage.setItem('marrowleaf.appZoom', stored)
  return import('./appZoom')
}

afterEach(() => {
  delete window.__FW__
  delete window.__FW_DOUBLE__
})

describe('app zoom', () => {
  it.each([
    ['1.25', 1.25],
    ['1.1', 1],
    ['abc', 1],
    ['2', 2],
  ])('restores a stored %s as %s and hands it to the webview', async (stored, level) => {
    const double = installNativeDouble()
    const zoom = await freshZoom(stored)
    await zoom.restoreAppZoom()
    expect(zoom.appZoom()).toBe(level)
    expect(double.window.zoom).toBe(level)
  })

  it('steps between the levels and stops at both ends', async () => {
    installNativeDouble()
    const zoom = await freshZoom('1.5')
    const seen: number[] = []
    for (let i = 0; i < 3; i++) {
      await zoom.stepAppZoom(1)
      seen.push(zoom.appZoom())
    }
    expect(seen).toEqual([2, 2, 2])
    await zoom.setAppZoom(0.8)
    await zoom.stepAppZoom(-1)
    expect(zoom.appZoom()).toBe(0.8)
    expect(localStorage.getItem('marrowleaf.appZoom')).toBe('0.8')
  })

  it('keeps the level in the browser, where there is no webview to zoom', async () => {
    const zoom = await freshZoom()
    await zoom.setAppZoom(1.5)
    expect(zoom.canZoom()).toBe(false)
    expect(zoom.appZoom()).toBe(1.5)
  })
})
