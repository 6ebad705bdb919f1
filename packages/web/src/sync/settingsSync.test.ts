// Two simulated devices of one account synchronise their settings through the real sync
// service (build/marrowleaf-sync).
import { base64ToBytes, bytesToBase64, bytesToHex, decryptJson, encryptJson, randomBytes, signLinkChallenge } from '@marrowleaf/crypto'
import { ed25519 } from '@noble/curves/ed25519.js'
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { syncSettings, type SettingsSyncStatus } from './settingsSync'
import { createServiceClient } from './syncService'
import { removeDataDir, startSyncServer, type SyncServer } from '@/test/syncServer'
import { readAuthLog } from '@/store/db'
import { clearSettings, getSettings, readSettingsRecord, resetSettingsHooks, saveSettings, setSettingsHooks } from '@/store/userSettings'
import { type UserSettings } from '@/store/userSettingsShape'

class MemoryStorage {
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

interface Device {
  name: string
  local: MemoryStorage
  session: MemoryStorage
  client: SupabaseClient
  /** Runs just before this device's next settings update is sent, once. */
  beforeNextPush?: () => Promise<void>
  /** Runs just before this device's next read of the settings row, once. */
  beforeNextRead?: () => Promise<void>
}

let server: SyncServer

// Each test talks to a real server process; a loaded machine slows password hashing and start-up.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })
// The account the devices of the running describe block belong to.
let pubkey: string
let privateKey: Uint8Array
const contentKey = randomBytes(32)
const authPassword = bytesToHex(randomBytes(32))

function useNewAccount() {
  privateKey = randomBytes(32)
  pubkey = bytesToHex(ed25519.getPublicKey(privateKey))
}
let active: Device | null = null

/** Makes `device` the one whose browser storage the page sees while `fn` runs. */
async function on<T>(device: Device, fn: () => Promise<T> | T): Promise<T> {
  const previous = active
  active = device
  Object.assign(globalThis, { localStorage: device.local, sessionStorage: device.session })
  try {
    return await fn()
  } finally {
    active = previous
    if (previous) Object.assign(globalThis, { localStorage: previous.local, sessionStorage: previous.session })
  }
}

async function newDevice(name: string): Promise<Device> {
  const device = { name, local: new MemoryStorage(), session: new MemoryStorage() } as Device
  device.local.setItem('marrowleaf.trusted', '1')
  device.client = createServiceClient(
    { origin: server.origin, publicKey: server.anonKey },
    {
      persistSession: false,
      fetch: async (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
        if (init?.method === 'PATCH' && url.includes('/rest/v1/user_settings') && device.beforeNextPush) {
          const hook = device.beforeNextPush
          device.beforeNextPush = undefined
          await hook()
        }
        if ((init?.method ?? 'GET') === 'GET' && url.includes('/rest/v1/user_settings') && device.beforeNextRead) {
          const hook = device.beforeNextRead
          device.beforeNextRead = undefined
          await hook()
        }
        return fetch(input, init)
      },
    },
  )
  // As the application joins devices to one account: an anonymous session links the key with
  // the phrase's password, and the device signs in as the account's phrase login.
  const { data } = await device.client.auth.signInAnonymously()
  const signature = bytesToHex(await signLinkChallenge(privateKey, data.user!.id))
  expect((await device.client.functions.invoke('link-pubkey', { body: { pubkey, signature, authPassword } })).error).toBeNull()
  const email = `${pubkey}@accounts.marrowleaf.invalid`
  expect((await device.client.auth.signInWithPassword({ email, password: authPassword })).error).toBeNull()
  return device
}

function sync(device: Device, status?: SettingsSyncStatus) {
  return on(device, () => syncSettings(device.client, pubkey, contentKey, status))
}

function edit(device: Device, change: Partial<UserSettings>) {
  return on(device, () => saveSettings({ ...getSettings(), ...change }))
}

function settingsOf(device: Device) {
  return on(device, () => getSettings())
}

function editTrackers(device: Device, change: Partial<UserSettings['trackerSettings']>) {
  return on(device, () => saveSettings({ ...getSettings(), trackerSettings: { ...getSettings().trackerSettings, ...change } }))
}

function trackersOf(device: Device) {
  return settingsOf(device).then((s) => s.trackerSettings)
}

/** Resolves once the clock has moved past `stamp`, so that the next save is stamped later. */
async function laterMillisecond(stamp: string) {
  while (Date.now() <= Date.parse(stamp)) await new Promise((resolve) => setTimeout(resolve, 1))
}

/** The settings faults in the device's log, newest last. */
function faultsOf(device: Device) {
  return on(device, () => readAuthLog(100).filter((e) => e.event === 'settings:sync-fault'))
}

async function serviceCopy(device: Device): Promise<UserSettings> {
  const { data } = await device.client.from('user_settings').select('ciphertext, nonce').eq('user_pubkey', pubkey).single()
  return decryptJson(base64ToBytes(data!.ciphertext), base64ToBytes(data!.nonce), contentKey) as UserSettings
}

/** Puts a copy straight into the service's row, as another (older or broken) device would. */
async function writeServiceCopy(device: Device, copy: unknown, key = contentKey) {
  const { ciphertext, nonce } = encryptJson(copy, key)
  const { data, error } = await device.client
    .from('user_settings')
    .update({ ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce), updated_at: new Date().toISOString() })
    .eq('user_pubkey', pubkey)
    .select('user_pubkey')
  expect(error).toBeNull()
  expect(data!.length).toBe(1)
}

beforeAll(async () => {
  server = await startSyncServer()
})

afterAll(async () => {
  await server?.stop()
  removeDataDir(server.dataDir)
})

describe('syncSettings between two devices', () => {
  let a: Device
  let b: Device

  beforeAll(async () => {
    useNewAccount()
    a = await newDevice('a')
    b = await newDevice('b')
  })

  it('converges: the first push creates the row, the other device pulls it and pushes back its own change', async () => {
    await edit(a, { viewMode: 'grid' })
    const statusA: SettingsSyncStatus = {}
    await sync(a, statusA)
    expect(statusA.readServer).toBe(true)
    expect((await serviceCopy(a)).viewMode).toBe('grid')

    const statusB: SettingsSyncStatus = {}
    expect((await sync(b, statusB)).viewMode).toBe('grid')
    expect(statusB.readServer).toBe(true)

    await edit(b, { lineSpacing: 'tight' })
    await sync(b)
    const onA = await sync(a)
    expect(onA.lineSpacing).toBe('tight')
    expect(onA.viewMode).toBe('grid')
    expect(await settingsOf(b)).toMatchObject({ lineSpacing: 'tight', viewMode: 'grid' })
  })

  it('merges a push the other device makes during this device’s sync instead of overwriting it', async () => {
    // The other device's edit is older than ours, so the time guard alone would let ours land over it.
    await edit(b, { viewMode: 'auto' })
    await edit(a, { editorMode: 'markdown' })
    let bPushed = false
    a.beforeNextPush = async () => {
      await sync(b)
      bPushed = true
    }
    const warn = vi.spyOn(console, 'warn')
    try {
      await sync(a)
      expect(bPushed).toBe(true)
      expect(warn).toHaveBeenCalledWith('[settings] conflict detected - merging')
    } finally {
      warn.mockRestore()
    }
    const service = await serviceCopy(a)
    expect(service).toMatchObject({ viewMode: 'auto', editorMode: 'markdown' })
    expect(await settingsOf(a)).toMatchObject({ viewMode: 'auto', editorMode: 'markdown' })
    expect(await sync(b)).toMatchObject({ viewMode: 'auto', editorMode: 'markdown' })
    expect(await on(a, () => getSettings().settingsRev)).toBe(await on(b, () => getSettings().settingsRev))
  })

  it('merges the other device\'s concurrent change even when this device saved more often', async () => {
    await edit(b, { dateOrder: 'ymd' })
    await edit(a, { clock: 'h23' })
    await edit(a, { weekStart: 'mon' })
    a.beforeNextPush = () => sync(b).then(() => undefined)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      await sync(a)
    } finally {
      warn.mockRestore()
    }
    expect(await serviceCopy(a)).toMatchObject({ dateOrder: 'ymd', clock: 'h23', weekStart: 'mon' })
    expect(await sync(b)).toMatchObject({ dateOrder: 'ymd', clock: 'h23', weekStart: 'mon' })
  })

  it('keeps the app-lock values per device', async () => {
    await edit(a, { appLockEnabled: true, appLockTimeoutMinutes: 1, pinTimeoutMinutes: 1, lineSpacing: 'normal' })
    await sync(a)
    await edit(b, { appLockEnabled: false, appLockTimeoutMinutes: 15 })
    await sync(b)
    await sync(a)
    await sync(b)
    expect(await settingsOf(a)).toMatchObject({ appLockEnabled: true, appLockTimeoutMinutes: 1, pinTimeoutMinutes: 1, lineSpacing: 'normal' })
    expect(await settingsOf(b)).toMatchObject({ appLockEnabled: false, appLockTimeoutMinutes: 15, lineSpacing: 'normal' })
  })

  it('does nothing for a session whose token claims another account', async () => {
    const stranger = { ...(await newDevice('c')) }
    const before = (await serviceCopy(a)).settingsRev
    await edit(stranger, { viewMode: 'list' })
    const out = await on(stranger, () => syncSettings(stranger.client, 'f'.repeat(64), contentKey))
    expect(out.viewMode).toBe('list')
    expect((await serviceCopy(a)).settingsRev).toBe(before)
  })

  it('refuses a service copy older than this device holds and pushes its own instead', async () => {
    await edit(a, { viewMode: 'grid' })
    await edit(a, { viewMode: 'list' })
    await sync(a)
    const mine = await serviceCopy(a)
    await writeServiceCopy(b, { ...mine, settingsRev: mine.settingsRev - 2, viewMode: 'auto' })
    const warn = vi.spyOn(console, 'warn')
    try {
      expect((await sync(a)).viewMode).toBe('list')
      expect(warn).toHaveBeenCalledWith('[settings] refused a remote blob older than this device holds')
    } finally {
      warn.mockRestore()
    }
    const after = await serviceCopy(a)
    expect(after.viewMode).toBe('list')
    expect(after.settingsRev).toBeGreaterThanOrEqual(mine.settingsRev)
  })

  it('keeps this device\'s calendar preferences and unknown keys when the service copy lacks them, and pushes them back', async () => {
    await edit(b, { calendar: { ...(await settingsOf(b)).calendar, weekNumbers: true } } as Partial<UserSettings>)
    await on(b, () => saveSettings({ ...getSettings(), futureKey: { kept: 1 } } as unknown as UserSettings))
    await sync(b)
    expect((await serviceCopy(b)) as unknown as Record<string, unknown>).toMatchObject({ futureKey: { kept: 1 } })
    const older = { ...(await serviceCopy(b)) } as Record<string, unknown>
    delete older.calendar
    delete older.futureKey
    older.settingsRev = (older.settingsRev as number) + 1
    await writeServiceCopy(a, older)
    const out = await sync(b)
    expect(out.calendar.weekNumbers).toBe(true)
    expect((out as unknown as Record<string, unknown>).futureKey).toEqual({ kept: 1 })
    const pushedBack = (await serviceCopy(b)) as unknown as Record<string, unknown>
    expect(pushedBack).toMatchObject({ futureKey: { kept: 1 }, calendar: { weekNumbers: true } })
  })

  it('writes nothing back when the sign-in ends during the run', async () => {
    // A device that has never saved: a sign-out leaves its record looking as it did.
    const c = await newDevice('c')
    await edit(a, { viewMode: 'grid' })
    await sync(a)
    const signIn = { generation: 1 }
    let current: unknown = signIn
    setSettingsHooks({ signInChanged: (identity) => identity !== current })
    c.beforeNextRead = async () => {
      // Signing out clears the record while the pull is on its way.
      clearSettings()
      current = { generation: 2 }
    }
    try {
      await on(c, () => syncSettings(c.client, pubkey, contentKey, undefined, signIn))
    } finally {
      resetSettingsHooks()
    }
    expect(c.local.getItem('marrowleaf.settings')).toBeNull()
  })

  it('leaves the local settings alone when the service copy cannot be decrypted', async () => {
    await writeServiceCopy(a, { viewMode: 'auto' }, randomBytes(32))
    const before = await settingsOf(b)
    const status: SettingsSyncStatus = {}
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      await sync(b, status)
    } finally {
      warn.mockRestore()
    }
    expect(status.readServer).toBe(false)
    expect(status.fault).toEqual({ step: 'settings', status: null, code: 'decrypt' })
    expect(await settingsOf(b)).toEqual(before)
  })
})

describe('tracker settings between two devices', () => {
  let a: Device
  let b: Device

  beforeAll(async () => {
    useNewAccount()
    a = await newDevice('a')
    b = await newDevice('b')
    await editTrackers(a, { weightUnit: 'kg', waterUnit: 'glasses', caffeineUnit: 'cups' })
    await sync(a)
    await sync(b)
    expect(await trackersOf(b)).toMatchObject({ weightUnit: 'kg', waterUnit: 'glasses' })
  })

  it('syncs a change of the weight unit to the other device and keeps it at the next syncs', async () => {
    await editTrackers(a, { weightUnit: 'lb' })
    expect((await sync(a)).trackerSettings.weightUnit).toBe('lb')
    expect((await serviceCopy(a)).trackerSettings.weightUnit).toBe('lb')
    expect((await sync(b)).trackerSettings.weightUnit).toBe('lb')
    expect((await sync(a)).trackerSettings.weightUnit).toBe('lb')
  })

  it('merges changes of different tracker members made on two devices', async () => {
    const builtins = (await trackersOf(a)).activeBuiltins
    await editTrackers(a, { caffeineUnit: 'mg', activeBuiltins: builtins.filter((t) => t !== 'caffeine') })
    await editTrackers(b, { waterUnit: 'oz', habits: ['read', 'outside', 'stretch'] })
    await sync(a)
    await sync(b)
    await sync(a)
    const want = { weightUnit: 'lb', caffeineUnit: 'mg', waterUnit: 'oz', habits: ['read', 'outside', 'stretch'] }
    for (const device of [a, b]) {
      const trackers = await trackersOf(device)
      expect(trackers).toMatchObject(want)
      expect(trackers.activeBuiltins).not.toContain('caffeine')
    }
    expect((await serviceCopy(a)).trackerSettings).toMatchObject(want)
  })

  // Device a edits first, b later; each value differs from the one both devices hold before.
  it.each([
    { first: 'the device that edited first', order: 'ab', onA: 'l', onB: 'glasses' },
    { first: 'the device that edited last', order: 'ba', onA: 'oz', onB: 'l' },
  ] as const)('gives a member changed on both devices the later edit when $first syncs first', async ({ order, onA, onB }) => {
    expect([onA, onB]).not.toContain((await trackersOf(a)).waterUnit)
    await editTrackers(a, { waterUnit: onA })
    await laterMillisecond(await on(a, () => readSettingsRecord().updatedAt))
    await editTrackers(b, { waterUnit: onB })
    const [first, second] = order === 'ab' ? [a, b] : [b, a]
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      await sync(first)
      await sync(second)
      await sync(first)
    } finally {
      warn.mockRestore()
    }
    expect((await trackersOf(a)).waterUnit).toBe(onB)
    expect((await trackersOf(b)).waterUnit).toBe(onB)
    expect((await serviceCopy(a)).trackerSettings.waterUnit).toBe(onB)
  })

  it.each([
    { record: 'a synced record', unsynced: null },
    { record: 'a record with an unsynced change', unsynced: { lineSpacing: 'tight' } as Partial<UserSettings> },
  ])('keeps every local value, trackers included, when it refuses a rollback of $record', async ({ unsynced }) => {
    await editTrackers(a, { weightUnit: 'lb', caffeineUnit: 'mg' })
    await edit(a, { viewMode: 'grid', lineSpacing: 'normal' })
    await sync(a)
    const mine = await serviceCopy(a)
    const older = {
      ...mine,
      settingsRev: mine.settingsRev - 2,
      viewMode: 'auto',
      lineSpacing: 'compact',
      trackerSettings: { ...mine.trackerSettings, weightUnit: 'kg', caffeineUnit: 'cups' },
    }
    await writeServiceCopy(b, older)
    if (unsynced) await edit(a, unsynced)
    const before = await settingsOf(a)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      await sync(a)
      expect(warn).toHaveBeenCalledWith(expect.stringMatching(/older than this device holds/))
    } finally {
      warn.mockRestore()
    }
    const after = await settingsOf(a)
    expect(after.trackerSettings).toEqual(before.trackerSettings)
    expect(after).toMatchObject({ viewMode: 'grid', lineSpacing: unsynced ? 'tight' : 'normal' })
    const service = await serviceCopy(a)
    expect(service.trackerSettings).toMatchObject({ weightUnit: 'lb', caffeineUnit: 'mg' })
    expect(service).toMatchObject({ viewMode: 'grid', lineSpacing: after.lineSpacing })
    expect(service.settingsRev).toBeGreaterThanOrEqual(mine.settingsRev)
    expect((await sync(b)).trackerSettings).toMatchObject({ weightUnit: 'lb', caffeineUnit: 'mg' })
  })
})

describe('service errors of a settings run', () => {
  let a: Device
  let b: Device

  beforeAll(async () => {
    useNewAccount()
    a = await newDevice('a')
    b = await newDevice('b')
  })

  afterEach(async () => {
    await server.hook('faults', { clear: true })
  })

  it('records a failed first insert as a fault and inserts at the next run', async () => {
    await edit(a, { colorTheme: 'sage' })
    await server.hook('faults', { path: '/rest/v1/user_settings', method: 'POST', status: 500, times: 1 })
    const status: SettingsSyncStatus = {}
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      await sync(a, status)
    } finally {
      warn.mockRestore()
    }
    expect(status).toEqual({ readServer: false, fault: { step: 'settings', status: 500, code: '500' } })
    expect((await faultsOf(a)).at(-1)).toMatchObject({ step: 'settings', status: 500, code: '500' })
    await sync(a)
    expect((await serviceCopy(a)).colorTheme).toBe('sage')
    expect((await sync(b)).colorTheme).toBe('sage')
  })

  it.each([
    { failing: 'the push', faults: [{ method: 'PATCH', status: 500 }], want: { status: 500, code: '500' }, count: 1 },
    { failing: 'a push whose connection drops', faults: [{ method: 'PATCH', drop: true }], want: { status: 0, code: null }, count: 1 },
    { failing: 'the pull and the read before the push', faults: [{ method: 'GET', status: 502, times: 2 }], want: { status: 502, code: '502' }, count: 2 },
    { failing: 'the read after a conflict', faults: [], conflict: { method: 'GET', status: 502 }, want: { status: 502, code: '502' }, count: 1 },
    { failing: 'the push after a conflict', faults: [], conflict: { method: 'PATCH', status: 500 }, want: { status: 500, code: '500' }, count: 1 },
  ])('records a failure of $failing as a fault and pushes at the next run', async ({ faults, conflict, want, count }) => {
    const held = await settingsOf(a)
    const theme = held.colorTheme === 'slate' ? 'oled' : 'slate'
    const view = held.viewMode === 'grid' ? 'list' : 'grid'
    await edit(a, { colorTheme: theme })
    for (const f of faults) await server.hook('faults', { path: '/rest/v1/user_settings', times: 1, ...f })
    if (conflict) {
      // The other device pushes in between; then the request that follows the conflict fails.
      await edit(b, { viewMode: view })
      a.beforeNextPush = async () => {
        await sync(b)
        await server.hook('faults', { path: '/rest/v1/user_settings', times: 1, ...conflict })
      }
    }
    const logged = (await faultsOf(a)).length
    const status: SettingsSyncStatus = {}
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      await sync(a, status)
    } finally {
      warn.mockRestore()
    }
    expect(status.fault).toEqual({ step: 'settings', ...want })
    expect(status.readServer).toBe(false)
    const log = await faultsOf(a)
    expect(log.length - logged).toBe(count)
    expect(log.at(-1)).toMatchObject({ step: 'settings', ...want })
    expect(await on(a, () => readSettingsRecord().dirty)).toBe(true)

    const next: SettingsSyncStatus = {}
    await sync(a, next)
    expect(next).toEqual({ readServer: true })
    expect((await serviceCopy(a)).colorTheme).toBe(theme)
    expect(await sync(b)).toMatchObject({ colorTheme: theme, viewMode: conflict ? view : held.viewMode })
    expect((await settingsOf(a)).viewMode).toBe(conflict ? view : held.viewMode)
  })
})
