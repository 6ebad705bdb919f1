// The command palette's mark: a small masked face with a katana, in the theme's
// colours or in its own ("real") colours.

/** The palette's tag line (a brand line, kept in English). */
export const NINJA_TAGLINE = 'K for Katana'

export function NinjaIcon({ size = 20, tone = 'theme' }: { size?: number; tone?: 'theme' | 'real' }) {
  const real = tone === 'real'
  const hood = real ? '#1f2430' : 'currentColor'
  const band = real ? '#d94848' : 'rgb(var(--ml-accent))'
  const skin = real ? '#f2c9a0' : 'rgb(var(--ml-surface-2))'
  const blade = real ? '#c9d1dc' : 'currentColor'
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" className="ml-ninja-icon shrink-0">
      <path d="M24.5 3.5 29 1l-2.5 4.5L13 19l-1.6-1.6z" fill={blade} opacity={real ? 1 : 0.55} />
      <path d="m11 17.5 3.5 3.5-1.8 1.8-3.5-3.5z" fill={real ? '#8a5a2b' : 'currentColor'} />
      <circle cx="15" cy="17" r="11" fill={hood} />
      <rect x="5.5" y="13" width="19" height="6" rx="3" fill={skin} />
      <circle cx="11.5" cy="16" r="1.4" fill={real ? '#1f2430' : 'currentColor'} />
      <circle cx="18.5" cy="16" r="1.4" fill={real ? '#1f2430' : 'currentColor'} />
      <path d="M25 10.5c2 .3 3.6-.4 4.6-1.8-.3 2.2-1.6 3.6-3.6 4z" fill={band} />
      <rect x="4.5" y="10" width="21" height="2.6" rx="1.3" fill={band} />
    </svg>
  )
}
