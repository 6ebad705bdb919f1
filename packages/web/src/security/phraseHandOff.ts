// The public site never keeps a phrase hand-off link: it passes the fragment on
// to the application's origin, after dropping it from its own history entry.
import { APP_ORIGIN, isSiteHost } from '@/lib/demo'

/** Answers true when the page was sent on (it then renders nothing). */
export function redirectPhraseHash(): boolean {
  if (!isSiteHost() || !location.hash.startsWith('#phrase=')) return false
  const fragment = location.hash
  history.replaceState(history.state, '', location.pathname + location.search)
  location.replace(`${APP_ORIGIN}/${fragment}`)
  return true
}
