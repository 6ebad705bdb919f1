// The account's storage use as the workspace keeps it for the stores' quota checks: a refresh
// asks the service to recount, then reads the figures. One refresh runs at a time (a refresh
// asked for meanwhile shares it) and an unchanged answer tells nobody.
import type { SupabaseClient } from '@supabase/supabase-js'
import { createContext, useContext, useSyncExternalStore } from 'react'
import { RECOUNT_PENDING_MAX, fetchQuota, recalculateQuota } from '@/account/devices'
import { db } from '@/store/db'

export interface StorageUsage {
  /** Notes plus pictures. */
  usedBytes: number
  limitBytes: number
}

export interface UsageSource {
  recount(): Promise<unknown>
  read(): Promise<StorageUsage>
}

export function createStorageUsage(source: UsageSource) {
  let current: StorageUsage | null = null
  let running: Promise<StorageUsage | null> | null = null
  const listeners = new Set<() => void>()

  async function run(): Promise<StorageUsage | null> {
    try {
      await source.recount()
      const next = await source.read()
      if (!current || current.usedBytes !== next.usedBytes || current.limitBytes !== next.limitBytes) {
        current = next
        for (const l of listeners) l()
      }
    } catch (e) {
      console.warn('[quota] storage usage not read:', e)
    }
    return current
  }

  return {
    get: () => current,
    refresh(): Promise<StorageUsage | null> {
      running ??= run().finally(() => (running = null))
      return running
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

export type StorageUsageTracker = ReturnType<typeof createStorageUsage>

/** The workspace's tracker for the panes that show the figures (the Files view's storage bar). */
export const StorageUsageContext = createContext<StorageUsageTracker | null>(null)

const noTracker = () => () => {}
const nothing = () => null

/** The last figures and the refresh; null without a tracker. */
export function useStorageUsage(): { usage: StorageUsage | null; refresh: () => Promise<unknown> } | null {
  const tracker = useContext(StorageUsageContext)
  const usage = useSyncExternalStore(tracker?.subscribe ?? noTracker, tracker?.get ?? nothing, tracker?.get ?? nothing)
  return tracker ? { usage, refresh: tracker.refresh } : null
}

/** The service's figures for an account: the pending blob deletions of this device stay out of the recount. */
export function serviceUsageSource(client: SupabaseClient, pubkey: string): UsageSource {
  return {
    recount: async () => recalculateQuota(client, (await db.blobGC.limit(RECOUNT_PENDING_MAX).primaryKeys()) as string[]),
    read: async () => {
      const q = await fetchQuota(client, pubkey)
      return { usedBytes: q.totalBytes + q.imageBytes, limitBytes: q.maxTotalBytes }
    },
  }
}
