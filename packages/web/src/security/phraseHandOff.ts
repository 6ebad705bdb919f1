// Handing a recovery phrase to another device: a link (or a QR of it) to the application's web
// origin whose fragment carries the words, "/#phrase=word1+word2+…". The phrase travels only in
// the fragment, which browsers never send to a server, and it is taken out of the address and
// the history before anything else runs. The public site never keeps such a link: it passes the
// fragment on to the application's origin.
import { isValidPhrase } from '@marrowleaf/crypto'
import { APP_ORIGIN, isSiteHost } from '@/lib/demo'
import { isDesktop } from '@/native/bridge'
import { normalisePhrase } from './samePhrase'

const FRAGMENT_KEY = 'phrase='

/** The origin a hand-off link points to, with the fragment key: "<origin>/#phrase=". */
export function signInLinkBase(): string {
  let origin = APP_ORIGIN
  if (!isDesktop() && !isSiteHost()) {
    const here = new URL(location.origin)
    here.hostname = here.hostname.replace(/^www\./i, '')
    origin = here.origin
  }
  return `${new URL(origin).origin}/#${FRAGMENT_KEY}`
}

/** The hand-off link of a phrase. */
export function phraseLink(phrase: string): string {
  return signInLinkBase() + normalisePhrase(phrase).split(' ').join('+')
}

/** The words of a fragment value ("+" or encoded spaces between them), normalised; null when not a valid phrase. */
function phraseOfFragment(fragment: string): string | null {
  const at = fragment.indexOf(FRAGMENT_KEY)
  if (at < 0) return null
  let value = fragment.slice(at + FRAGMENT_KEY.length).split('&')[0].replace(/\+/g, ' ')
  try {
    value = decodeURIComponent(value)
  } catch {
    return null
  }
  const phrase = normalisePhrase(value)
  return isValidPhrase(phrase) ? phrase : null
}

/** A scanned or pasted sign-in code: a hand-off link (http or https) or the words themselves. */
export function parseSignInCode(text: string): string | null {
  const trimmed = text.trim()
  if (/^https?:\/\//i.test(trimmed)) {
    let url: URL
    try {
      url = new URL(trimmed)
    } catch {
      return null
    }
    return phraseOfFragment(url.hash.slice(1))
  }
  const phrase = normalisePhrase(trimmed)
  return isValidPhrase(phrase) ? phrase : null
}

/**
 * Takes a hand-off phrase out of the address: the fragment is removed from the address and its
 * history entry first, then the phrase is answered when it is valid. When the entry cannot be
 * replaced, the page loads again without the fragment and nothing is answered.
 */
export function takePhraseFromHash(): string | null {
  if (typeof location === 'undefined' || isSiteHost() || !location.hash.includes(FRAGMENT_KEY)) return null
  const fragment = location.hash.slice(1)
  const bare = location.pathname + location.search
  try {
    history.replaceState(history.state, '', bare)
  } catch {
    location.replace(bare)
    return null
  }
  return phraseOfFragment(fragment)
}

/** Answers true when the page was sent on (it then renders nothing). */
export function redirectPhraseHash(): boolean {
  if (!isSiteHost() || !location.hash.startsWith('#phrase=')) return false
  const fragment = location.hash
  history.replaceState(history.state, '', location.pathname + location.search)
  location.replace(`${APP_ORIGIN}/${fragment}`)
  return true
}
