// The build's stand-in for supabase-js's live-update client: it answers every call supabase-js
// makes on it, and the build gives it to supabase-js alone.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { LIVE_UPDATES_STAND_IN, liveUpdatesOff } from '../../serviceClientPlugin'
import { LIVE_UPDATES_UNUSED, RealtimeClient } from './liveUpdatesOff'

const require = createRequire(import.meta.url)
const supabaseEntry = require.resolve('@supabase/supabase-js').replace(/index\.cjs$/, 'index.mjs')

describe('the live-update stand-in', () => {
  it('has every member supabase-js calls on its live-update client', () => {
    const source = readFileSync(supabaseEntry, 'utf8')
    const called = new Set([...source.matchAll(/this\.realtime\.([A-Za-z]+)/g)].map((m) => m[1]))
    // A scan that found nothing would pass; supabase-js hands it every new session token.
    expect(called).toContain('setAuth')
    const client = new RealtimeClient('ws://127.0.0.1:1/realtime/v1')
    for (const member of called) expect(typeof (client as unknown as Record<string, unknown>)[member], member).toBe('function')
    // Only the client itself is imported from realtime-js; the rest is re-exported for callers, of which there are none.
    expect([...source.matchAll(/import \{([^}]*)\} from "@supabase\/realtime-js"/g)].map((m) => m[1].trim())).toEqual(['RealtimeClient'])
  })

  it('takes tokens and removals quietly and refuses to open a channel', async () => {
    const client = new RealtimeClient('ws://127.0.0.1:1/realtime/v1')
    await expect(client.setAuth()).resolves.toBeUndefined()
    expect(client.getChannels()).toEqual([])
    await expect(client.removeAllChannels()).resolves.toEqual([])
    await expect(client.removeChannel()).resolves.toBe('ok')
    expect(() => client.channel()).toThrow(LIVE_UPDATES_UNUSED)
  })

  it.each([
    ['supabase-js’s import', '@supabase/realtime-js', supabaseEntry, LIVE_UPDATES_STAND_IN],
    ['the same name from another importer', '@supabase/realtime-js', join(supabaseEntry, '../../../storage-js/dist/index.mjs'), null],
    ['another package from supabase-js', '@supabase/storage-js', supabaseEntry, null],
    ['an entry without an importer', '@supabase/realtime-js', undefined, null],
  ])('the build resolves %s', (_name, source, importer, resolved) => {
    const resolve = liveUpdatesOff.resolveId as (source: string, importer: string | undefined) => string | null
    expect(resolve(source, importer)).toBe(resolved)
  })
})
