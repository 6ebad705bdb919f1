// The build's stand-in for supabase-js's live-update client (realtime-js with its Phoenix
// socket, about 90 KB of the start-up bundle; see serviceClientPlugin.ts). The application
// never opens a channel: sync asks the service itself. The service client still hands each
// new session token to its live-update client, which has no use for it here; opening a
// channel fails loudly rather than quietly connecting nowhere.
export const LIVE_UPDATES_UNUSED = 'Live updates are not used by this application'

export class RealtimeClient {
  constructor(readonly endPoint: string) {}

  async setAuth(): Promise<void> {}

  getChannels(): never[] {
    return []
  }

  async removeChannel(): Promise<'ok'> {
    return 'ok'
  }

  async removeAllChannels(): Promise<'ok'[]> {
    return []
  }

  channel(): never {
    throw new Error(LIVE_UPDATES_UNUSED)
  }
}
