// An item's, folder's or tag's own icon in its look colour; the kind's default
// icon while the drawings load or when none is chosen.
import type { Icon } from '@phosphor-icons/react'
import { useEffect, useState } from 'react'
import { lookInk, type Look } from './itemLooks'

type Drawings = Readonly<Record<string, readonly string[]>>
let drawings: Drawings | null = null
let loading: Promise<Drawings> | null = null
const waiting = new Set<() => void>()

/** The icon drawings, loaded on first use. */
export function useLookIcons(): Drawings | null {
  const [, setLoaded] = useState(0)
  useEffect(() => {
    if (drawings) return
    const done = () => setLoaded((n) => n + 1)
    waiting.add(done)
    loading ??= import('./lookIcons').then((m) => {
      drawings = m.LOOK_ICONS
      for (const w of waiting) w()
      return drawings
    })
    return () => void waiting.delete(done)
  }, [])
  return drawings
}

export function LookIcon({ paths, size = 16 }: { paths: readonly string[]; size?: number }) {
  return (
    <svg viewBox="0 0 256 256" width={size} height={size} fill="currentColor" aria-hidden="true">
      {paths.map((d, i) => <path key={i} d={d} />)}
    </svg>
  )
}

export function LookGlyph({ look, fallback: Fallback, size = 16, weight }: { look: Look; fallback: Icon; size?: number; weight?: 'fill' | 'regular' }) {
  const icons = useLookIcons()
  const paths = look.icon ? icons?.[look.icon] : undefined
  return (
    <span className="inline-flex shrink-0" style={{ color: lookInk(look.color) }}>
      {paths ? <LookIcon paths={paths} size={size} /> : <Fallback size={size} weight={weight} />}
    </span>
  )
}
