// After a rate-limited background sign-in the token is minted again later: the wait doubles
// from a minute up to ten.
export function remintWait(attempt: number): number {
  return Math.min(60_000 * 2 ** Math.max(0, attempt), 600_000)
}

/** The sync engine holds back a little longer than the sign-in waits. */
export const REMINT_ENGINE_MARGIN_MS = 15_000
