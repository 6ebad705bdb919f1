// What the frame's notice banners show: the summary of failed pushes and whether the storage
// quota refused a write. The sync side publishes into it; the banners read it. One state per
// workspace store, so a second workspace (another account) starts clean.
import { useSyncExternalStore } from 'react'
import type { WorkspaceStore } from './workspaceStore'

export interface PushErrorSummary {
  count: number
  lastMessage: string | null
}

export interface FrameNoticesState {
  pushErrors: PushErrorSummary
  /** The summary the user dismissed; the banner stays away while the summary equals it. */
  dismissedPushErrors: PushErrorSummary | null
  quotaExceeded: boolean
  /** Dismissed while the quota stays exceeded; a reading under the limit ends it. */
  quotaDismissed: boolean
}

const samePushErrors = (a: PushErrorSummary | null, b: PushErrorSummary) => !!a && a.count === b.count && a.lastMessage === b.lastMessage

export function createFrameNotices() {
  let state: FrameNoticesState = { pushErrors: { count: 0, lastMessage: null }, dismissedPushErrors: null, quotaExceeded: false, quotaDismissed: false }
  const listeners = new Set<() => void>()
  const set = (patch: Partial<FrameNoticesState>) => {
    state = { ...state, ...patch }
    for (const l of listeners) l()
  }
  return {
    getState: () => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    /** The runner's summary after each run; an equal one changes nothing. */
    publishPushErrors(summary: PushErrorSummary): void {
      if (!samePushErrors(state.pushErrors, summary)) set({ pushErrors: { count: summary.count, lastMessage: summary.lastMessage } })
    },
    dismissPushErrors(): void {
      set({ dismissedPushErrors: state.pushErrors })
    },
    /** Set by a quota refusal (a push or an upload), cleared when a quota reading is under the limit. */
    setQuotaExceeded(exceeded: boolean): void {
      if (exceeded !== state.quotaExceeded) set({ quotaExceeded: exceeded, ...(exceeded ? {} : { quotaDismissed: false }) })
    },
    dismissQuota(): void {
      set({ quotaDismissed: true })
    },
  }
}

export type FrameNotices = ReturnType<typeof createFrameNotices>

/** Whether the push-error banner shows. */
export const pushErrorsShown = (s: FrameNoticesState): boolean => s.pushErrors.count > 0 && !samePushErrors(s.dismissedPushErrors, s.pushErrors)

export const quotaShown = (s: FrameNoticesState): boolean => s.quotaExceeded && !s.quotaDismissed

const byStore = new WeakMap<WorkspaceStore, FrameNotices>()

/** The notices of a workspace, made on first use. */
export function noticesOf(store: WorkspaceStore): FrameNotices {
  let notices = byStore.get(store)
  if (!notices) byStore.set(store, (notices = createFrameNotices()))
  return notices
}

export function useFrameNotices(store: WorkspaceStore): FrameNoticesState {
  const notices = noticesOf(store)
  return useSyncExternalStore(notices.subscribe, notices.getState, notices.getState)
}
