// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CHUNK_OFFLINE_EVENT, handlePreloadError, isChunkLoadError, runTracked } from './chunkLoad'

describe('isChunkLoadError', () => {
  it.each([
    ['Failed to fetch dynamically imported module: /assets/x.js', true],
    ['error loading Dynamically Imported Module', true],
    ['Importing a module script failed.', true],
    ['Unable to preload CSS for /assets/a.css', true],
    ['Cannot read properties of undefined', false],
    ['', false],
  ])('%s → %s', (message, expected) => {
    expect(isChunkLoadError(new Error(message))).toBe(expected)
  })
})

describe('a failed module preload', () => {
  const online = (on: boolean) => vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(on)
  beforeEach(() => sessionStorage.clear())
  afterEach(() => vi.restoreAllMocks())

  it('reloads once per session while online', () => {
    online(true)
    const reload = vi.fn()
    const first = new Event('vite:preloadError', { cancelable: true })
    handlePreloadError(first, reload)
    handlePreloadError(new Event('vite:preloadError', { cancelable: true }), reload)
    expect(reload).toHaveBeenCalledOnce()
    expect(first.defaultPrevented).toBe(true)
  })

  it('raises the offline event instead of reloading while offline', () => {
    online(false)
    const reload = vi.fn()
    const seen = vi.fn()
    window.addEventListener(CHUNK_OFFLINE_EVENT, seen)
    handlePreloadError(new Event('vite:preloadError', { cancelable: true }), reload)
    window.removeEventListener(CHUNK_OFFLINE_EVENT, seen)
    expect(reload).not.toHaveBeenCalled()
    expect(seen).toHaveBeenCalledOnce()
  })

  it('is ignored while a tracked load is pending', async () => {
    online(true)
    const reload = vi.fn()
    let finish!: () => void
    const load = runTracked(() => new Promise<void>((r) => (finish = r)))
    handlePreloadError(new Event('vite:preloadError', { cancelable: true }), reload)
    finish()
    await load
    expect(reload).not.toHaveBeenCalled()
    handlePreloadError(new Event('vite:preloadError', { cancelable: true }), reload)
    expect(reload).toHaveBeenCalledOnce()
  })
})
