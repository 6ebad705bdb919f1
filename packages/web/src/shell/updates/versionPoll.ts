// The web build's check for a newer deployment: "/version.json" of this origin,
// fetched past every cache.
import { compareVersions } from '@/sync/syncPause'
import { APP_VERSION } from '@/lib/version'

export const FIRST_POLL_MS = 30_000
export const POLL_INTERVAL_MS = 600_000

/** The deployed version, or null when the request fails or the body names none. */
export async function fetchDeployedVersion(now = Date.now()): Promise<string | null> {
  try {
    const response = await fetch(`/version.json?t=${now}`, { cache: 'no-store', headers: { 'cache-control': 'no-cache' } })
    if (!response.ok) return null
    const body: unknown = await response.json()
    const version = body && typeof body === 'object' ? (body as { version?: unknown }).version : undefined
    return typeof version === 'string' ? version : null
  } catch {
    return null
  }
}

/**
 * Polls 30 seconds after the start, then every 10 minutes and whenever the page
 * becomes visible; hands on each deployed version newer than this page's.
 * Answers the function that stops it.
 */
export function startVersionPoll(onNewer: (version: string) => void): () => void {
  let stopped = false
  const poll = () => {
    void fetchDeployedVersion().then((version) => {
      if (!stopped && version !== null && compareVersions(version, APP_VERSION) > 0) onNewer(version)
    })
  }
  let interval: ReturnType<typeof setInterval> | undefined
  const first = setTimeout(() => {
    poll()
    interval = setInterval(poll, POLL_INTERVAL_MS)
  }, FIRST_POLL_MS)
  const onVisibility = () => {
    if (document.visibilityState === 'visible') poll()
  }
  document.addEventListener('visibilitychange', onVisibility)
  return () => {
    stopped = true
    clearTimeout(first)
    clearInterval(interval)
    document.removeEventListener('visibilitychange', onVisibility)
  }
}
