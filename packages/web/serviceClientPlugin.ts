// supabase-js makes a live-update client with every service client, and so brings realtime-js
// and its Phoenix socket into the start-up bundle, though the application opens no channel.
// In the application's build supabase-js gets src/sync/liveUpdatesOff.ts in its place.
import { fileURLToPath } from 'node:url'
import type { Plugin } from 'vite'

const SUPABASE_JS = /[\\/]@supabase[\\/]supabase-js[\\/]/
export const LIVE_UPDATES_STAND_IN = fileURLToPath(new URL('./src/sync/liveUpdatesOff.ts', import.meta.url))

export const liveUpdatesOff: Plugin = {
  name: 'ml-live-updates-off',
  apply: 'build',
  enforce: 'pre',
  resolveId(source, importer) {
    return source === '@supabase/realtime-js' && importer && SUPABASE_JS.test(importer) ? LIVE_UPDATES_STAND_IN : null
  },
}
