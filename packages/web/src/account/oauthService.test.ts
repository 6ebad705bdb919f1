// The sync service's OAuth sign-in (stand-in provider, PKCE code grant, desktop return page)
// through supabase-js, as the application drives it.
import { describe, expect, it, vi } from 'vitest'
import { removeDataDir, startSyncServer } from '@/test/syncServer'
import {
  answerProvider,
  claimsOf,
  memoryStorage,
  openProviderPage,
  providerCode,
  serviceUsers,
  startOAuth,
  testClient,
  useSyncServer,
} from '@/test/serviceAccounts'

const server = useSyncServer({ args: ['--fake-oauth', '--redirect-allow', 'https://app.example.org/welcome'] })

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

/** The verifier supabase-js keeps for the flow it started. */
function verifierOf(storage: ReturnType<typeof memoryStorage>): string {
  const entry = [...storage.map].find(([k]) => k.endsWith('-code-verifier'))
  return (JSON.parse(entry?.[1] ?? '""') as string).split('/')[0]
}

async function exchange(code: string, verifier: string) {
  const res = await fetch(`${server.origin}/auth/v1/token?grant_type=pkce`, {
    method: 'POST',
    headers: { apikey: server.anonKey, 'content-type': 'application/json' },
    body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
  })
  return { status: res.status, body: (await res.json()) as Record<string, any> }
}

describe('the stand-in provider page', () => {
  it('opens without an apikey and shows the provider, the prefilled address, Allow and Deny', async () => {
    for (const [provider, name] of [['google', 'Google'], ['github', 'GitHub'], ['apple', 'Apple']]) {
      const url = await startOAuth(testClient(server), server, provider)
      expect(new URL(url).pathname).toBe('/auth/v1/authorize')
      const res = await fetch(url)
      expect(res.status).toBe(200)
      expect(res.headers.get('cache-control')).toBe('no-store')
      const html = await res.text()
      expect(html).toContain(`<h1>${name}</h1>`)
      expect(html).toContain(`value="tester@${provider}.test"`)
      expect(html).toMatch(/<button type="submit" name="decision" value="allow">Allow<\/button>/)
      expect(html).toMatch(/<button type="submit" name="decision" value="deny">Deny<\/button>/)
    }
  })

  it('refuses bad requests with validation_failed and sends the browser nowhere', async () => {
    const good = new URL(await startOAuth(testClient(server), server))
    const variant = (change: (q: URLSearchParams) => void) => {
      const u = new URL(good)
      change(u.searchParams)
      return u.href
    }
    const cases: [string, string][] = [
      ['unknown provider', variant((q) => q.set('provider', 'gitlab'))],
      ['plain method', variant((q) => q.set('code_challenge_method', 'plain'))],
      ['no method', variant((q) => q.delete('code_challenge_method'))],
      ['short challenge', variant((q) => q.set('code_challenge', 'a'.repeat(42)))],
      ['long challenge', variant((q) => q.set('code_challenge', 'a'.repeat(129)))],
      ['challenge not base64url', variant((q) => q.set('code_challenge', `${'a'.repeat(42)}+`))],
      ['another host', variant((q) => q.set('redirect_to', 'https://evil.example/auth/desktop'))],
      ['a look-alike host', variant((q) => q.set('redirect_to', `http://127.0.0.1.evil.example:${new URL(server.origin).port}/auth/desktop`))],
      ['another port', variant((q) => q.set('redirect_to', 'http://127.0.0.1:1/auth/desktop'))],
      ['a fragment', variant((q) => q.set('redirect_to', `${server.origin}/auth/desktop#x`))],
      ['user info', variant((q) => q.set('redirect_to', `http://me@${new URL(server.origin).host}/auth/desktop`))],
      ['a path off the list', variant((q) => q.set('redirect_to', `${server.origin}/settings`))],
      ['no return address', variant((q) => q.delete('redirect_to'))],
    ]
    for (const [name, url] of cases) {
      const res = await fetch(url, { redirect: 'manual' })
      expect(res.status, name).toBe(400)
      expect(res.headers.get('location'), name).toBeNull()
      expect((await res.json()).code, name).toBe('validation_failed')
    }
    // The allow-list: the application's pages and the configured address.
    for (const target of [`${server.origin}/`, `${server.origin}/auth/callback`, `${server.origin}/auth/connect?ml_connect=x`, 'https://app.example.org/welcome']) {
      const res = await fetch(variant((q) => q.set('redirect_to', target)))
      expect(res.status, target).toBe(200)
    }
  })
})

describe('the provider answer', () => {
  it('returns a code to the return address keeping its query, and a denial as access_denied', async () => {
    const base = new URL(await startOAuth(testClient(server), server))
    base.searchParams.set('redirect_to', `${server.origin}/auth/connect?ml_connect=state1`)
    const page = await openProviderPage(base.href)
    const allowed = await answerProvider(server, page.flow, 'allow', 'keeps.query@google.test')
    expect(allowed.status).toBe(302)
    expect(allowed.location!.pathname).toBe('/auth/connect')
    expect(allowed.location!.searchParams.get('ml_connect')).toBe('state1')
    expect(allowed.location!.searchParams.get('code')).toMatch(/^[A-Za-z0-9_-]{20,}$/)

    const again = await answerProvider(server, page.flow, 'allow', 'keeps.query@google.test')
    expect(again.status).toBe(400) // each flow answers once

    const denied = await openProviderPage(await startOAuth(testClient(server), server))
    const answer = await answerProvider(server, denied.flow, 'deny', 'tester@google.test')
    expect(answer.location!.searchParams.get('error')).toBe('access_denied')
    expect(answer.location!.searchParams.has('code')).toBe(false)
  })

  it('signs in one user per provider and address: not anonymous, with e-mail, provider, identities and amr oauth', async () => {
    const email = `same.person.${Date.now()}@github.test`
    const sessions = []
    for (let i = 0; i < 2; i++) {
      const client = testClient(server)
      const code = await providerCode(client, server, email, 'github')
      const { data, error } = await client.auth.exchangeCodeForSession(code)
      expect(error).toBeNull()
      sessions.push(data.session!)
    }
    const [a, b] = sessions
    expect(a.user.id).toBe(b.user.id)
    expect(a.user.is_anonymous).toBe(false)
    expect(a.user.email).toBe(email)
    expect(a.user.app_metadata).toMatchObject({ provider: 'github', providers: ['github'] })
    expect(a.user.identities).toHaveLength(1)
    expect(a.user.identities![0]).toMatchObject({ provider: 'github', email })
    const claims = claimsOf(a.access_token)
    expect(claims.amr[0].method).toBe('oauth')
    expect(claims.sub).toBe(a.user.id)
    expect(claims.session_id).not.toBe(claimsOf(b.access_token).session_id)
    const users = (await serviceUsers(server)).filter((u) => u.email === email)
    expect(users).toHaveLength(1)
    expect(users[0].identities).toHaveLength(1)
  })

  it('refuses to hand out a phrase account address', async () => {
    const page = await openProviderPage(await startOAuth(testClient(server), server))
    const answer = await answerProvider(server, page.flow, 'allow', `${'ab'.repeat(32)}@accounts.marrowleaf.invalid`)
    expect(answer.status).toBe(400)
    expect(answer.location).toBeNull()
  })
})

describe('the code grant', () => {
  it('exchanges one code once even when two exchanges race', async () => {
    const storage = memoryStorage()
    const client = testClient(server, storage)
    const code = await providerCode(client, server, `race.${Date.now()}@google.test`)
    const verifier = verifierOf(storage)
    const results = await Promise.all([exchange(code, verifier), exchange(code, verifier), exchange(code, verifier)])
    expect(results.filter((r) => r.status === 200)).toHaveLength(1)
    for (const r of results.filter((r) => r.status !== 200)) {
      expect(r.status).toBe(404)
      expect(r.body.code).toBe('flow_state_not_found')
    }
  })

  it('refuses a wrong verifier, an unknown code and a code older than ten minutes', async () => {
    const storage = memoryStorage()
    const client = testClient(server, storage)
    const code = await providerCode(client, server, `verifier.${Date.now()}@google.test`)
    const wrong = await exchange(code, 'x'.repeat(43))
    expect(wrong).toMatchObject({ status: 400, body: { code: 'bad_code_verifier' } })
    const unknown = await exchange('not-a-code', verifierOf(storage))
    expect(unknown).toMatchObject({ status: 404, body: { code: 'flow_state_not_found' } })
    // The wrong verifier did not use the code up.
    const { error } = await client.auth.exchangeCodeForSession(code)
    expect(error).toBeNull()

    const late = memoryStorage()
    const lateClient = testClient(server, late)
    const lateCode = await providerCode(lateClient, server, `late.${Date.now()}@google.test`)
    try {
      await server.hook('clock', { advance_ms: 599_000 })
      const stillGood = memoryStorage()
      const other = await providerCode(testClient(server, stillGood), server, `edge.${Date.now()}@google.test`)
      await server.hook('clock', { advance_ms: 2_000 })
      expect(await exchange(lateCode, verifierOf(late))).toMatchObject({ status: 400, body: { code: 'flow_state_expired' } })
      expect((await exchange(other, verifierOf(stillGood))).status).toBe(200)
    } finally {
      await server.hook('clock', { real: true })
    }
  })
})

describe('the desktop return page', () => {
  it('loads its script from a file, is never cached, framed or sent as referrer', async () => {
    const res = await fetch(`${server.origin}/auth/desktop?code=abc`)
    expect(res.status).toBe(200)
    expect(res.headers.get('cache-control')).toBe('no-store')
    expect(res.headers.get('referrer-policy')).toBe('no-referrer')
    expect(res.headers.get('x-frame-options')).toBe('DENY')
    const csp = res.headers.get('content-security-policy') ?? ''
    expect(csp).toContain("script-src 'self'")
    expect(csp).toContain("frame-ancestors 'none'")
    const html = await res.text()
    expect(html).toContain('<script src="/auth/desktop.js" defer></script>')
    expect(html.match(/<script/g)).toHaveLength(1)
    expect(html).not.toContain('abc')
    const script = await fetch(`${server.origin}/auth/desktop.js`)
    expect(script.headers.get('content-type')).toContain('javascript')
    const text = await script.text()
    expect(text).toContain('Paste this code into Marrowleaf to finish signing in.')
    expect(text).toContain('Diese Anmeldung wurde nicht abgeschlossen. Starte sie in Marrowleaf erneut.')
  })

  it('lets the application page reach the service across origins', async () => {
    const res = await fetch(`${server.origin}/rest/v1/notes`, {
      method: 'OPTIONS',
      headers: { origin: 'app://localhost', 'access-control-request-method': 'GET', 'access-control-request-headers': 'apikey, authorization' },
    })
    expect(res.status).toBe(204)
    expect(res.headers.get('access-control-allow-origin')).toBe('app://localhost')
    expect(res.headers.get('access-control-allow-headers')).toContain('apikey')
  })
})

describe('without --fake-oauth', () => {
  it('has no provider page and refuses the stand-in with --allow-remote', async () => {
    const plain = await startSyncServer()
    try {
      const url = new URL(await startOAuth(testClient(plain), plain))
      const res = await fetch(url)
      expect(res.status).toBeGreaterThanOrEqual(400)
      expect(await res.text()).not.toContain('tester@')
    } finally {
      await plain.stop()
      removeDataDir(plain.dataDir)
    }
    await expect(startSyncServer({ args: ['--fake-oauth', '--allow-remote'] })).rejects.toThrow(/exited early/)
  })
})
