// A Dexie live query as React state: re-read whenever the tables it read change.
import { liveQuery } from 'dexie'
import { useEffect, useState } from 'react'

export function useLiveQuery<T>(query: () => Promise<T>, deps: unknown[]): T | undefined
export function useLiveQuery<T>(query: () => Promise<T>, deps: unknown[], initial: T): T
export function useLiveQuery<T>(query: () => Promise<T>, deps: unknown[], initial?: T): T | undefined {
  const [value, setValue] = useState<T | undefined>(initial)
  useEffect(() => {
    const sub = liveQuery(query).subscribe({ next: setValue, error: () => undefined })
    return () => sub.unsubscribe()
  }, deps)
  return value
}
