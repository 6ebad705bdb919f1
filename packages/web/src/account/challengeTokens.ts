// Bot-challenge tokens of one sign-in. The service spends a token on the first call that
// carries it, so each call it asks (password sign-in, sign-up, link-pubkey, the sign-in after
// the link) takes a token of its own: the one the person earned in the widget first, then the
// ones the widget hands out again without a second answer.

/** Where a sign-in takes its tokens from. */
export interface ChallengeTokens {
  /** A token no call has carried yet; undefined when none comes in time. */
  take(): Promise<string | undefined>
}

/** How long a call waits for the widget's next token before it goes without one. */
export const CHALLENGE_TAKE_MS = 10_000

/**
 * The tokens a shown widget reports, taken one by one. When none is held, taking asks the
 * widget for the next (`supply`) and waits for it; a token that lapsed or failed is dropped.
 */
export class ChallengeTokenPool implements ChallengeTokens {
  private held: string[] = []
  private waiting: Array<(token: string | undefined) => void> = []
  private ask: (() => void) | null = null

  /** The widget's report: a token, or null when its token expired or it failed. */
  put(token: string | null): void {
    if (token === null) {
      this.held = []
      for (const w of this.waiting.splice(0)) w(undefined)
      return
    }
    const waiter = this.waiting.shift()
    if (waiter) waiter(token)
    else this.held.push(token)
  }

  /** The shown widget's request for one more token; null once it is gone. */
  supply(ask: (() => void) | null): void {
    this.ask = ask
    if (!ask) this.put(null)
  }

  get ready(): boolean {
    return this.held.length > 0
  }

  take(): Promise<string | undefined> {
    const token = this.held.shift()
    if (token !== undefined) return Promise.resolve(token)
    const ask = this.ask
    if (!ask) return Promise.resolve(undefined)
    return new Promise((resolve) => {
      const waiter = (t: string | undefined) => {
        clearTimeout(timer)
        resolve(t)
      }
      const timer = setTimeout(() => {
        this.waiting = this.waiting.filter((w) => w !== waiter)
        resolve(undefined)
      }, CHALLENGE_TAKE_MS)
      this.waiting.push(waiter)
      ask()
    })
  }
}

/** One token, for callers that have no widget to ask again. */
export function singleToken(token: string): ChallengeTokens {
  let left: string | undefined = token
  return {
    take: () => {
      const t = left
      left = undefined
      return Promise.resolve(t)
    },
  }
}
