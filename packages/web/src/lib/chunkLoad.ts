// Failed module loads. A page built before a release asks for chunks that the
// new build no longer has: the bundler reports it, and the page reloads once per
// browser session to pick up the new build, or tells the workspace it is offline.
// Lazy loads that recover on their own (`runTracked`) do not reload the page.

export const RELOADED_FOR_PRELOAD_ERROR = 'ml:reloaded-for-preload-error'
export const CHUNK_OFFLINE_EVENT = 'ml:chunk-offline'
const PRELOAD_ERROR_EVENT = 'vite:preloadError'

const CHUNK_ERROR = /dynamically imported module|module script failed|unable to preload/i

export function isChunkLoadError(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
  return CHUNK_ERROR.test(message)
}

let pending = 0

/** Runs a lazy load while counting it as pending, so that its failure does not reload the page. */
export async function runTracked<T>(load: () => Promise<T>): Promise<T> {
  pending++
  try {
    return await load()
  } finally {
    pending--
  }
}

export function trackedLoadsPending(): number {
  return pending
}

function sessionFlag(name: string): string | null {
  try {
    return sessionStorage.getItem(name)
  } catch {
    return null
  }
}

/** Handles the bundler's report of a failed module preload (a boot step). */
export function handlePreloadError(event: Event, reload: () => void = () => location.reload()): void {
  if (pending > 0) return
  if (typeof navigator !== 'undefined' && navigator.onLine === false) {
    window.dispatchEvent(new Event(CHUNK_OFFLINE_EVENT))
    return
  }
  if (sessionFlag(RELOADED_FOR_PRELOAD_ERROR) === '1') return
  try {
    sessionStorage.setItem(RELOADED_FOR_PRELOAD_ERROR, '1')
  } catch {
    // Without session storage the flag cannot guard a reload loop: stay on this page.
    return
  }
  event.preventDefault()
  reload()
}

export function installPreloadErrorHandler(): void {
  window.addEventListener(PRELOAD_ERROR_EVENT, (e) => handlePreloadError(e))
}
