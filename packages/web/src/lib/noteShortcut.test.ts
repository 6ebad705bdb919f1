// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { APP_ORIGIN } from '@/lib/demo'
import {
  PENDING_SHORTCUT_KEY, PENDING_SHORTCUT_MAX_AGE_MS, captureStartupLink, noteAppLink, parseNoteLink, parseNoteRef,
  noteWebLink, pendingLink, takePendingLink,
} from './noteShortcut'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'

const ID = '3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f'
const ID_UPPER = ID.toUpperCase()
const HEADING = 'h-0a1b2c3d'
const NOW = Date.parse('2026-03-01T10:00:00Z')
const own = location.origin

describe('item references', () => {
  it.each<[string, ReturnType<typeof parseNoteRef>]>([
    [ID, { id: ID }],
    [ID_UPPER, { id: ID }],
    [`${ID}/${HEADING}`, { id: ID, heading: HEADING }],
    [`${ID}/${HEADING}-2`, { id: ID, heading: `${HEADING}-2` }],
    [`${ID}/${HEADING}-99`, { id: ID, heading: `${HEADING}-99` }],
    [`${ID}/${HEADING}-1`, null],
    [`${ID}/${HEADING}-0`, null],
    [`${ID}/${HEADING}-100`, null],
    [`${ID}/${HEADING}-02`, null],
    [`${ID}/h-0a1b2c3`, null],
    [`${ID}/`, null],
    [`${ID}/${HEADING}/x`, null],
    [ID.replace(/-/g, ''), null],
    [`${ID}0`, null],
    ['not-an-id', null],
    ['', null],
  ])('%s', (text, ref) => {
    expect(parseNoteRef(text)).toEqual(ref)
  })
})

describe('shortcut links', () => {
  it.each<[string, ReturnType<typeof parseNoteLink>]>([
    [`marrowleaf://note/${ID}`, { id: ID }],
    [`MARROWLEAF://note/${ID_UPPER}/${HEADING}`, { id: ID, heading: HEADING }],
    [`marrowleaf://note:80/${ID}`, null],
    [`marrowleaf://note:/${ID}`, null],
    [`marrowleaf://note/${ID}?x=1`, null],
    [`marrowleaf://note/${ID}?`, null],
    [`marrowleaf://note/${ID}#${HEADING}`, null],
    [`marrowleaf://user@note/${ID}`, null],
    [`marrowleaf://item/${ID}`, null],
    [`marrowleaf:note/${ID}`, null],
    [`marrowleaf://note/${ID}/${HEADING}-1`, null],
    [`${APP_ORIGIN}/note#${ID}`, { id: ID }],
    [`${APP_ORIGIN}/note?demo=1#${ID}/${HEADING}`, { id: ID, heading: HEADING }],
    [`${own}/note#${ID}`, { id: ID }],
    [`${APP_ORIGIN}/note/#${ID}`, null],
    [`${APP_ORIGIN}/notes#${ID}`, null],
    [`${APP_ORIGIN}/note`, null],
    [`https://me:pw@${new URL(APP_ORIGIN).host}/note#${ID}`, null],
    [`https://elsewhere.example/note#${ID}`, null],
    [`ftp://${new URL(APP_ORIGIN).host}/note#${ID}`, null],
    [`${ID}`, null],
    ['not a link', null],
  ])('%s', (text, ref) => {
    expect(parseNoteLink(text)).toEqual(ref)
  })

  it('round-trips an app link', () => {
    expect(parseNoteLink(noteAppLink({ id: ID, heading: HEADING }))).toEqual({ id: ID, heading: HEADING })
  })

  it('builds web links on the page origin in a browser and on the application origin in the desktop application', () => {
    const ref = { id: ID, heading: HEADING }
    expect(noteWebLink(ref)).toBe(`${own}/note#${ID}/${HEADING}`)
    installNativeDouble()
    try {
      expect(noteWebLink({ id: ID })).toBe(`${new URL(APP_ORIGIN).origin}/note#${ID}`)
    } finally {
      uninstallNativeDouble()
    }
    expect(parseNoteLink(noteWebLink(ref))).toEqual(ref)
  })
})

describe('the start-up link', () => {
  beforeEach(() => {
    sessionStorage.clear()
    history.replaceState(null, '', '/')
  })

  const stored = () => JSON.parse(sessionStorage.getItem(PENDING_SHORTCUT_KEY) ?? 'null')

  it.each<[string, unknown, string]>([
    [`/note#${ID_UPPER}/${HEADING}`, { id: ID, heading: HEADING, at: NOW }, '/'],
    [`/note?demo=1#${ID}`, { id: ID, at: NOW }, '/?demo=1'],
    [`/note?ref=mail#${ID}`, { id: ID, at: NOW }, '/'],
    [`/note#${ID}/${HEADING}-1`, null, '/'],
    ['/note#not-an-id', null, '/'],
    ['/note', null, '/'],
  ])('at %s is kept as %j and the address becomes %s', (address, pending, after) => {
    history.replaceState(null, '', address)
    expect(captureStartupLink(NOW)).toBe(pending !== null)
    expect(stored()).toEqual(pending)
    expect(location.pathname + location.search + location.hash).toBe(after)
  })

  it.each(['/', '/de', `/note/#${ID}`, `/notes#${ID}`])('is not looked for at %s, and the address stays', (address) => {
    history.replaceState(null, '', address)
    expect(captureStartupLink(NOW)).toBe(false)
    expect(stored()).toBeNull()
    expect(location.pathname + location.hash).toBe(address)
  })

  it('keeps the history entry state while rewriting the address', () => {
    history.replaceState({ from: 'outside' }, '', `/note#${ID}`)
    captureStartupLink(NOW)
    expect(history.state).toEqual({ from: 'outside' })
    expect(history.length).toBe(1)
  })

  it('still rewrites the address when the session store refuses the link', () => {
    history.replaceState(null, '', `/note#${ID}`)
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    try {
      expect(captureStartupLink(NOW)).toBe(false)
    } finally {
      spy.mockRestore()
    }
    expect(location.pathname + location.hash).toBe('/')
  })

  it('is pending for 30 minutes, and taking it removes it', () => {
    history.replaceState(null, '', `/note#${ID}/${HEADING}`)
    captureStartupLink(NOW)
    expect(pendingLink(NOW + PENDING_SHORTCUT_MAX_AGE_MS - 1)).toEqual({ id: ID, heading: HEADING, at: NOW })
    expect(pendingLink(NOW + PENDING_SHORTCUT_MAX_AGE_MS)).toBeNull()
    expect(pendingLink(NOW)).not.toBeNull() // reading does not remove it
    expect(takePendingLink(NOW + 1000)).toEqual({ id: ID, heading: HEADING, at: NOW })
    expect(pendingLink(NOW)).toBeNull()
    expect(sessionStorage.getItem(PENDING_SHORTCUT_KEY)).toBeNull()
  })

  it.each<[string, string]>([
    ['not JSON', '{'],
    ['not an object', '"x"'],
    ['an invalid id', JSON.stringify({ id: 'x', at: NOW })],
    ['no time', JSON.stringify({ id: ID })],
    ['a time in the future', JSON.stringify({ id: ID, at: NOW + 60_000 })],
  ])('is ignored when the stored record has %s', (_case, raw) => {
    sessionStorage.setItem(PENDING_SHORTCUT_KEY, raw)
    expect(pendingLink(NOW)).toBeNull()
    expect(takePendingLink(NOW)).toBeNull()
    expect(sessionStorage.getItem(PENDING_SHORTCUT_KEY)).toBeNull()
  })

  it('drops a stored heading that is no heading id but keeps the item', () => {
    sessionStorage.setItem(PENDING_SHORTCUT_KEY, JSON.stringify({ id: ID_UPPER, heading: '<b>', at: NOW }))
    expect(pendingLink(NOW)).toEqual({ id: ID, at: NOW })
  })
})
