// Small marks of the sign-in providers, drawn for this application on a 24 px
// grid. They are decoration beside the provider's name, never its only label.

export interface ProviderIconProps {
  size?: number
  className?: string
}

const svgProps = (size: number, className?: string) => ({
  width: size,
  height: size,
  viewBox: '0 0 24 24',
  'aria-hidden': true,
  focusable: false,
  className: `shrink-0 ${className ?? ''}`,
})

/** A four-coloured ring open on the right with a bar into its middle. */
export function GoogleMark({ size = 18, className }: ProviderIconProps) {
  return (
    <svg {...svgProps(size, className)} fill="none" strokeWidth={3.2} data-provider="google">
      <path d="M18.13 6.86A8 8 0 0 0 5.87 6.86" stroke="#e5483c" />
      <path d="M5.87 6.86A8 8 0 0 0 5.87 17.14" stroke="#f5b51b" />
      <path d="M5.87 17.14A8 8 0 0 0 18.13 17.14" stroke="#2fa651" />
      <path d="M18.13 17.14A8 8 0 0 0 20 12H12.4" stroke="#3f7fe8" />
    </svg>
  )
}

/** An apple with a leaf, in the text colour. */
export function AppleMark({ size = 18, className }: ProviderIconProps) {
  return (
    <svg {...svgProps(size, className)} fill="currentColor" data-provider="apple">
      <path d="M12 7.6c-1.2 0-2-.8-3.5-.8C6.2 6.8 4.4 8.8 4.4 12c0 4.1 2.8 8.6 4.8 8.6 1.1 0 1.6-.7 2.8-.7s1.7.7 2.8.7c2 0 4.8-4.5 4.8-8.6 0-3.2-1.8-5.2-4.1-5.2-1.5 0-2.3.8-3.5.8z" />
      <path d="M12.2 6.3c0-2.1 1.4-3.6 3.4-3.8.1 2.1-1.3 3.6-3.4 3.8z" />
    </svg>
  )
}

/** A cat's head with two ears and two eyes, in the text colour. */
export function GitHubMark({ size = 18, className }: ProviderIconProps) {
  return (
    <svg {...svgProps(size, className)} fill="currentColor" fillRule="evenodd" data-provider="github">
      <path d="M4.6 3.8 8.4 7.1A9 9 0 0 1 12 6.4c1.3 0 2.5.25 3.6.7l3.8-3.3v6.4c.7 1.1 1.1 2.3 1.1 3.7 0 4.5-3.8 7.1-8.5 7.1s-8.5-2.6-8.5-7.1c0-1.4.4-2.6 1.1-3.7zM8 13.6a1.3 1.5 0 1 0 2.6 0 1.3 1.5 0 1 0-2.6 0zm5.4 0a1.3 1.5 0 1 0 2.6 0 1.3 1.5 0 1 0-2.6 0z" />
    </svg>
  )
}

export const providerIcons = {
  google: GoogleMark,
  apple: AppleMark,
  github: GitHubMark,
} as const

export type OAuthProvider = keyof typeof providerIcons
