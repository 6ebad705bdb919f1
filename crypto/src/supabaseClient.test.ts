import { describe, expect, it } from 'vitest'
import { createSupabaseClient } from './supabaseClient'

interface Seen {
  url: string
  headers: Headers
}

function recordingFetch(seen: Seen[]): typeof fetch {
  return async (input, init) => {
    const request = new Request(input as RequestInfo, init)
    seen.push({ url: request.url, headers: request.headers })
    return new Response('[]', { status: 200, headers: { 'content-type': 'application/json' } })
  }
}

function memoryStorage() {
  const map = new Map<string, string>()
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  }
}

describe('createSupabaseClient', () => {
  it('sends table requests to the configured origin with the public key, through the given fetch', async () => {
    const seen: Seen[] = []
    const client = createSupabaseClient('http://127.0.0.1:4567', 'public-key-1', { fetch: recordingFetch(seen), persistSession: false })
    const { error } = await client.from('notes').select('id').eq('user_pubkey', 'ab')
    expect(error).toBeNull()
    const rest = seen.find((s) => s.url.includes('/rest/v1/notes'))
    expect(rest).toBeDefined()
    expect(rest!.url.startsWith('http://127.0.0.1:4567/rest/v1/notes?')).toBe(true)
    expect(rest!.headers.get('apikey')).toBe('public-key-1')
  })

  it('stores a sign-in under the given storage key, and not at all without persistence', async () => {
    const signInAnswer = {
      access_token: 'a.b.c',
      refresh_token: 'r',
      expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      token_type: 'bearer',
      user: { id: 'u1', aud: 'authenticated', app_metadata: {}, user_metadata: {}, created_at: '2024-01-01T00:00:00Z' },
    }
    const authFetch: typeof fetch = async () => new Response(JSON.stringify(signInAnswer), { status: 200, headers: { 'content-type': 'application/json' } })
    for (const persistSession of [true, false]) {
      const storage = memoryStorage()
      const client = createSupabaseClient('http://127.0.0.1:4567', 'k', { fetch: authFetch, storage, storageKey: 'ml-test-auth', persistSession })
      const { error } = await client.auth.signInWithPassword({ email: 'x@accounts.example.test', password: 'p' })
      expect(error).toBeNull()
      expect(storage.map.has('ml-test-auth')).toBe(persistSession)
      await client.auth.stopAutoRefresh()
    }
  })

  it.each([
    ['', 'k'],
    ['not a url', 'k'],
    ['ftp://example.com', 'k'],
    ['https://example.com', ''],
    ['https://example.com', '   '],
  ])('refuses origin %j with key %j', (origin, key) => {
    expect(() => createSupabaseClient(origin, key)).toThrow()
  })
})
