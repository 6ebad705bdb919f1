// The tab each pane of the settings window shows, kept by the window so that a search hit or a
// `navigate` can switch it; emptied whenever the section changes.
import { createContext, useCallback, useContext, useState } from 'react'

export interface PaneTabMemory {
  get(key: string): string | undefined
  set(key: string, tab: string): void
}

export function createPaneTabMemory(): PaneTabMemory & { clear(): void } {
  const tabs = new Map<string, string>()
  return {
    get: (key) => tabs.get(key),
    set: (key, tab) => void tabs.set(key, tab),
    clear: () => tabs.clear(),
  }
}

export const PaneTabContext = createContext<PaneTabMemory | null>(null)

/** A pane's tab: the remembered one, else the default; outside the window a plain state. */
export function usePaneTab<T extends string>(key: string, fallback: T): [T, (tab: T) => void] {
  const memory = useContext(PaneTabContext)
  const [tab, setTab] = useState<T>(() => (memory?.get(key) as T | undefined) ?? fallback)
  const set = useCallback(
    (next: T) => {
      memory?.set(key, next)
      setTab(next)
    },
    [memory, key],
  )
  return [tab, set]
}
