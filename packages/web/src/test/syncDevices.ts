// Simulated devices of one account for tests of the sync engine against the real service:
// each device is a fresh copy of the front end's modules with its own IndexedDB, its own
// browser storage (swapped in while it acts) and its own supabase-js client, signed in as
// the account's phrase login, with the local database sealed.
import { bytesToHex, randomBytes, signLinkChallenge } from '@marrowleaf/crypto'
import { ed25519 } from '@noble/curves/ed25519.js'
import type { SupabaseClient } from '@supabase/supabase-js'
import Dexie from 'dexie'
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb'
import { onTestFailed, vi } from 'vitest'
import { createServiceClient } from '@/account/syncService'
import type { NoteConflict, SyncResult } from '@/sync/sync'
import type { NoteRecord } from '@/store/db'
import type { SyncServer } from './syncServer'

export class MemoryStorage {
  map = new Map<string, string>()
  get length() {
    return this.map.size
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null
  }
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null
  }
  setItem(k: string, v: string) {
    this.map.set(k, String(v))
  }
  removeItem(k: string) {
    this.map.delete(k)
  }
  clear() {
    this.map.clear()
  }
}

export interface Account {
  pubkey: string
  privateKey: Uint8Array
  contentKey: Uint8Array
  authPassword: string
  localDataKey: Uint8Array
}

export function newAccount(): Account {
  const privateKey = randomBytes(32)
  return {
    privateKey,
    pubkey: bytesToHex(ed25519.getPublicKey(privateKey)),
    contentKey: randomBytes(32),
    authPassword: bytesToHex(randomBytes(32)),
    localDataKey: randomBytes(32),
  }
}

export interface RequestRecord {
  method: string
  url: string
}

export interface TestDevice {
  name: string
  account: Account
  deviceId: string
  local: MemoryStorage
  session: MemoryStorage
  client: SupabaseClient
  factory: IDBFactory
  sync: typeof import('@/sync/sync')
  notesRepo: typeof import('@/store/notesRepo')
  db: typeof import('@/store/db')
  localSeal: typeof import('@/store/localSeal')
  syncControl: typeof import('@/account/syncControl')
  syncRunner: typeof import('@/sync/syncRunner')
  editSync: typeof import('@/sync/editSync')
  liveSignIn: typeof import('@/account/liveSignIn')
  /** Every service request of this device, in order. */
  requests: RequestRecord[]
  /** While false, every request of this device fails as a network failure. */
  online: boolean
  /** The next request it answers true for reaches the service, and its answer is lost. */
  loseAnswer?: (method: string, url: string) => boolean
  /** Answers in the service's place where it gives a response. */
  answer?: (method: string, url: string) => Response | undefined
  /**
   * A gateway in front of the service: "before" answers a request itself with its HTML 502,
   * "after" lets it reach the service (which commits) and answers that 502 in its place.
   */
  gateway?: (method: string, url: string) => 'before' | 'after' | undefined
}

/** What a reverse proxy answers when the service behind it fails it. */
export function gatewayPage(): Response {
  return new Response('<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n', {
    status: 502,
    statusText: 'Bad Gateway',
    headers: { 'content-type': 'text/html' },
  })
}

let active: TestDevice | null = null

/** Makes `device` the one whose browser storage and database the page sees while `fn` runs. */
export async function on<T>(device: TestDevice, fn: () => Promise<T> | T): Promise<T> {
  const previous = active
  active = device
  Object.assign(globalThis, { localStorage: device.local, sessionStorage: device.session, indexedDB: device.factory })
  try {
    return await fn()
  } finally {
    active = previous
    if (previous) Object.assign(globalThis, { localStorage: previous.local, sessionStorage: previous.session, indexedDB: previous.factory })
  }
}

export interface DeviceOptions {
  /** Another device's database and storage (a restored copy, the same computer again). */
  from?: { factory: IDBFactory; local: MemoryStorage }
}

/** A new device of `account`, signed in through supabase-js as the application signs in. */
export async function newDevice(server: SyncServer, account: Account, name: string, options: DeviceOptions = {}): Promise<TestDevice> {
  vi.resetModules()
  const factory = options.from?.factory ?? new IDBFactory()
  Dexie.dependencies.indexedDB = factory
  Dexie.dependencies.IDBKeyRange = IDBKeyRange
  const device = {
    name,
    account,
    deviceId: bytesToHex(randomBytes(16)),
    local: options.from?.local ?? new MemoryStorage(),
    session: new MemoryStorage(),
    factory,
    requests: [] as RequestRecord[],
    online: true,
  } as TestDevice
  device.local.setItem('marrowleaf.trusted', '1')
  await on(device, async () => {
    device.localSeal = await import('@/store/localSeal')
    device.db = await import('@/store/db')
    device.notesRepo = await import('@/store/notesRepo')
    device.syncControl = await import('@/account/syncControl')
    device.sync = await import('@/sync/sync')
    device.syncRunner = await import('@/sync/syncRunner')
    device.editSync = await import('@/sync/editSync')
    device.liveSignIn = await import('@/account/liveSignIn')
    device.localSeal.setSealingEnabled(true)
    device.localSeal.setLocalDataKey(account.localDataKey.slice())
  })
  device.client = createServiceClient(
    { origin: server.origin, publicKey: server.anonKey },
    {
      persistSession: false,
      fetch: async (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
        const method = init?.method ?? 'GET'
        if (!device.online && url.includes('/rest/v1/')) throw new TypeError('fetch failed')
        device.requests.push({ method, url })
        const stand = device.answer?.(method, url)
        if (stand) return stand
        const gate = device.gateway?.(method, url)
        if (gate === 'before') return gatewayPage()
        const res = await fetch(input, init)
        if (gate === 'after') {
          await res.arrayBuffer()
          return gatewayPage()
        }
        if (device.loseAnswer?.(method, url)) {
          device.loseAnswer = undefined
          await res.arrayBuffer()
          throw new TypeError('fetch failed')
        }
        return res
      },
    },
  )
  await signIn(device)
  return device
}

/** Links the account key (first time) and signs the device in as the account's phrase login. */
export async function signIn(device: TestDevice): Promise<void> {
  const { account } = device
  const { data, error } = await device.client.auth.signInAnonymously()
  if (error) throw error
  const signature = bytesToHex(await signLinkChallenge(account.privateKey, data.user!.id))
  const link = await device.client.functions.invoke('link-pubkey', { body: { pubkey: account.pubkey, signature, authPassword: account.authPassword } })
  if (link.error) throw link.error
  const email = `${account.pubkey}@accounts.marrowleaf.invalid`
  const signed = await device.client.auth.signInWithPassword({ email, password: account.authPassword })
  if (signed.error) throw signed.error
}

/** The faults `d`'s runs recorded (step, status, code), newest last: what a failed check names. */
export function recordedFaults(d: TestDevice): string {
  return d.local.getItem('marrowleaf.syncFaults') ?? '[]'
}

/** A device that records the conflicts and push failures its sync runs report. */
export interface SyncDevice extends TestDevice {
  conflicts: NoteConflict[]
  failures: { id: string; message: string }[]
  /** Notes whose deletion here did not land because they changed on another device. */
  kept: NoteRecord[]
}

export async function newSyncDevice(server: SyncServer, account: Account, name: string, from?: SyncDevice): Promise<SyncDevice> {
  const d = (await newDevice(server, account, name, from ? { from } : {})) as SyncDevice
  d.conflicts = []
  d.failures = []
  d.kept = []
  return d
}

/** The runs of each device in the test under way, told when it fails: why a run pulled or pushed nothing. */
const runsTold = new WeakMap<SyncDevice, string[]>()

function tellRunsOnFailure(d: SyncDevice, line: string): void {
  let lines = runsTold.get(d)
  if (!lines) {
    lines = []
    runsTold.set(d, lines)
    const told = lines
    try {
      onTestFailed(() => console.error(`device ${d.name}, its sync runs:\n${told.join('\n')}`))
    } catch {
      // Outside a test (a suite's hook): nothing to tell.
    }
  }
  lines.push(line)
}

/** One run of the sync engine on `d`, as the application starts it. */
export async function runSync(d: SyncDevice, options: { flushOnly?: boolean } = {}): Promise<SyncResult> {
  const result = await runOnce(d, options)
  tellRunsOnFailure(d, `  ${JSON.stringify(result)}, faults ${recordedFaults(d)}`)
  return result
}

function runOnce(d: SyncDevice, options: { flushOnly?: boolean }): Promise<SyncResult> {
  return on(d, () =>
    d.sync.runSync({
      client: d.client,
      pubkey: d.account.pubkey,
      contentKey: d.account.contentKey,
      deviceId: d.deviceId,
      onPushFailure: (id, message) => d.failures.push({ id, message }),
      onConflict: (c) => d.conflicts.push(c),
      onDeletionKept: (note) => d.kept.push(note),
      options,
    }),
  )
}

/** Trashes and then deletes each note for good on `d`, as the user would. */
export const eraseForever = (d: TestDevice, notes: readonly NoteRecord[]) =>
  on(d, async () => {
    for (const n of notes) {
      await d.notesRepo.trashNote(n.id)
      await d.notesRepo.deleteNoteForever(n.id)
    }
  })
