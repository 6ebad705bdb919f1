// A dashed card that keeps a secret out of the page until the user asks for it. Once shown,
// the secret seals itself again after `revealSeconds`, counting down on its hide button.
import { type Icon } from '@phosphor-icons/react'
import { type ReactNode, useEffect, useState } from 'react'
import { Button } from '@/ui/Button'

/** How long a revealed secret stays on screen. */
export const REVEAL_SECONDS = 60

export interface RevealGateProps {
  tone: 'danger' | 'warning'
  glyph: Icon
  heading: string
  body: string
  actionLabel: string
  footnote?: string
  onReveal?: () => void
  /** The label of the hide button with the seconds left. */
  hideLabel: (seconds: number) => string
  revealSeconds?: number
  /** The secret; it is not rendered at all while sealed. */
  children: ReactNode
}

const TONES = {
  danger: { card: 'border-danger/40 bg-danger/5', glyph: 'text-danger', bar: 'bg-danger' },
  warning: { card: 'border-warning/50 bg-warning/8', glyph: 'text-warning', bar: 'bg-warning' },
} as const

export function RevealGate(p: RevealGateProps) {
  const total = p.revealSeconds ?? REVEAL_SECONDS
  const [revealedAt, setRevealedAt] = useState<number | null>(null)
  const [now, setNow] = useState(0)

  useEffect(() => {
    if (revealedAt === null) return
    // The seal comes from one timer of the whole time, so it falls exactly on the second. A hidden
    // or throttled tab (or a sleeping machine) runs its timers late, so every tick and the page
    // coming back also seal by the clock once the time is up.
    const until = revealedAt + total * 1000
    const seal = setTimeout(() => setRevealedAt(null), Math.max(0, until - Date.now()))
    const check = () => {
      const at = Date.now()
      if (at >= until) setRevealedAt(null)
      else setNow(at)
    }
    const tick = setInterval(check, 1000)
    document.addEventListener('visibilitychange', check)
    window.addEventListener('focus', check)
    window.addEventListener('pageshow', check)
    return () => {
      clearTimeout(seal)
      clearInterval(tick)
      document.removeEventListener('visibilitychange', check)
      window.removeEventListener('focus', check)
      window.removeEventListener('pageshow', check)
    }
  }, [revealedAt, total])

  const tone = TONES[p.tone]
  if (revealedAt === null) {
    const Glyph = p.glyph
    return (
      <div data-reveal="sealed" className={`flex flex-col items-center gap-2 rounded-xl border-2 border-dashed px-4 py-5 text-center ${tone.card}`}>
        <Glyph aria-hidden="true" size={28} className={tone.glyph} />
        <h3 className="text-sm font-semibold text-fg">{p.heading}</h3>
        <p className="max-w-prose text-sm text-fg-soft">{p.body}</p>
        <Button
          variant={p.tone === 'danger' ? 'dangerSoft' : 'accent'}
          onClick={() => {
            const at = Date.now()
            setNow(at)
            setRevealedAt(at)
            p.onReveal?.()
          }}
        >
          {p.actionLabel}
        </Button>
        {p.footnote && <p className="text-xs text-fg-muted">{p.footnote}</p>}
      </div>
    )
  }
  const left = Math.max(0, total - Math.floor((now - revealedAt) / 1000))
  return (
    <div data-reveal="open" className="flex flex-col gap-3">
      {p.children}
      <div className="flex flex-col gap-1">
        <Button size="sm" onClick={() => setRevealedAt(null)}>
          {p.hideLabel(left)}
        </Button>
        <div aria-hidden="true" className="h-1 overflow-hidden rounded-full bg-surface-2">
          <div data-countdown-bar className={`h-full transition-[width] duration-1000 ease-linear ${tone.bar}`} style={{ width: `${(left / total) * 100}%` }} />
        </div>
      </div>
    </div>
  )
}
