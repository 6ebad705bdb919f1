// The bot-challenge widget of sign-ins: the provider's script (configuration: its address and
// site key) is loaded once per page and rendered explicitly for the action "link". Each token
// is reported; an error or an expiry reports null and resets the widget. A script that fails to
// load is tried again every 5,000 ms; without a token after 20,000 ms the time-out is called.
// A page that is neither http nor https (the desktop application's) can never get a token: it
// reports null and times out at once. A token is good for one call: with a pool, the sign-in asks
// the widget for each further token (the provider's execute, or a reset for a new answer).
import { useEffect, useRef } from 'react'
import { useTranslation } from 'react-i18next'
import type { ChallengeTokenPool } from '@/account/challengeTokens'
import { serviceConfig } from '@/lib/serviceConfig'

export const CHALLENGE_RETRY_MS = 5_000
export const CHALLENGE_TIMEOUT_MS = 20_000

export interface ChallengeOptions {
  siteKey: string
  action: string
  theme: 'auto' | 'light' | 'dark'
  size: 'flexible' | 'normal' | 'compact'
  language?: string
  onToken(token: string): void
  onError(error?: unknown): void
  onExpire(): void
}

export interface ChallengeApi {
  render(element: HTMLElement, options: ChallengeOptions): string | number
  /** One more token, through onToken, for a widget already passed (without a new answer). */
  execute?(id: string | number): void
  reset(id: string | number): void
}

declare global {
  interface Window {
    mlBotChallenge?: ChallengeApi
  }
}

let loading: Promise<ChallengeApi> | null = null

/** The provider's API, its script added to the page at most once at a time. */
export function loadChallengeScript(src: string): Promise<ChallengeApi> {
  if (window.mlBotChallenge) return Promise.resolve(window.mlBotChallenge)
  if (!loading) {
    const script = document.createElement('script')
    script.src = src
    script.async = true
    loading = new Promise<ChallengeApi>((resolve, reject) => {
      script.onload = () => (window.mlBotChallenge ? resolve(window.mlBotChallenge) : reject(new Error('no challenge API')))
      script.onerror = () => reject(new Error('challenge script did not load'))
      document.head.appendChild(script)
    }).then(
      // From now on the page holds the API itself.
      (api) => {
        loading = null
        return api
      },
      (e: unknown) => {
        // The next attempt adds the script again.
        script.remove()
        loading = null
        throw e
      },
    )
  }
  return loading
}

export function BotChallenge({
  onToken,
  onTimeout,
  tokens,
}: {
  onToken: (token: string | null) => void
  onTimeout: () => void
  /** Gets every token, and the way to ask for the next one while the widget is shown. */
  tokens?: ChallengeTokenPool
}) {
  const { i18n } = useTranslation()
  const box = useRef<HTMLDivElement>(null)
  const report = (token: string | null) => {
    tokens?.put(token)
    onToken(token)
  }
  const callbacks = useRef({ onToken: report, onTimeout })
  callbacks.current = { onToken: report, onTimeout }

  useEffect(() => {
    const config = serviceConfig().botChallenge
    if (!/^https?:$/.test(location.protocol) || !config) {
      callbacks.current.onToken(null)
      callbacks.current.onTimeout()
      return
    }
    const element = box.current
    let live = true
    let retry: ReturnType<typeof setTimeout> | undefined
    let timeout: ReturnType<typeof setTimeout> | undefined = setTimeout(() => {
      timeout = undefined
      if (live) callbacks.current.onTimeout()
    }, CHALLENGE_TIMEOUT_MS)
    const attempt = () => {
      loadChallengeScript(config.script).then(
        (api) => {
          if (!live || !element) return
          const id = api.render(element, {
            siteKey: config.siteKey,
            action: 'link',
            theme: 'auto',
            size: 'flexible',
            language: i18n.resolvedLanguage,
            onToken: (token) => {
              if (!live) return
              clearTimeout(timeout)
              callbacks.current.onToken(token)
            },
            onError: () => {
              if (!live) return
              callbacks.current.onToken(null)
              api.reset(id)
            },
            onExpire: () => {
              if (!live) return
              callbacks.current.onToken(null)
              api.reset(id)
            },
          })
          tokens?.supply(() => (api.execute ? api.execute(id) : api.reset(id)))
        },
        () => {
          if (live) retry = setTimeout(attempt, CHALLENGE_RETRY_MS)
        },
      )
    }
    attempt()
    return () => {
      live = false
      tokens?.supply(null)
      clearTimeout(timeout)
      clearTimeout(retry)
      element?.replaceChildren()
    }
    // One widget per mount; the language it was drawn in stays.
  }, [])

  return <div ref={box} data-testid="bot-challenge" className="flex min-h-[65px] justify-center" />
}
