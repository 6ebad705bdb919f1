// Simulated devices of one account synchronise their settings through the real sync service
// (build/marrowleaf-sync).
import { NONCE_LENGTH, base64ToBytes, bytesToBase64, bytesToHex, decryptJson, encryptBlob, encryptJson, randomBytes, signLinkChallenge } from '@marrowleaf/crypto'
import { ed25519 } from '@noble/curves/ed25519.js'
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { syncSettings, type SettingsSyncStatus } from './settingsSync'
import { createServiceClient } from '@/account/syncService'
import { MemoryStorage } from '@/test/syncDevices'
import { useSyncServer } from '@/test/serviceAccounts'
import { readAuthLog } from '@/store/db'
import { clearLocalKey, setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { SEALED_SETTINGS_KEY, SETTINGS_KEY, clearSettings, getSettings, readSettingsRecord, resetSettingsHooks, saveSettings, setSettingsHooks, takePinChangeLost } from '@/store/userSettings'
import { normalizeSettings, type UserSettings } from '@/store/userSettingsShape'

interface Device {
  name: string
  local: MemoryStorage
  session: MemoryStorage
  client: SupabaseClient
  /** Runs just before this device's next settings update is sent, once. */
  beforeNextPush?: () => Promise<void>
  /** Runs just before this device's next read of the settings row, once. */
  beforeNextRead?: () => Promise<void>
  /** The next settings request of a method it answers true for is sent, and its answer lost. */
  loseAnswer?: (method: string) => boolean
  /** Awaited before each settings request: lets a test interleave devices request by request. */
  gate?: () => Promise<void>
  /** The methods of the settings requests sent. */
  requests: string[]
}

const server = useSyncServer()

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
  const device = { name, local: new MemoryStorage(), session: new MemoryStorage(), requests: [] as string[] } as Device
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
        if (!url.includes('/rest/v1/user_settings')) return fetch(input, init)
        const method = init?.method ?? 'GET'
        if (device.gate) await device.gate()
        device.requests.push(method)
        const res = await fetch(input, init)
        if (device.loseAnswer?.(method)) {
          // The service did the work; the answer never arrives.
          device.loseAnswer = undefined
          await res.arrayBuffer()
          throw new TypeError('fetch failed')
        }
        return res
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
  await writeServiceRow(device, encryptJson(copy, key))
}

/** Puts a plaintext that no settings copy is into the service's row, under the content key. */
async function writeServiceText(device: Device, text: string) {
  const blob = encryptBlob(new TextEncoder().encode(text), contentKey)
  await writeServiceRow(device, { nonce: blob.slice(0, NONCE_LENGTH), ciphertext: blob.slice(NONCE_LENGTH) })
}

async function writeServiceRow(device: Device, { ciphertext, nonce }: { ciphertext: Uint8Array; nonce: Uint8Array }) {
  const { data, error } = await device.client
    .from('user_settings')
    .update({ ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce), updated_at: new Date().toISOString() })
    .eq('user_pubkey', pubkey)
    .select('user_pubkey')
  expect(error).toBeNull()
  expect(data!.length).toBe(1)
}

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

/** Each device syncs twice in turn: afterwards every device holds the service's copy. */
async function settle(...devices: Device[]) {
  for (let i = 0; i < 2; i++) for (const d of devices) await sync(d)
}

/** The copies of the settings that must agree once the devices settled, tags in order. */
async function copiesOf(...devices: Device[]) {
  const copies = [...(await Promise.all(devices.map(settingsOf))), normalizeSettings(await serviceCopy(devices[0]))]
  return copies.map((c) => ({ ...c, favoriteTags: [...c.favoriteTags].sort() }))
}

function quietly<T>(fn: () => Promise<T>): Promise<T> {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  return fn().finally(() => warn.mockRestore())
}

describe('changes that survive a disturbed run', () => {
  afterEach(async () => {
    vi.useRealTimers()
    await server.hook('faults', { clear: true })
    setSealingEnabled(false)
    clearLocalKey()
  })

  const FOLDER = { id: 'f-1', name: 'Kept', parentId: null, order: 0, updatedAt: '2026-01-01T00:00:00.000Z' }
  const cases: {
    name: string
    /** The devices start without a row on the service instead of in step with one. */
    fresh?: boolean
    sealed?: boolean
    start?: Partial<UserSettings>
    run: (a: Device, b: Device) => Promise<void>
    want: Partial<UserSettings>
  }[] = [
    {
      name: 'a favourite tag removed here while the other device adds one',
      start: { favoriteTags: ['x', 'y'] },
      run: async (a, b) => {
        await edit(a, { favoriteTags: ['y'] })
        await edit(b, { favoriteTags: ['x', 'y', 'z'] })
        await sync(a)
        await sync(b)
      },
      want: { favoriteTags: ['y', 'z'] },
    },
    {
      name: 'a value changed back here after a push whose answer was lost',
      run: async (a, b) => {
        await edit(a, { viewMode: 'grid' })
        a.loseAnswer = (method) => method === 'PATCH'
        await sync(a)
        await edit(a, { viewMode: 'list' })
        await edit(b, { lineSpacing: 'tight' })
        await sync(b)
      },
      want: { viewMode: 'list', lineSpacing: 'tight' },
    },
    {
      name: 'a PIN changed again here after a push whose answer was lost',
      run: async (a, b) => {
        await edit(a, { pinSalt: 's1', pinHash: 'h1', pinIterations: 600_000 })
        a.loseAnswer = (method) => method === 'PATCH'
        await sync(a)
        await edit(a, { pinSalt: 's2', pinHash: 'h2' })
        await sync(b)
      },
      want: { pinSalt: 's2', pinHash: 'h2' },
    },
    {
      name: 'a value changed back here while the push was on its way',
      run: async (a) => {
        await edit(a, { viewMode: 'grid' })
        a.beforeNextPush = () => edit(a, { viewMode: 'list' }).then(() => undefined)
        await sync(a)
      },
      want: { viewMode: 'list' },
    },
    {
      name: 'the first push of a device that lost the race to the other device',
      fresh: true,
      run: async (a, b) => {
        await edit(b, { viewMode: 'grid' })
        await server.hook('faults', { path: '/rest/v1/user_settings', method: 'POST', status: 500, times: 1 })
        await sync(b)
        await edit(a, { lineSpacing: 'tight' })
        await sync(a)
      },
      want: { viewMode: 'grid', lineSpacing: 'tight' },
    },
    {
      name: 'a value changed here while the first read found no copy on the service',
      fresh: true,
      run: async (a) => {
        a.beforeNextRead = () => edit(a, { viewMode: 'grid' }).then(() => undefined)
        await sync(a)
      },
      want: { viewMode: 'grid' },
    },
    {
      name: 'the other device’s change while the stored revision here is damaged',
      run: async (a, b) => {
        a.local.setItem(SETTINGS_KEY, JSON.stringify({ ...JSON.parse(a.local.getItem(SETTINGS_KEY)!), syncedRev: 1e6 }))
        await edit(b, { lineSpacing: 'tight' })
        await sync(b)
        await edit(a, { editorMode: 'markdown' })
      },
      want: { lineSpacing: 'tight', editorMode: 'markdown' },
    },
    {
      name: 'the changes of a device whose clock is years ahead and one whose clock is right',
      run: async (a, b) => {
        vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 5 * 365 * 86_400_000, shouldAdvanceTime: true })
        await edit(a, { viewMode: 'grid' })
        await sync(a)
        vi.useRealTimers()
        await edit(b, { lineSpacing: 'tight' })
        await sync(b)
        await edit(b, { viewMode: 'auto' })
        await sync(b)
      },
      want: { viewMode: 'auto', lineSpacing: 'tight' },
    },
    {
      name: 'a change waiting here when the sealed half is lost',
      sealed: true,
      start: { journalTitleSuffix: 'kept', folders: [FOLDER] },
      run: async (a) => {
        await edit(a, { viewMode: 'grid' })
        a.local.removeItem(SEALED_SETTINGS_KEY)
      },
      want: { viewMode: 'grid', journalTitleSuffix: 'kept', folders: [FOLDER] },
    },
  ]

  it.each(cases)('keeps $name', async ({ fresh, sealed, start, run, want }) => {
    if (sealed) {
      setSealingEnabled(true)
      setLocalDataKey(randomBytes(32))
    }
    useNewAccount()
    const a = await newDevice('a')
    const b = await newDevice('b')
    if (!fresh) {
      await edit(a, { colorTheme: 'sage', ...start })
      await settle(a, b)
    }
    await quietly(async () => {
      await run(a, b)
      await settle(a, b)
    })
    const expected = { ...want, favoriteTags: want.favoriteTags ? [...want.favoriteTags].sort() : undefined }
    if (!want.favoriteTags) delete expected.favoriteTags
    for (const copy of await copiesOf(a, b)) expect(copy).toMatchObject(expected)
    for (const d of [a, b]) expect(await on(d, () => takePinChangeLost())).toBe(false)
  })
})

describe('a service copy that cannot be taken in', () => {
  // Short enough for a parse error to quote it whole.
  const SECRET = 'pin 4821'
  it.each([
    { name: 'nested 10,000 levels deep', text: (copy: UserSettings) => JSON.stringify(copy).slice(0, -1) + ',"later":' + '['.repeat(10_000) + ']'.repeat(10_000) + '}', code: 'invalid' },
    { name: 'not JSON', text: () => SECRET, code: 'decrypt' },
  ])('is refused as a fault when it is $name, and the next good copy is taken', async ({ text, code }) => {
    useNewAccount()
    const a = await newDevice('a')
    const b = await newDevice('b')
    await edit(a, { viewMode: 'grid' })
    await settle(a, b)
    await writeServiceText(a, text(await serviceCopy(a)))
    const before = await settingsOf(b)
    const status: SettingsSyncStatus = {}
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      await sync(b, status)
      expect(JSON.stringify(warn.mock.calls)).not.toContain(SECRET)
    } finally {
      warn.mockRestore()
    }
    expect(status).toEqual({ readServer: false, fault: { step: 'settings', status: null, code } })
    expect(await settingsOf(b)).toEqual(before)
    // A device that can read its own record repairs the row; the other takes the repair.
    await edit(a, { lineSpacing: 'tight' })
    await quietly(() => sync(a))
    expect(await sync(b)).toMatchObject({ viewMode: 'grid', lineSpacing: 'tight' })
  })
})

describe('what a run reports', () => {
  afterEach(() => resetSettingsHooks())

  /** Makes storage refuse every settings write of `device` until the returned function runs. */
  function refuseWrites(device: Device): () => void {
    const setItem = device.local.setItem.bind(device.local)
    device.local.setItem = (k: string, v: string) => {
      if (k.startsWith(SETTINGS_KEY)) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
      setItem(k, v)
    }
    return () => {
      device.local.setItem = setItem
    }
  }

  it.each([
    { name: 'storage here refused the copy it pulled', disturb: (b: Device) => ({ restore: refuseWrites(b), pubkey, key: contentKey }) },
    { name: 'the session claims another account', disturb: () => ({ restore: () => {}, pubkey: 'f'.repeat(64), key: contentKey }) },
    { name: 'a sign-out is under way', disturb: () => ({ restore: () => {}, pubkey, key: new Uint8Array(32) }) },
  ])('does not report the service’s copy as read when $name', async ({ disturb }) => {
    useNewAccount()
    const a = await newDevice('a')
    const b = await newDevice('b')
    await edit(a, { viewMode: 'auto' })
    await settle(a, b)
    await edit(a, { viewMode: 'grid' })
    await sync(a)
    const { restore, pubkey: account, key } = disturb(b)
    const status: SettingsSyncStatus = {}
    await quietly(() => on(b, () => syncSettings(b.client, account, key, status)))
    restore()
    expect(status.readServer).not.toBe(true)
    expect((await settingsOf(b)).viewMode).toBe('auto')
    const next: SettingsSyncStatus = {}
    expect((await sync(b, next)).viewMode).toBe('grid')
    expect(next).toEqual({ readServer: true })
  })

  it('writes a copy the service already holds only once while storage refuses to record it', async () => {
    useNewAccount()
    const a = await newDevice('a')
    const b = await newDevice('b')
    await edit(a, { viewMode: 'auto' })
    await settle(a, b)
    await edit(a, { viewMode: 'grid' })
    const restore = refuseWrites(a)
    const writes: number[] = []
    const statuses: SettingsSyncStatus[] = []
    await quietly(async () => {
      for (let i = 0; i < 3; i++) {
        a.requests.length = 0
        const status: SettingsSyncStatus = {}
        await sync(a, status)
        statuses.push(status)
        writes.push(a.requests.filter((m) => m !== 'GET').length)
      }
    })
    restore()
    expect(writes).toEqual([1, 0, 0])
    expect(statuses.map((s) => s.readServer)).toEqual([false, false, false])
    const next: SettingsSyncStatus = {}
    await sync(a, next)
    expect(next).toEqual({ readServer: true })
    expect(await on(a, () => readSettingsRecord().dirty)).toBe(false)
    expect((await sync(b)).viewMode).toBe('grid')
  })
})

describe('three devices syncing at once', () => {
  afterEach(async () => {
    await server.hook('faults', { clear: true })
  })

  /** A small seeded generator (mulberry32), so that a failing order can be run again. */
  function seeded(seed: number): () => number {
    let t = seed >>> 0
    return () => {
      t = (t + 0x6d2b79f5) >>> 0
      let x = Math.imul(t ^ (t >>> 15), 1 | t)
      x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x
      return ((x ^ (x >>> 14)) >>> 0) / 4294967296
    }
  }

  const PLAIN = { viewMode: ['auto', 'list', 'grid'], lineSpacing: ['tight', 'compact', 'normal'], colorTheme: ['default', 'sage', 'oled'] } as const
  const UNITS = { weightUnit: ['kg', 'lb'], waterUnit: ['glasses', 'l', 'oz'] } as const
  const TAGS = ['t1', 't2', 't3']

  /**
   * Runs one sync of each device at once. Each settings request waits for its turn, drawn
   * from `random`; before a turn a device may save a change, and the request may be failed
   * by the service or land with its answer lost.
   */
  async function atOnce(devices: Device[], random: () => number, save: (d: Device) => void) {
    const waiting = new Map<Device, () => void>()
    let paused: (() => void) | null = null
    const pause = () => new Promise<void>((resolve) => (paused = resolve))
    const resume = () => {
      const p = paused
      paused = null
      p?.()
    }
    let running = devices.length
    for (const d of devices) d.gate = () => new Promise<void>((go) => (waiting.set(d, go), resume()))
    const runs: Promise<unknown>[] = []
    for (const d of devices) {
      const p = pause()
      runs.push(sync(d).finally(() => (running--, resume())))
      await p
    }
    while (running > 0) {
      const ready = [...waiting.keys()]
      expect(ready.length).toBeGreaterThan(0)
      if (random() < 0.15) save(ready[Math.floor(random() * ready.length)])
      const d = ready[Math.floor(random() * ready.length)]
      const go = waiting.get(d)!
      waiting.delete(d)
      const roll = random()
      // Reads whose answer is lost or that the service fails are retried after a backoff; writes are not.
      if (roll < 0.12) d.loseAnswer = (method) => method !== 'GET'
      else if (roll < 0.2) await server.hook('faults', { path: '/rest/v1/user_settings', method: 'PATCH', status: 503, times: 1 })
      const p = pause()
      Object.assign(globalThis, { localStorage: d.local, sessionStorage: d.session })
      go()
      await p
      d.loseAnswer = undefined
      await server.hook('faults', { clear: true })
    }
    await Promise.all(runs)
    for (const d of devices) d.gate = undefined
  }

  it.each([1, 2, 3, 4, 5, 6])('converge and keep every change made since they last agreed (seed %i)', async (seed) => {
    const random = seeded(seed)
    const pick = <T,>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)]
    useNewAccount()
    const devices = [await newDevice('a'), await newDevice('b'), await newDevice('c')]
    await edit(devices[0], { favoriteTags: ['t1'] })
    await settle(...devices)
    await quietly(async () => {
      for (let round = 0; round < 3; round++) {
        // What each device last set since the devices last agreed, by key.
        const set = new Map<string, Map<Device, unknown>>()
        const note = (d: Device, key: string, value: unknown) => set.set(key, (set.get(key) ?? new Map()).set(d, value))
        // Synchronous, so that no device's run resumes while this one's storage is in place.
        const save = (d: Device) => {
          Object.assign(globalThis, { localStorage: d.local, sessionStorage: d.session })
          {
            const s = getSettings()
            const roll = random()
            if (roll < 0.4) {
              const key = pick(Object.keys(PLAIN) as (keyof typeof PLAIN)[])
              const value = pick(PLAIN[key])
              saveSettings({ ...s, [key]: value })
              note(d, key, value)
            } else if (roll < 0.65) {
              const key = pick(Object.keys(UNITS) as (keyof typeof UNITS)[])
              const value = pick(UNITS[key])
              saveSettings({ ...s, trackerSettings: { ...s.trackerSettings, [key]: value } })
              note(d, `trackerSettings.${key}`, value)
            } else if (roll < 0.9) {
              const tag = pick(TAGS)
              const has = s.favoriteTags.includes(tag)
              saveSettings({ ...s, favoriteTags: has ? s.favoriteTags.filter((t) => t !== tag) : [...s.favoriteTags, tag] })
              note(d, `tag ${tag}`, !has)
            } else {
              const pin = `h${Math.floor(random() * 1e6)}`
              saveSettings({ ...s, pinSalt: `s${pin}`, pinHash: pin, pinIterations: 600_000 })
              note(d, 'pinHash', pin)
            }
          }
        }
        for (const d of devices) if (random() < 0.7) save(d)
        for (let turn = 0; turn < 3; turn++) await atOnce(devices.filter(() => random() < 0.8), random, save)
        await settle(...devices)

        const [first, ...others] = await copiesOf(...devices)
        for (const copy of others) expect(copy).toEqual({ ...first, ...deviceLocalOf(copy) })
        for (const [key, by] of set) {
          const held = key.startsWith('tag ')
            ? first.favoriteTags.includes(key.slice(4))
            : key.startsWith('trackerSettings.')
              ? (first.trackerSettings as unknown as Record<string, unknown>)[key.slice(16)]
              : (first as unknown as Record<string, unknown>)[key]
          expect([...by.values()], `${key} in round ${round}`).toContainEqual(held)
        }
        const pinChanges = set.get('pinHash')?.size ?? 0
        for (const d of devices) if (await on(d, () => takePinChangeLost())) expect(pinChanges).toBeGreaterThan(1)
      }
    })
  })
})

/** The device-local keys of a copy, which each device and the service keep as their own. */
function deviceLocalOf(copy: UserSettings) {
  const { appLockEnabled, appLockTimeoutMinutes, pinTimeoutMinutes } = copy
  return { appLockEnabled, appLockTimeoutMinutes, pinTimeoutMinutes }
}
