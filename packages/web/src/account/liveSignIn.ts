// The sign-in generation of this page: a counter that moves at every sign-in and sign-out
// of this page, and the last sign-out announced by any tab. A stamp taken before an
// awaited step tells afterwards whether the world moved meanwhile; the live sign-in is the
// phrase of a sign-in made in this page, held while its stamp holds.
import { demoKey } from '@/lib/demo'
import { samePhrase } from '@/security/samePhrase'
import { SIGNED_OUT_KEY } from '@/security/staleUnlockRecords'

export interface SignInStamp {
  counter: number
  announced: number
}

let counter = 0
// Moves whenever either part of the stamp does.
let generation = 0

/** The leading number of an announcement ("<epoch ms>.<random>"), or 0. */
export function announcementNumber(value: string | null | undefined): number {
  const n = Number.parseInt(String(value ?? '').split('.')[0], 10)
  return Number.isFinite(n) && n > 0 ? n : 0
}

function storedAnnouncement(): number {
  try {
    return announcementNumber(localStorage.getItem(demoKey(SIGNED_OUT_KEY)))
  } catch {
    return 0
  }
}

const announcedAtLoad = storedAnnouncement()
let lastAnnounced = announcedAtLoad

export function signInStamp(): SignInStamp {
  listen()
  return { counter, announced: lastAnnounced }
}

/** A sign-in or sign-out happened in this page, or a sign-out was announced, since the stamp. */
export function signInChanged(stamp: SignInStamp): boolean {
  listen()
  return stamp.counter !== counter || stamp.announced !== lastAnnounced
}

export function bumpSignIn(): void {
  counter += 1
  generation += 1
}

/** A sign-out was announced (by any tab) since this page loaded. */
export function signOutAnnouncedSinceLoad(): boolean {
  return lastAnnounced > announcedAtLoad
}

function note(value: string): number {
  const n = announcementNumber(value)
  // The largest announcement wins.
  if (n > lastAnnounced) {
    lastAnnounced = n
    generation += 1
  }
  return n
}

let channel: BroadcastChannel | null = null
let listening = false
const listeners = new Set<(value: string) => void>()

/** Other tabs' announcements reach this page through storage events and the channel. */
function listen(): void {
  if (listening) return
  listening = true
  if (typeof window !== 'undefined') {
    window.addEventListener('storage', (e) => {
      if (e.key === demoKey(SIGNED_OUT_KEY) && e.newValue) heard(e.newValue)
    })
  }
  if (typeof BroadcastChannel === 'undefined') return
  channel = new BroadcastChannel(demoKey(SIGNED_OUT_KEY))
  channel.onmessage = (ev: MessageEvent) => {
    if (typeof ev.data === 'string') heard(ev.data)
  }
  ;(channel as unknown as { unref?: () => void }).unref?.()
}

function heard(value: string): void {
  if (!announcementNumber(value)) return
  note(value)
  for (const l of [...listeners]) l(value)
}

/** Tells every tab (and this page's later stamps) that this device signed out. */
export function announceSignOut(): string {
  const value = `${Math.max(Date.now(), lastAnnounced + 1)}.${Math.random().toString(36).slice(2, 10)}`
  note(value)
  try {
    localStorage.setItem(demoKey(SIGNED_OUT_KEY), value)
  } catch {
    // The channel still carries it.
  }
  listen()
  try {
    channel?.postMessage(value)
  } catch {
    // A closed channel: nobody to tell.
  }
  return value
}

/** Announcements of other tabs (through storage and the channel); answers the unsubscribe. */
export function onSignOutAnnounced(listener: (value: string) => void): () => void {
  listen()
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}

let held: { phrase: string; stamp: SignInStamp; generation: number } | null = null

/** Keeps the phrase of a sign-in made in this page while the stamp holds. */
export function holdLiveSignIn(phrase: string, stamp: SignInStamp): void {
  held = signInChanged(stamp) ? null : { phrase, stamp, generation }
}

export function hasLiveSignIn(): boolean {
  return held !== null && !signInChanged(held.stamp)
}

export function isLiveSignIn(phrase: string): boolean {
  return hasLiveSignIn() && samePhrase(phrase, held!.phrase)
}

/** The live sign-in for the PIN records: its phrase and a generation that moves with the stamp. */
export function liveSignIn(): { phrase: string; generation: number } | null {
  if (!hasLiveSignIn()) return null
  return { phrase: held!.phrase, generation: held!.generation }
}
