// What the workspace does over its lifetime around the store: the start-up (the first read,
// then the first sync, the pending note link), the clearing of default titles after the first
// paint, the re-read when the page comes back (also from the back-forward cache), and the
// storage-use refreshes, and the background work of the start (preloads, the re-seal sweep).
import { useEffect, useRef } from 'react'
import { afterPaint } from '@/lib/afterPaint'
import { takePendingLink } from '@/lib/noteShortcut'
import { scheduleStartupWork } from './startupWork'
import type { StorageUsageTracker } from '@/workspace/storageUsage'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'

export const USAGE_REFRESH_MS = 60_000
const USAGE_VIEWS: readonly string[] = ['files', 'trash']

const started = new WeakSet<WorkspaceStore>()

export function useWorkspaceLifecycle(store: WorkspaceStore, usage: StorageUsageTracker | null, notFound: () => void): void {
  const { localReadDone, partialItems, firstSyncDone, view } = useWorkspaceState(store)
  const missing = useRef(notFound)
  missing.current = notFound

  useEffect(() => {
    // Once per store, also when a development double mount runs the effect twice.
    if (started.has(store)) return
    started.add(store)
    void store.startUp(takePendingLink(), () => missing.current())
  }, [store])

  useEffect(() => scheduleStartupWork(), [store])

  // Work the first screen does not show waits until the first list is painted.
  useEffect(() => {
    if (!localReadDone || partialItems) return
    void afterPaint().then(() => store.clearDefaultTitles().catch((e) => console.warn('[load] default titles not cleared:', e)))
  }, [store, localReadDone, partialItems])

  useEffect(() => {
    const reread = () => void store.loadItems('[resume] notes re-read failed:')
    const onVisible = () => {
      if (document.visibilityState === 'visible') reread()
    }
    const onPageShow = (e: PageTransitionEvent) => {
      if (e.persisted) reread()
    }
    document.addEventListener('visibilitychange', onVisible)
    window.addEventListener('pageshow', onPageShow)
    return () => {
      document.removeEventListener('visibilitychange', onVisible)
      window.removeEventListener('pageshow', onPageShow)
    }
  }, [store])

  useEffect(() => {
    if (usage && firstSyncDone) void usage.refresh()
  }, [usage, firstSyncDone])

  useEffect(() => {
    if (!usage || !USAGE_VIEWS.includes(view)) return
    const refresh = () => void usage.refresh()
    const onVisible = () => {
      if (document.visibilityState === 'visible') refresh()
    }
    const timer = setInterval(refresh, USAGE_REFRESH_MS)
    window.addEventListener('focus', refresh)
    document.addEventListener('visibilitychange', onVisible)
    return () => {
      clearInterval(timer)
      window.removeEventListener('focus', refresh)
      document.removeEventListener('visibilitychange', onVisible)
    }
  }, [usage, view])
}
