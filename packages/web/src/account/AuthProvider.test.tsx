// @vitest-environment jsdom
// The sign-in provider against the real sync service (build/marrowleaf-sync) through
// supabase-js. Each "device" is a fresh copy of the front end's modules with its own
// database and storage, as a second computer would have.
import { bytesToHex, deriveSigningKey, generatePhrase, phraseToSeed, signLinkChallenge } from '@marrowleaf/crypto'
import { act, cleanup, render } from '@testing-library/react'
import Dexie from 'dexie'
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { DEMO_PHRASE } from '@/lib/demo'
import { serveSyncKey } from '@/test/servedSyncKey'
import { answerProvider, oauthClient, openProviderPage, serviceUsers, testClient, useSyncServer } from '@/test/serviceAccounts'
import type { AuthContextValue } from './authState'
import { ChallengeTokenPool, singleToken } from './challengeTokens'

const registration = vi.hoisted(() => ({ failures: 0 }))
vi.mock('./devices', async (importOriginal) => {
  const real = await importOriginal<typeof import('./devices')>()
  return {
    ...real,
    registerDevice: async (account: Parameters<typeof real.registerDevice>[0]) => {
      if (registration.failures > 0) {
        registration.failures -= 1
        throw new Error('the service is busy')
      }
      return real.registerDevice(account)
    },
  }
})

const server = useSyncServer({ args: ['--fake-oauth'] })
const DOMAIN = 'accounts.marrowleaf.invalid'
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 })

beforeAll(async () => {
  vi.stubEnv('VITE_SYNC_ORIGIN', server.origin)
  serveSyncKey(server.anonKey)
  vi.stubEnv('VITE_APP_ORIGIN', server.origin)
  await bootLanguage
})

afterEach(() => {
  cleanup()
  registration.failures = 0
  vi.useRealTimers()
})

interface Device {
  auth(): AuthContextValue
  opened(): string[]
  modules: {
    notesRepo: typeof import('@/store/notesRepo')
    db: typeof import('@/store/db')
    localSeal: typeof import('@/store/localSeal')
    localOwner: typeof import('./localOwner')
    accountKeys: typeof import('./accountKeys')
  }
}

interface DeviceOptions {
  desktop?: boolean
  /** The same computer started again: its database and storage stay. */
  restart?: boolean
  /** Runs with the new modules before the provider mounts. */
  prepare?: (modules: Device['modules'] & { syncControl: typeof import('./syncControl') }) => Promise<void> | void
}

/** A new computer (or the same one started again): fresh modules; desktop when asked. */
async function freshDevice({ desktop = false, restart = false, prepare }: DeviceOptions = {}): Promise<Device> {
  cleanup()
  vi.resetModules()
  if (!restart) {
    const factory = new IDBFactory()
    Object.assign(globalThis, { indexedDB: factory })
    Dexie.dependencies.indexedDB = factory
    Dexie.dependencies.IDBKeyRange = IDBKeyRange
    localStorage.clear()
    sessionStorage.clear()
  }
  const native = await import('@/test/nativeDouble')
  native.uninstallNativeDouble()
  const double = desktop ? native.installNativeDouble() : null
  const modules = {
    notesRepo: await import('@/store/notesRepo'),
    db: await import('@/store/db'),
    localSeal: await import('@/store/localSeal'),
    localOwner: await import('./localOwner'),
    accountKeys: await import('./accountKeys'),
  }
  modules.localSeal.setSealingEnabled(true)
  await prepare?.({ ...modules, syncControl: await import('./syncControl') })
  const { AuthProvider } = await import('./AuthProvider')
  const { useAuth } = await import('./authState')
  let latest: AuthContextValue | null = null
  function Probe() {
    latest = useAuth()
    return null
  }
  render(
    <AuthProvider>
      <Probe />
    </AuthProvider>,
  )
  // A start with a stored phrase runs the whole sign-in against the service (its own limit: 15 s).
  await vi.waitFor(() => expect(latest?.auth.status).not.toBe('loading'), { timeout: 15_000 })
  return { auth: () => latest!, opened: () => double?.opened ?? [], modules }
}

async function pubkeyOf(phrase: string): Promise<string> {
  return bytesToHex((await deriveSigningKey(phraseToSeed(phrase))).publicKey)
}

async function loginsOf(pubkey: string) {
  return (await serviceUsers(server)).filter((u) => u.app_metadata.pubkey === pubkey)
}

const signIn = (d: Device, phrase: string, trust = true) => act(() => d.auth().signInWithPhrase(phrase, trust, false))

describe('phrase sign-in', () => {
  it('signs in a phrase typed with capitals and extra spaces, as one user of the service, from any device', async () => {
    const phrase = generatePhrase()
    const words = phrase.split(' ')
    const typed = `  ${words[0].toUpperCase()}  ${words.slice(1, 6).join(' ')}   ${words.slice(6).join('  ').toUpperCase()} \n`
    const first = await freshDevice()
    expect(first.auth().auth.status).toBe('onboarding')
    expect(await signIn(first, typed)).toEqual({ ok: true })
    const pubkey = await pubkeyOf(phrase)
    const state = first.auth().auth
    expect(state).toMatchObject({ status: 'authenticated', method: 'phrase', pubkey, phrase, isCustodial: false })

    const logins = await loginsOf(pubkey)
    expect(logins).toHaveLength(1)
    expect(logins[0]).toMatchObject({ email: `${pubkey}@${DOMAIN}`, is_anonymous: false })
    const { data } = await first.auth().supabase!.auth.getSession()
    expect(JSON.parse(atob(data.session!.access_token.split('.')[1])).app_metadata.pubkey).toBe(pubkey)

    const second = await freshDevice()
    expect(await signIn(second, phrase.toUpperCase())).toEqual({ ok: true })
    expect(second.auth().auth).toMatchObject({ status: 'authenticated', pubkey })
    expect(await loginsOf(pubkey)).toHaveLength(1)
  })

  it('refuses the published demo phrase before any request, and a phrase of 11 words', async () => {
    const d = await freshDevice()
    const calls = vi.spyOn(globalThis, 'fetch')
    try {
      expect(await signIn(d, DEMO_PHRASE)).toEqual({
        ok: false,
        error: 'This phrase is published, so anyone could open its account. Create a new account to get your own phrase.',
      })
      const eleven = generatePhrase().split(' ').slice(0, 11).join(' ')
      expect(await signIn(d, eleven)).toEqual({ ok: false, error: 'Invalid phrase. Check spelling and word order.' })
      expect(calls).not.toHaveBeenCalled()
    } finally {
      calls.mockRestore()
    }
    expect(d.auth().auth.status).toBe('onboarding')
  })
})

describe('sign-in runs', () => {
  it('cancels a sign-in whose caller stopped waiting: it never publishes or leaves its session, nor blocks the next', async () => {
    const a = generatePhrase()
    const b = generatePhrase()
    expect(await signIn(await freshDevice(), a)).toEqual({ ok: true }) // A exists on the service

    const d = await freshDevice()
    const tokenAnswers: Promise<Response>[] = []
    const realFetch = globalThis.fetch
    const spy = vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      const answer = realFetch(input, init)
      if (String(input instanceof Request ? input.url : input).includes('/auth/v1/token')) tokenAnswers.push(answer.then((r) => r.clone()))
      return answer
    })
    try {
      await server.hook('faults', { path: '/auth/v1/token', method: 'POST', delay_ms: 1_500, times: 1 })
      const caller = new AbortController()
      const late = d.auth().signInWithPhrase(a, true, false, undefined, caller.signal)
      await vi.waitFor(() => expect(tokenAnswers).toHaveLength(1))
      caller.abort()
      expect(await late).toEqual({ ok: false, error: 'Sign-in timed out. Check your connection and try again.' })

      expect(await signIn(d, b)).toEqual({ ok: true })
      await Promise.allSettled(tokenAnswers)
      await vi.waitFor(() => expect(localStorage.getItem('marrowleaf.authlog')).toContain('auth:signin-cancelled'))
      const pubkeyB = await pubkeyOf(b)
      expect(d.auth().auth).toMatchObject({ status: 'authenticated', pubkey: pubkeyB })
      const { data } = await d.auth().supabase!.auth.getSession()
      expect(JSON.parse(atob(data.session!.access_token.split('.')[1])).app_metadata.pubkey).toBe(pubkeyB)
      // The session the late answer carried is over on the service too.
      const { refresh_token } = (await (await tokenAnswers[0]).json()) as { refresh_token: string }
      const refreshed = await realFetch(`${server.origin}/auth/v1/token?grant_type=refresh_token`, {
        method: 'POST',
        headers: { apikey: server.anonKey, 'content-type': 'application/json' },
        body: JSON.stringify({ refresh_token }),
      })
      expect(refreshed.status).toBe(400)
    } finally {
      spy.mockRestore()
    }
  })

  it.each([
    ['while its token answer is on its way', 'existing', '/auth/v1/token'],
    ['after its session was stored, during a later step', 'new', '/functions/v1/link-pubkey'],
  ])('an overtaken sign-in (another tab signs out %s) leaves no session behind, and ends it on the service', async (_, account, slowPath) => {
    const phrase = generatePhrase()
    if (account === 'existing') expect(await signIn(await freshDevice(), phrase)).toEqual({ ok: true })
    const d = await freshDevice()
    const sessions: { refresh_token: string }[] = []
    let slowAsked = false
    const realFetch = globalThis.fetch
    const spy = vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
      const url = String(input instanceof Request ? input.url : input)
      if (url.includes(slowPath)) slowAsked = true
      const answer = await realFetch(input, init)
      if (/\/auth\/v1\/(token|signup)/.test(url) && answer.ok) {
        const body = (await answer.clone().json()) as { refresh_token?: string }
        if (body.refresh_token) sessions.push({ refresh_token: body.refresh_token })
      }
      return answer
    })
    try {
      await server.hook('faults', { path: slowPath, method: 'POST', delay_ms: 3_000, times: 1 })
      const signing = d.auth().signInWithPhrase(phrase, true, false)
      await vi.waitFor(() => expect(slowAsked).toBe(true))
      // Tab B signs out: its announcement reaches this tab, and it removed the stored sessions.
      for (const key of Object.keys(localStorage)) if (key.startsWith('sb-')) localStorage.removeItem(key)
      const value = `${Date.now() + 1}.othertab`
      localStorage.setItem('marrowleaf.signedOut', value)
      window.dispatchEvent(new StorageEvent('storage', { key: 'marrowleaf.signedOut', newValue: value }))
      expect(await signing).toEqual({ ok: false, error: 'Sign-in failed unexpectedly.' })
      expect(d.auth().auth.status).toBe('onboarding')
      const stored = [...Object.keys(localStorage), ...Object.keys(sessionStorage)].filter((k) => k.startsWith('sb-'))
      expect(stored).toEqual([])
      expect((await d.auth().supabase!.auth.getSession()).data.session).toBeNull()
      // Every session the service handed this sign-in is over there too.
      expect(sessions.length).toBeGreaterThan(0)
      for (const s of sessions) {
        const refreshed = await realFetch(`${server.origin}/auth/v1/token?grant_type=refresh_token`, {
          method: 'POST',
          headers: { apikey: server.anonKey, 'content-type': 'application/json' },
          body: JSON.stringify({ refresh_token: s.refresh_token }),
        })
        expect(refreshed.status).toBe(400)
      }
    } finally {
      spy.mockRestore()
      await server.hook('faults', { clear: true })
    }
  })

  // A phrase made for the sign-up has no account yet: no password sign-in before the anonymous
  // sign-up. A second sign-up of the same phrase (a retry after its account was made) reaches
  // that account all the same.
  it.each([
    ['a phrase made for the sign-up', true, ['/auth/v1/signup', '/functions/v1/link-pubkey', 'grant_type=password']],
    ['an entered phrase', false, ['grant_type=password', '/auth/v1/signup', '/functions/v1/link-pubkey', 'grant_type=password']],
  ] as const)('signs up %s with only the account calls it needs', async (_, fresh, calls) => {
    const phrase = generatePhrase()
    const asked = async (run: () => Promise<unknown>) => {
      const urls: string[] = []
      const realFetch = globalThis.fetch
      const spy = vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
        urls.push(String(input instanceof Request ? input.url : input))
        return realFetch(input, init)
      })
      try {
        expect(await run()).toEqual({ ok: true })
      } finally {
        spy.mockRestore()
      }
      const account = ['grant_type=password', '/auth/v1/signup', '/functions/v1/link-pubkey']
      return urls.flatMap((u) => account.filter((part) => u.includes(part)))
    }
    const first = await freshDevice()
    expect(await asked(() => act(() => first.auth().signInWithPhrase(phrase, true, fresh)))).toEqual(calls)
    const again = await freshDevice()
    await asked(() => act(() => again.auth().signInWithPhrase(phrase, true, fresh)))
    const pubkey = await pubkeyOf(phrase)
    expect(again.auth().auth).toMatchObject({ status: 'authenticated', pubkey })
    expect((await loginsOf(pubkey)).filter((u) => !u.is_anonymous)).toHaveLength(1)
  })

  it('gives each call the bot challenge asks its own token, as the service takes a token once', async () => {
    const d = await freshDevice()
    localStorage.setItem('marrowleaf.src', 'newsletter')
    await server.hook('limits', { captcha: true })
    // The widget: the person's answer gives the first token, each ask of the sign-in one more.
    const issued: string[] = []
    const widget = new ChallengeTokenPool()
    const issue = async () => {
      const res = await fetch(`${server.origin}/captcha/v1/token`, { method: 'POST', body: '{}' })
      const { token } = (await res.json()) as { token: string }
      issued.push(token)
      widget.put(token)
    }
    widget.supply(() => void issue())
    await issue()
    const bodies: { url: string; body: Record<string, any> }[] = []
    const realFetch = globalThis.fetch
    const spy = vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      const url = String(input instanceof Request ? input.url : input)
      if (typeof init?.body === 'string' && url.startsWith(server.origin)) bodies.push({ url, body: JSON.parse(init.body) })
      return realFetch(input, init)
    })
    try {
      expect(await act(() => d.auth().signInWithPhrase(generatePhrase(), true, true, widget))).toEqual({ ok: true })
    } finally {
      spy.mockRestore()
      await server.hook('limits', { captcha: false })
    }
    const carried = bodies
      .filter((b) => /grant_type=password|\/auth\/v1\/signup|\/functions\/v1\/link-pubkey/.test(b.url))
      .map((b) => [new URL(b.url).pathname, b.body.gotrue_meta_security?.captcha_token ?? b.body.captchaToken])
    // A phrase made for the sign-up: the sign-up, the link and the sign-in that gets the claim.
    expect(carried).toEqual([
      ['/auth/v1/signup', issued[0]],
      ['/functions/v1/link-pubkey', issued[1]],
      ['/auth/v1/token', issued[2]],
    ])
    expect(new Set(issued).size).toBe(3)
    expect(bodies.find((b) => b.url.includes('link-pubkey'))!.body).toMatchObject({ channel: 'web', source: 'newsletter' })
  })

  it('fails with the challenge demand, not on a reused token, when the widget gives no further token', async () => {
    const d = await freshDevice()
    await server.hook('limits', { captcha: true })
    try {
      const res = await fetch(`${server.origin}/captcha/v1/token`, { method: 'POST', body: '{}' })
      const { token } = (await res.json()) as { token: string }
      const answer = await act(() => d.auth().signInWithPhrase(generatePhrase(), true, true, singleToken(token)))
      expect(answer).toMatchObject({ ok: false, captchaRequired: true })
      // Its one token was spent by the first call: it opens nothing now.
      const again = await testClient(server).auth.signInAnonymously({ options: { captchaToken: token } })
      expect(again.error?.code).toBe('captcha_failed')
    } finally {
      await server.hook('limits', { captcha: false })
    }
  })

  it('keeps no phrase when a plain stored phrase cannot be wrapped at start, and still signs in', async () => {
    const phrase = generatePhrase()
    const encrypt = vi.spyOn(crypto.subtle, 'encrypt').mockRejectedValue(new Error('wrapping unavailable'))
    try {
      const d = await freshDevice({
        prepare: () => {
          localStorage.setItem('marrowleaf.trusted', '1')
          localStorage.setItem('marrowleaf.phrase', phrase)
        },
      })
      await vi.waitFor(() => expect(d.auth().auth.status).toBe('authenticated'))
      expect(localStorage.getItem('marrowleaf.phrase')).toBeNull()
      expect(sessionStorage.getItem('marrowleaf.phrase')).toBeNull()
    } finally {
      encrypt.mockRestore()
    }
  })

  it.each([
    ['a damaged value', 'not a phrase at all', null],
    ['a wrapped value of a later version', 'mlwrap2:AAAA:BBBB', 'mlwrap2:AAAA:BBBB'],
  ])('at start removes a stored phrase that can never open anything and keeps a wrapped one (%s)', async (_what, value, left) => {
    const d = await freshDevice({
      prepare: () => {
        localStorage.setItem('marrowleaf.trusted', '1')
        localStorage.setItem('marrowleaf.phrase', value)
      },
    })
    await vi.waitFor(() => expect(d.auth().auth.status).toBe('onboarding'))
    expect(localStorage.getItem('marrowleaf.phrase')).toBe(left)
  })

  it('opens its own local data at once, and after a rate-limited sign-in behind it holds the engine back', async () => {
    const phrase = generatePhrase()
    const first = await freshDevice()
    expect(await signIn(first, phrase)).toEqual({ ok: true })
    await first.modules.notesRepo.createNote('mine', 'here', [], false, 'note', null, { counted: false })
    expect(localStorage.getItem('marrowleaf.phrase')).toMatch(/^mlwrap1:/)

    let control: typeof import('./syncControl') | null = null
    await server.hook('faults', { path: '/auth/v1/token', method: 'POST', status: 429, times: 1 })
    const started = Date.now()
    const again = await freshDevice({
      restart: true,
      prepare: ({ syncControl }) => {
        // No cached session: the sign-in behind the start asks for a new token, and is refused.
        for (const key of Object.keys(localStorage)) if (key.startsWith('sb-')) localStorage.removeItem(key)
        control = syncControl
      },
    })
    expect(again.auth().auth).toMatchObject({ status: 'authenticated', pubkey: await pubkeyOf(phrase) })
    expect((await again.modules.notesRepo.listNotes()).map((n) => n.title)).toEqual(['mine'])
    await vi.waitFor(() => expect(control!.backoffDeadline()).toBeGreaterThanOrEqual(started + 75_000))
    expect(control!.backoffDeadline()).toBeLessThanOrEqual(Date.now() + 75_000)
  })
})

describe('a sign-out with the sync engine', () => {
  it.each([
    ['keeps the unsynced notes when no flush got them out', false, 2],
    ['wipes them once a flush got everything out', true, 0],
  ])('%s', async (_, flushes, left) => {
    let flushRuns = 0
    const d = await freshDevice({
      prepare: ({ syncControl }) => syncControl.registerSyncEngine({ flushOnly: async () => (flushRuns++, flushes) }),
    })
    expect(await signIn(d, generatePhrase())).toEqual({ ok: true })
    for (const title of ['first', 'second']) await d.modules.notesRepo.createNote(title, 'unsynced', [], false, 'note', null, { counted: false })
    await act(() => d.auth().signOut())
    expect(d.auth().auth.status).toBe('onboarding')
    expect(flushRuns).toBe(flushes ? 1 : 20)
    expect(await d.modules.db.openRawDb().notes.count()).toBe(left)
  })

  it('keeps with the unsynced notes the copies of the pictures and files they show, and no others', async () => {
    const d = await freshDevice({ prepare: ({ syncControl }) => syncControl.registerSyncEngine({ flushOnly: async () => false }) })
    expect(await signIn(d, generatePhrase())).toEqual({ ok: true })
    const [shown, file, other] = [crypto.randomUUID(), crypto.randomUUID(), crypto.randomUUID()]
    await d.modules.notesRepo.createNote('trip', `![](ml:img/${shown})\n[plan.txt|3|text/plain](ml:file/${file})`, [], false, 'note', null, { counted: false })
    const { db } = d.modules.db
    const at = new Date(Date.now() - 3 * 86_400_000).toISOString()
    // All three went up long ago; the service may have lost any of them since.
    await db.imageCache.bulkPut([{ id: shown, data: new Uint8Array([1]), cachedAt: at }, { id: other, data: new Uint8Array([2]), cachedAt: at }])
    await db.imageDedup.bulkPut([{ hash: 'h-shown', uuid: shown, encryptedSize: 40, pendingUpload: 0 }, { hash: 'h-other', uuid: other, encryptedSize: 40, pendingUpload: 0 }])
    await db.attachmentCache.put({ id: file, meta: { name: 'plan.txt', mime: 'text/plain', size: 3 }, data: new Uint8Array([1, 2, 3]), cachedAt: at })
    await db.attachmentDedup.put({ hash: 'h-file', uuid: file, encryptedSize: 43, pendingUpload: 0 })
    await act(() => d.auth().signOut())
    expect(d.auth().auth.status).toBe('onboarding')
    const raw = d.modules.db.openRawDb()
    expect(await raw.notes.count()).toBe(1)
    expect(await raw.imageCache.toCollection().primaryKeys()).toEqual([shown])
    expect(await raw.imageDedup.toCollection().primaryKeys()).toEqual(['h-shown'])
    expect(await raw.attachmentCache.toCollection().primaryKeys()).toEqual([file])
  })
  it('leaves no reminder claim, record or lock-screen list of the account behind', async () => {
    const d = await freshDevice()
    expect(await signIn(d, generatePhrase())).toEqual({ ok: true })
    const { CLAIMS_DB, claimFiring } = await import('@/journal/reminderFire')
    const { FIRED_KEY, LOCKED_LIST_KEY, SNOOZES_KEY, UNSEEN_KEY, markAlertUnseen, snoozeReminder, writeLockedList } = await import('@/journal/reminderStore')
    const now = Date.now()
    expect(await claimFiring('item-1|2026-12-18|b0', now, now)).toBe(true)
    writeLockedList([{ key: 'item-1|2026-12-18|b0', nid: 7, itemId: 'item-1', occurrence: '2026-12-18', at: now, title: 'Reminder', body: '10:00' }])
    const names = async () => (await indexedDB.databases()).map((db) => db.name)
    snoozeReminder('item-1|2026-12-18|b0', now)
    markAlertUnseen('item-1', now)
    expect(await names()).toContain(CLAIMS_DB)
    await act(() => d.auth().signOut())
    expect(d.auth().auth.status).toBe('onboarding')
    expect(await names()).not.toContain(CLAIMS_DB)
    for (const key of [LOCKED_LIST_KEY, FIRED_KEY, SNOOZES_KEY, UNSEEN_KEY]) expect(localStorage.getItem(key), key).toBeNull()
  })
})

describe('an account switch on one device', () => {
  it('keeps the first account\'s notes while the second cannot register, and wipes them once it can', async () => {
    const a = generatePhrase()
    const b = generatePhrase()
    const d = await freshDevice()
    expect(await signIn(d, a)).toEqual({ ok: true })
    for (const title of ['first', 'second']) await d.modules.notesRepo.createNote(title, 'unsynced', [], false, 'note', null, { counted: false })
    await act(() => d.auth().signOut())
    expect(d.auth().auth.status).toBe('onboarding')
    const raw = () => d.modules.db.openRawDb().notes.count()
    expect(await raw()).toBe(2) // sign-out keeps unsynced notes

    registration.failures = 1
    expect(await signIn(d, b)).toEqual({ ok: false, error: 'Device registration failed: the service is busy' })
    expect(await raw()).toBe(2)
    expect(await d.modules.localOwner.readOwner()).toBe(await pubkeyOf(a))

    expect(await signIn(d, b)).toEqual({ ok: true })
    expect(await raw()).toBe(0)
    expect(await d.modules.localOwner.readOwner()).toBe(await pubkeyOf(b))
    expect(await d.modules.notesRepo.listNotes()).toEqual([])
  })

  it('keeps a database without an owner whose rows open with the signing-in account\'s key', async () => {
    const phrase = generatePhrase()
    const d = await freshDevice()
    const keys = await d.modules.accountKeys.deriveAccountKeys(phrase)
    d.modules.localSeal.setLocalDataKey(keys.localDataKey)
    await d.modules.notesRepo.createNote('kept', 'from before', [], false, 'note', null, { counted: false })
    d.modules.localSeal.clearLocalKey()
    expect(await d.modules.localOwner.readOwner()).toBeNull()

    expect(await signIn(d, phrase)).toEqual({ ok: true })
    expect((await d.modules.notesRepo.listNotes()).map((n) => n.title)).toEqual(['kept'])
    expect(await d.modules.localOwner.readOwner()).toBe(keys.pubkey)
  })
})

describe('OAuth on the desktop', () => {
  /** The browser's part: the stand-in provider's page, answered; the code it shows. */
  async function browserCode(authorize: string, email: string): Promise<string> {
    const page = await openProviderPage(authorize)
    const answer = await answerProvider(server, page.flow, 'allow', email)
    expect(answer.location!.origin + answer.location!.pathname).toBe(`${server.origin}/auth/desktop`)
    return answer.location!.searchParams.get('code')!
  }

  async function start(d: Device): Promise<string> {
    expect(await act(() => d.auth().signInWithOAuth('google'))).toEqual({ ok: true, awaitPastedCode: true })
    const authorize = d.opened().at(-1)!
    const url = new URL(authorize)
    expect(url.origin + url.pathname).toBe(`${server.origin}/auth/v1/authorize`)
    expect(url.searchParams.get('provider')).toBe('google')
    expect(url.searchParams.get('redirect_to')).toBe(`${server.origin}/auth/desktop`)
    expect(url.searchParams.get('code_challenge_method')).toBe('s256')
    return authorize
  }

  it('keeps the phrase with the service on "custodial", so a new device reaches the same key with nothing typed', async () => {
    const email = `custodial.${Date.now()}@google.test`
    const d = await freshDevice({ desktop: true })
    const code = await browserCode(await start(d), email)
    expect(await act(() => d.auth().completeDesktopOAuth(code))).toEqual({ ok: true })
    await vi.waitFor(() => expect(d.auth().auth.status).toBe('oauth_custody_choice'))
    const chosen = await act(() => d.auth().completeCustodyChoice('custodial'))
    expect(chosen.ok).toBe(true)
    const pubkey = await pubkeyOf(chosen.phrase!)
    expect(d.auth().auth).toMatchObject({ status: 'authenticated', method: 'oauth', pubkey, isCustodial: true })

    const other = await freshDevice({ desktop: true })
    const again = await browserCode(await start(other), email)
    expect(await act(() => other.auth().completeDesktopOAuth(again))).toEqual({ ok: true })
    await vi.waitFor(() => expect(other.auth().auth.status).toBe('authenticated'))
    expect(other.auth().auth).toMatchObject({ method: 'oauth', pubkey, phrase: chosen.phrase, isCustodial: true })
  })

  it('stores nothing with the service on "self-custody" and shows the new phrase once', async () => {
    const d = await freshDevice({ desktop: true })
    const email = `self.${Date.now()}@google.test`
    const code = await browserCode(await start(d), email)
    await act(() => d.auth().completeDesktopOAuth(code))
    await vi.waitFor(() => expect(d.auth().auth.status).toBe('oauth_custody_choice'))
    const chosen = await act(() => d.auth().completeCustodyChoice('self-custody'))
    expect(chosen.ok).toBe(true)
    expect(d.auth().auth).toMatchObject({ status: 'authenticated', isCustodial: false, pubkey: await pubkeyOf(chosen.phrase!) })
    expect(localStorage.getItem('marrowleaf.oauth.showPhraseOnce')).toBe('1')
    const custody = await d.auth().supabase!.functions.invoke('get-custodial-phrase', { body: {} })
    expect(custody.data).toEqual({ custodial: false, phrase: null })
    const logins = (await serviceUsers(server)).filter((u) => u.email === email)
    expect(logins[0].app_metadata.custodial).toBeUndefined()
  })

  it('answers pastes that cannot work with the texts for each case', async () => {
    const d = await freshDevice({ desktop: true })
    expect(await d.auth().completeDesktopOAuth('   ')).toEqual({ ok: false, error: 'Paste the code from the browser first.' })
    expect(await d.auth().completeDesktopOAuth('some-code')).toEqual({
      ok: false,
      error: 'Start the sign-in from this app first, then paste the code.',
    })

    // The same code twice: once exchanged, the start is used up; after a new start it is refused.
    const first = await browserCode(await start(d), `twice.${Date.now()}@google.test`)
    expect(await act(() => d.auth().completeDesktopOAuth(first))).toEqual({ ok: true })
    await vi.waitFor(() => expect(d.auth().auth.status).toBe('oauth_custody_choice'))
    expect(await d.auth().completeDesktopOAuth(first)).toEqual({
      ok: false,
      error: 'Start the sign-in from this app first, then paste the code.',
    })
    await start(d)
    expect(await d.auth().completeDesktopOAuth(first)).toEqual({ ok: false, error: 'That code did not work. Start the sign-in again.' })

    // Eleven minutes after the start.
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(Date.now())
    const late = await browserCode(await start(d), `late.${Date.now()}@google.test`)
    vi.setSystemTime(Date.now() + 11 * 60_000)
    expect(await d.auth().completeDesktopOAuth(late)).toEqual({ ok: false, error: 'That sign-in took too long. Start it again.' })
  })

  it.each([
    ['while the token answer of its code is on its way', 'new', '/auth/v1/token'],
    ['after its session was stored, while the custodial phrase is fetched', 'custodial', '/functions/v1/get-custodial-phrase'],
  ])('an overtaken paste (another tab signs out %s) leaves no session behind, and ends it on the service', async (_, login, slowPath) => {
    const email = `overtaken.${crypto.randomUUID()}@google.test`
    if (login === 'custodial') {
      const maker = await freshDevice({ desktop: true })
      await act(async () => maker.auth().completeDesktopOAuth(await browserCode(await start(maker), email)))
      await vi.waitFor(() => expect(maker.auth().auth.status).toBe('oauth_custody_choice'))
      expect((await act(() => maker.auth().completeCustodyChoice('custodial'))).ok).toBe(true)
    }
    const d = await freshDevice({ desktop: true })
    const code = await browserCode(await start(d), email)
    const sessions: string[] = []
    let slowAsked = false
    const realFetch = globalThis.fetch
    const spy = vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
      const url = String(input instanceof Request ? input.url : input)
      if (url.includes(slowPath)) slowAsked = true
      const answer = await realFetch(input, init)
      if (url.includes('/auth/v1/token') && answer.ok) {
        const body = (await answer.clone().json()) as { refresh_token?: string }
        if (body.refresh_token) sessions.push(body.refresh_token)
      }
      return answer
    })
    try {
      await server.hook('faults', { path: slowPath, method: 'POST', delay_ms: 3_000, times: 1 })
      const pasting = d.auth().completeDesktopOAuth(code)
      await vi.waitFor(() => expect(slowAsked).toBe(true))
      for (const key of Object.keys(localStorage)) if (key.startsWith('sb-')) localStorage.removeItem(key)
      const value = `${Date.now() + 1}.othertab`
      localStorage.setItem('marrowleaf.signedOut', value)
      window.dispatchEvent(new StorageEvent('storage', { key: 'marrowleaf.signedOut', newValue: value }))
      expect(await act(() => pasting)).toEqual({ ok: false, error: 'Sign-in failed unexpectedly.' })
      expect(d.auth().auth.status).toBe('onboarding')
      const stored = [...Object.keys(localStorage), ...Object.keys(sessionStorage)].filter((k) => k.startsWith('sb-'))
      expect(stored).toEqual([])
      expect(sessions).toHaveLength(1)
      const refreshed = await realFetch(`${server.origin}/auth/v1/token?grant_type=refresh_token`, {
        method: 'POST',
        headers: { apikey: server.anonKey, 'content-type': 'application/json' },
        body: JSON.stringify({ refresh_token: sessions[0] }),
      })
      expect(refreshed.status).toBe(400)
    } finally {
      spy.mockRestore()
      await server.hook('faults', { clear: true })
    }
  })

  it('asks before a custodial sign-in replaces another account\'s local notes, and keeps them when declined', async () => {
    // A custodial account, made on another device.
    const email = `switch.${Date.now()}@github.test`
    const maker = await freshDevice({ desktop: true })
    await act(async () => maker.auth().completeDesktopOAuth(await browserCode(await start(maker), email)))
    await vi.waitFor(() => expect(maker.auth().auth.status).toBe('oauth_custody_choice'))
    const custodial = await act(() => maker.auth().completeCustodyChoice('custodial'))
    expect(custodial.ok).toBe(true)

    // This device holds another account's notes.
    const d = await freshDevice({ desktop: true })
    expect(await signIn(d, generatePhrase())).toEqual({ ok: true })
    await d.modules.notesRepo.createNote('theirs', 'unsynced', [], false, 'note', null, { counted: false })
    await act(() => d.auth().signOut())
    const notes = () => d.modules.db.openRawDb().notes.count()

    // The paste waits for the answer to the switch question.
    const declined = d.auth().completeDesktopOAuth(await browserCode(await start(d), email))
    await vi.waitFor(() => expect(d.auth().accountSwitch).not.toBeNull())
    act(() => d.auth().accountSwitch!.decline())
    expect(await declined).toEqual({ ok: true })
    await vi.waitFor(() => expect(d.auth().auth.status).toBe('onboarding'))
    expect(await notes()).toBe(1)

    const confirmed = d.auth().completeDesktopOAuth(await browserCode(await start(d), email))
    await vi.waitFor(() => expect(d.auth().accountSwitch).not.toBeNull())
    act(() => d.auth().accountSwitch!.confirm())
    expect(await act(() => confirmed)).toEqual({ ok: true })
    await vi.waitFor(() => expect(d.auth().auth.status).toBe('authenticated'))
    expect(d.auth().auth).toMatchObject({ pubkey: await pubkeyOf(custodial.phrase!), isCustodial: true })
    expect(d.auth().accountSwitch).toBeNull()
    expect(await notes()).toBe(0)
  })

  it('asks for the phrase of an account with notes, and reads a failed notes count as a failure, never as an empty account', async () => {
    const email = `counted.${Date.now()}@google.test`
    await oauthLoginWithNotes(email)
    const d = await freshDevice({ desktop: true })
    expect(await act(async () => d.auth().completeDesktopOAuth(await browserCode(await start(d), email)))).toEqual({ ok: true })
    await vi.waitFor(() => expect(d.auth().auth.status).toBe('onboarding'))
    expect(sessionStorage.getItem('marrowleaf.oauth.handoffPending')).toBe('1')

    const other = await freshDevice({ desktop: true })
    const code = await browserCode(await start(other), email)
    await server.hook('faults', { path: '/rest/v1/notes', method: 'HEAD', status: 500, times: 1 })
    expect(await act(() => other.auth().completeDesktopOAuth(code))).toEqual({ ok: true })
    await vi.waitFor(() => expect(other.auth().auth).toEqual({ status: 'oauth_hydrate_failed', trust: false }))
    expect(sessionStorage.getItem('marrowleaf.oauth.handoffPending')).toBeNull()
  })
})

/** An OAuth login that holds a key with a note on the service, but no custodial phrase. */
async function oauthLoginWithNotes(email: string): Promise<void> {
  const client = await oauthClient(server, email)
  const phrase = generatePhrase()
  const signing = await deriveSigningKey(phraseToSeed(phrase))
  const pubkey = bytesToHex(signing.publicKey)
  const uid = (await client.auth.getSession()).data.session!.user.id
  const signature = bytesToHex(await signLinkChallenge(signing.privateKey, uid))
  expect((await client.functions.invoke('link-pubkey', { body: { pubkey, signature } })).error).toBeNull()
  await client.auth.refreshSession()
  const now = new Date().toISOString()
  const { error } = await client.from('notes').insert({ id: crypto.randomUUID(), user_pubkey: pubkey, ciphertext: 'eA==', nonce: 'eA==', created_at: now, updated_at: now })
  expect(error).toBeNull()
}
