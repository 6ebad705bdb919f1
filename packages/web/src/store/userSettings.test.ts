// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest'
import { clearLocalKey, setLocalDataKey, setSealingEnabled } from './localSeal'
import { EPOCH, SEALED_SETTINGS_KEY, SESSION_PIN_MARKER_KEY, SESSION_PIN_WRAP_KEY, SETTINGS_KEY, SettingsStoreError, addWidget, applyPinChange, clearSettings, compactLayout, dashboardWidgets, getSettings, hasSealedPlaceholders, layoutWidgets, mergeSettings, parseWidgets, pinFingerprint, pinWrapWithheld, presetWidgets, readServiceSettings, readSettingsRecord, resetSettingsHooks, saveSettings, setDashboard, setDeviceLabel, setSettingsHooks, settingsDirty, settingsFingerprint, subscribeSettings, syncedKeysOf, takePinChangeLost, threeWaySettings, updateSettings, writeSettingsRecord } from './userSettings'
import { SEALED_KEYS, defaultSettings, normalizeSettings, type UserSettings } from './userSettingsShape'

const KEY = new Uint8Array(32).fill(7)
const WRAP = {
  pinSalt: 'salt',
  pinHash: 'hash',
  pinIterations: 600000,
  pinWrapSalt: 'wsalt',
  pinWrapIV: 'iv',
  pinWrapCiphertext: 'wrapped-phrase',
  pinWrapIterations: 600000,
}
const FOLDER = { id: 'f-secret', name: 'Therapy notes', parentId: null, order: 0 }

function trusted(on: boolean) {
  setSettingsHooks({ isTrustedDevice: () => on })
}

function withPersonalData(s: UserSettings): UserSettings {
  return { ...s, favoriteTags: ['private-tag'], folders: [FOLDER], journalTitlePattern: 'Dear diary' }
}

const plainRecord = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? 'null')

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  clearLocalKey()
  setSealingEnabled(false)
  resetSettingsHooks()
  trusted(true)
})
afterEach(() => {
  clearLocalKey()
  setSealingEnabled(false)
})

describe('load and save', () => {
  it('starts from defaults, never pulled, and counts revisions', () => {
    const state = readSettingsRecord()
    expect(state.settings).toEqual(defaultSettings())
    expect([state.updatedAt, state.dirty, state.everPulled, state.syncedRev]).toEqual([EPOCH, false, false, 0])
    saveSettings({ ...getSettings(), colorTheme: 'sage' })
    saveSettings({ ...getSettings(), viewMode: 'grid' })
    const after = readSettingsRecord()
    expect(after.settings.settingsRev).toBe(2)
    expect(after.dirty).toBe(true)
    expect(after.settings.colorTheme).toBe('sage')
  })

  it('reads unreadable JSON as the defaults', () => {
    localStorage.setItem(SETTINGS_KEY, '{not json')
    expect(getSettings()).toEqual(defaultSettings())
  })

  it('keeps an unknown key through load and save, also when split', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ settings: { fromTheFuture: { x: [1] }, settingsRev: 3 }, updatedAt: EPOCH }))
    const loaded = getSettings() as Record<string, unknown>
    expect(loaded.fromTheFuture).toEqual({ x: [1] })
    saveSettings(loaded as UserSettings)
    expect(plainRecord().settings.fromTheFuture).toEqual({ x: [1] })
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    saveSettings(getSettings())
    expect(plainRecord().split).toBeDefined()
    expect(plainRecord().settings.fromTheFuture).toEqual({ x: [1] })
    expect((getSettings() as Record<string, unknown>).fromTheFuture).toEqual({ x: [1] })
  })

  it('never lets counters go back', () => {
    saveSettings({ ...getSettings(), notesCreated: 9, milestonesSeen: ['ten'], ratingDone: true, firstSeenAt: '2026-01-01T00:00:00.000Z' })
    const s = saveSettings({ ...defaultSettings(), milestonesSeen: ['fifty'], firstSeenAt: '2026-03-01T00:00:00.000Z' })
    expect(s.notesCreated).toBe(9)
    expect(s.milestonesSeen.sort()).toEqual(['fifty', 'ten'])
    expect(s.ratingDone).toBe(true)
    expect(s.firstSeenAt).toBe('2026-01-01T00:00:00.000Z')
    expect(s.settingsRev).toBe(2)
  })

  it('raises the revision past a larger given one', () => {
    saveSettings(getSettings())
    expect(saveSettings({ ...getSettings(), settingsRev: 40 }).settingsRev).toBe(41)
  })

  it('stores nothing after a sign-out, and updateSettings saves only new objects', () => {
    updateSettings((s) => s)
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull()
    setSettingsHooks({ signOutAnnounced: () => true, hasLiveSignIn: () => false })
    saveSettings({ ...getSettings(), colorTheme: 'oled' })
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull()
    setSettingsHooks({ signOutAnnounced: () => false, hasLiveSignIn: () => true, signInChanged: () => true })
    saveSettings({ ...getSettings(), colorTheme: 'oled' }, { stamp: 1 })
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull()
    updateSettings((s) => ({ ...s, colorTheme: 'oled' }))
    expect(getSettings().colorTheme).toBe('oled')
  })

  it('clears the record, the sealed store and the session copies', () => {
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    trusted(false)
    saveSettings({ ...withPersonalData(getSettings()), ...WRAP })
    expect(localStorage.getItem(SEALED_SETTINGS_KEY)).not.toBeNull()
    expect(sessionStorage.getItem(SESSION_PIN_WRAP_KEY)).not.toBeNull()
    clearSettings()
    expect([localStorage.getItem(SETTINGS_KEY), localStorage.getItem(SEALED_SETTINGS_KEY), sessionStorage.getItem(SESSION_PIN_WRAP_KEY)]).toEqual([null, null, null])
  })
})

describe('sealing the personal half', () => {
  it('keeps no sealed-half key in the plain record when sealing is on with a key', () => {
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    saveSettings(withPersonalData(getSettings()))
    const raw = localStorage.getItem(SETTINGS_KEY)!
    const rec = JSON.parse(raw)
    for (const k of SEALED_KEYS) {
      expect(rec.settings).not.toHaveProperty(k)
      expect(rec.syncedKeys ?? {}).not.toHaveProperty(k)
    }
    expect(raw).not.toContain('private-tag')
    expect(raw).not.toContain('Therapy')
    expect(rec.updatedAt).toBe(EPOCH)
    expect(rec.everPulled).toBe(false)
    expect(rec.split).toMatchObject({ v: 1 })
    expect(localStorage.getItem(SEALED_SETTINGS_KEY)).not.toContain('private-tag')
    const back = getSettings()
    expect(back.favoriteTags).toEqual(['private-tag'])
    expect(back.folders).toEqual([FOLDER])
    expect(readSettingsRecord().updatedAt).not.toBe(EPOCH)
  })

  it('shows placeholders without the key and leaves the sealed store byte-identical on save', () => {
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    saveSettings(withPersonalData(getSettings()))
    const sealedBefore = localStorage.getItem(SEALED_SETTINGS_KEY)

    clearLocalKey()
    const locked = readSettingsRecord()
    expect(locked.locked).toBe(true)
    expect(hasSealedPlaceholders(locked.settings)).toBe(true)
    expect(locked.settings.favoriteTags).toEqual([])
    expect(locked.settings.folders).toEqual([])
    // The placeholder mark survives the copies screens make.
    const edited = { ...locked.settings, colorTheme: 'navy-depths' as const, favoriteTags: ['typed-while-locked'] }
    saveSettings(edited)
    expect(localStorage.getItem(SEALED_SETTINGS_KEY)).toBe(sealedBefore)
    expect(plainRecord().settings).not.toHaveProperty('favoriteTags')

    setLocalDataKey(KEY)
    const open = getSettings()
    expect(hasSealedPlaceholders(open)).toBe(false)
    expect(open.favoriteTags).toEqual(['private-tag'])
    expect(open.colorTheme).toBe('navy-depths')
  })

  it('keeps placeholders off storage even after sealing is switched off', () => {
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    saveSettings(withPersonalData(getSettings()))
    clearLocalKey()
    setSealingEnabled(false)
    saveSettings({ ...getSettings(), colorTheme: 'oled' })
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    expect(getSettings().favoriteTags).toEqual(['private-tag'])
  })

  it('rewrites a plain record split once sealing is on and a key is held', () => {
    saveSettings(withPersonalData(getSettings()))
    expect(plainRecord().settings.favoriteTags).toEqual(['private-tag'])
    setSealingEnabled(true)
    clearLocalKey()
    expect(getSettings().favoriteTags).toEqual(['private-tag']) // no key: left as it is
    expect(plainRecord().split).toBeUndefined()
    setLocalDataKey(KEY)
    expect(getSettings().favoriteTags).toEqual(['private-tag'])
    expect(plainRecord().split).toBeDefined()
    expect(plainRecord().settings).not.toHaveProperty('favoriteTags')
  })

  it('absorbs changes an open sealed store holds into a plain record written by an older page', () => {
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    saveSettings({ ...withPersonalData(getSettings()), favoriteTags: ['sealed-change'] })
    const rev = readSettingsRecord().settings.settingsRev
    // An older page rewrote the record in plain, without the sealed change.
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ settings: { ...defaultSettings(), favoriteTags: ['plain'], settingsRev: rev }, updatedAt: '2026-01-01T00:00:00.000Z', dirty: false, everPulled: true }),
    )
    const state = readSettingsRecord()
    expect(state.settings.favoriteTags).toEqual(['sealed-change'])
    expect(state.settings.settingsRev).toBe(rev + 1)
    expect(state.dirty).toBe(true)
    expect(plainRecord().split).toBeDefined()
  })

  it('treats a split record with an unreadable store as never pulled', () => {
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    saveSettings(withPersonalData(getSettings()))
    localStorage.setItem(SEALED_SETTINGS_KEY, JSON.stringify({ n: 'AAAA', ct: 'AAAA' }))
    const state = readSettingsRecord()
    expect(state.everPulled).toBe(false)
    expect(state.updatedAt).toBe(EPOCH)
    expect(state.locked).toBe(false)
    expect(JSON.parse(localStorage.getItem('marrowleaf.authlog') ?? '[]').map((e: { event: string }) => e.event)).toContain('settings:sealed-unreadable')
  })

  it.each([
    { store: 'unreadable', damage: () => localStorage.setItem(SEALED_SETTINGS_KEY, JSON.stringify({ n: 'AAAA', ct: 'AAAA' })) },
    { store: 'missing', damage: () => localStorage.removeItem(SEALED_SETTINGS_KEY) },
  ])('keeps a pulled record with a change still to push, its sealed keys unchanged since the sync, when the store is $store', ({ damage }) => {
    setSealingEnabled(true)
    setLocalDataKey(KEY)
    const synced = withPersonalData({ ...defaultSettings(), settingsRev: 3 })
    writeSettingsRecord({ settings: synced, updatedAt: '2026-01-01T00:00:00.000Z', dirty: false, everPulled: true, syncedKeys: syncedKeysOf(synced), syncedRev: 3, wrapWithheld: false, locked: false })
    saveSettings({ ...getSettings(), viewMode: 'grid' })
    const savedAt = readSettingsRecord().updatedAt
    damage()
    const state = readSettingsRecord()
    expect([state.everPulled, state.dirty, state.updatedAt, state.syncedRev]).toEqual([true, true, savedAt, 3])
    expect(state.settings.viewMode).toBe('grid')
    // The defaults standing in for the sealed keys count as unchanged, so the service's values come in.
    const defaults = syncedKeysOf(defaultSettings())
    for (const k of SEALED_KEYS) expect(state.syncedKeys[k]).toBe(defaults[k])
    expect(state.syncedKeys.viewMode).toBe(syncedKeysOf(synced).viewMode)
  })
})

describe('a store that storage refuses', () => {
  // Storage refuses every write of one key, as a full quota does.
  function refuse(key: string) {
    const setItem = Storage.prototype.setItem
    return vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === key) throw new DOMException('storage is full', 'QuotaExceededError')
      setItem.call(this, k, v)
    })
  }

  it.each([
    { refused: 'sealed half', key: SEALED_SETTINGS_KEY, splitBefore: true },
    { refused: 'sealed half of a record not split yet', key: SEALED_SETTINGS_KEY, splitBefore: false },
    { refused: 'plain record', key: SETTINGS_KEY, splitBefore: true },
  ])('fails the save of a refused $refused and keeps the earlier settings', ({ key, splitBefore }) => {
    if (splitBefore) {
      setSealingEnabled(true)
      setLocalDataKey(KEY)
    }
    saveSettings(withPersonalData(getSettings()))
    const stored = [localStorage.getItem(SETTINGS_KEY), localStorage.getItem(SEALED_SETTINGS_KEY)]
    const spy = refuse(key)
    try {
      // A plain record is due to be rewritten split once sealing is on: that rewrite fails too.
      setSealingEnabled(true)
      setLocalDataKey(KEY)
      const before = getSettings()
      const changed = { ...before, folders: [...before.folders, { ...FOLDER, id: 'f-new', name: 'New' }], favoriteTags: ['typed'], colorTheme: 'oled' as const }
      expect(() => saveSettings(changed)).toThrow(SettingsStoreError)
      expect(() => updateSettings((s) => ({ ...s, journalTitlePattern: 'changed' }))).toThrow(SettingsStoreError)
      expect([localStorage.getItem(SETTINGS_KEY), localStorage.getItem(SEALED_SETTINGS_KEY)]).toEqual(stored)
      expect(plainRecord().split !== undefined).toBe(splitBefore)
      const after = getSettings()
      expect(after.folders).toEqual([FOLDER])
      expect(after.favoriteTags).toEqual(['private-tag'])
      expect(after.journalTitlePattern).toBe('Dear diary')
      expect(after.colorTheme).toBe(before.colorTheme)
      expect(after.settingsRev).toBe(before.settingsRev)
    } finally {
      spy.mockRestore()
    }
    const after = getSettings()
    // Once storage takes writes again the same save lands, split.
    saveSettings({ ...after, favoriteTags: ['typed'] })
    expect(getSettings().favoriteTags).toEqual(['typed'])
    expect(plainRecord().split).toBeDefined()
  })
})

describe('load and store over every combination', () => {
  type Case = { sealing: boolean; key: boolean; trusted: boolean; withheld: boolean }
  const cases: Case[] = []
  for (const sealing of [false, true])
    for (const key of [false, true])
      for (const trustedDevice of [false, true])
        for (const withheld of [false, true]) cases.push({ sealing, key, trusted: trustedDevice, withheld })

  it.each(cases)('sealing $sealing, key $key, trusted $trusted, withheld $withheld', (c) => {
    setSealingEnabled(c.sealing)
    if (c.key) setLocalDataKey(KEY)
    trusted(c.trusted)
    if (c.withheld) {
      // A record already in its withheld form; the saved settings bring no wrap.
      localStorage.setItem(SETTINGS_KEY, JSON.stringify({ settings: { settingsRev: 4 }, updatedAt: EPOCH, wrapWithheld: true, syncedRev: 4 }))
    }
    const pin = c.withheld ? { pinSalt: 'salt', pinHash: 'hash' } : WRAP
    saveSettings({ ...withPersonalData(getSettings()), ...pin })

    const rec = plainRecord()
    const sealedSplit = c.sealing && c.key
    expect(rec.split !== undefined).toBe(sealedSplit)
    expect(localStorage.getItem(SEALED_SETTINGS_KEY) !== null).toBe(sealedSplit)
    expect('favoriteTags' in rec.settings).toBe(!sealedSplit)

    const pinInRecord = c.trusted && !c.withheld
    expect(rec.settings.pinWrapCiphertext ?? null).toBe(pinInRecord ? 'wrapped-phrase' : null)
    expect(rec.settings.pinSalt ?? null).toBe(pinInRecord ? 'salt' : null)
    expect(rec.wrapWithheld === true).toBe(!pinInRecord)
    const inSession = !c.trusted && !c.withheld
    expect(sessionStorage.getItem(SESSION_PIN_WRAP_KEY) !== null).toBe(inSession)
    if (inSession) expect(JSON.parse(sessionStorage.getItem(SESSION_PIN_WRAP_KEY)!)).toEqual(WRAP)

    const back = readSettingsRecord()
    expect(back.settings.favoriteTags).toEqual(['private-tag'])
    expect(back.wrapWithheld).toBe(c.withheld)
    expect(pinWrapWithheld()).toBe(c.withheld)
    expect(back.settings.pinWrapCiphertext).toBe(c.withheld ? null : 'wrapped-phrase')
    expect(back.settings.pinSalt).toBe(c.withheld ? null : 'salt')
    if (c.withheld) expect(back.syncedRev).toBe(4)
  })

  it('moves a wrap an older page left in the record of an untrusted device into the session', () => {
    setLocalDataKey(KEY)
    trusted(false)
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ settings: { ...WRAP }, updatedAt: EPOCH }))
    expect(getSettings().pinWrapCiphertext).toBe('wrapped-phrase')
    expect(plainRecord().settings.pinWrapCiphertext).toBeNull()
    expect(JSON.parse(sessionStorage.getItem(SESSION_PIN_WRAP_KEY)!).pinWrapCiphertext).toBe('wrapped-phrase')
  })

  it('keeps the stored verifier when the session copy has none', () => {
    trusted(false)
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ settings: { pinSalt: 'old-salt', pinHash: 'old-hash' }, updatedAt: EPOCH }))
    sessionStorage.setItem(SESSION_PIN_WRAP_KEY, JSON.stringify({ ...WRAP, pinSalt: null, pinHash: null, pinIterations: null }))
    sessionStorage.setItem(SESSION_PIN_MARKER_KEY, 'abc:12')
    const state = readSettingsRecord()
    expect([state.settings.pinSalt, state.settings.pinHash, state.settings.pinWrapIV]).toEqual(['old-salt', 'old-hash', 'iv'])
    expect(state.syncedKeys['#pin']).toBe('abc:12')
    expect(state.wrapWithheld).toBe(false)
  })
})

describe('applyPinChange', () => {
  it('refuses when the stored verifier is not the expected one', () => {
    saveSettings({ ...getSettings(), ...WRAP })
    const prev = getSettings()
    const next = { ...prev, pinHash: 'new' }
    expect(applyPinChange(next, prev, (s) => saveSettings(s), { pinSalt: 'salt', pinHash: 'other' })).toBe(false)
    expect(getSettings().pinHash).toBe('hash')
    expect(applyPinChange(next, prev, (s) => saveSettings(s), { pinSalt: 'salt', pinHash: 'hash' })).toBe(true)
    expect(getSettings().pinHash).toBe('new')
  })

  it('rolls back when the change did not land', () => {
    saveSettings({ ...getSettings(), ...WRAP })
    const before = localStorage.getItem(SETTINGS_KEY)
    const prev = getSettings()
    // The writer saves something else than asked (another tab raced it).
    const ok = applyPinChange({ ...prev, pinHash: 'new' }, prev, (s) => saveSettings({ ...s, pinHash: 'raced' }))
    expect(ok).toBe(false)
    expect(localStorage.getItem(SETTINGS_KEY)).toBe(before)
  })

  it('puts the stored record back when writing the settings from before fails', () => {
    saveSettings({ ...getSettings(), ...WRAP })
    const before = localStorage.getItem(SETTINGS_KEY)
    const prev = getSettings()
    const writer = (s: UserSettings) => {
      if (s === prev) throw new SettingsStoreError()
      saveSettings({ ...s, pinHash: 'raced' })
    }
    expect(() => applyPinChange({ ...prev, pinHash: 'new' }, prev, writer)).toThrow(SettingsStoreError)
    expect(localStorage.getItem(SETTINGS_KEY)).toBe(before)
  })
})

describe('the last synced revision', () => {
  it.each([
    { form: 'plain', sealing: false },
    { form: 'split', sealing: true },
  ])('is stored in the $form record and saves leave it', ({ sealing }) => {
    setSealingEnabled(sealing)
    setLocalDataKey(KEY)
    const synced = { ...defaultSettings(), settingsRev: 3 }
    writeSettingsRecord({ settings: synced, updatedAt: '2026-01-01T00:00:00.000Z', dirty: false, everPulled: true, syncedKeys: syncedKeysOf(synced), syncedRev: 3, wrapWithheld: false, locked: false })
    saveSettings({ ...getSettings(), colorTheme: 'sage' })
    saveSettings({ ...getSettings(), viewMode: 'grid' })
    expect(plainRecord().syncedRev).toBe(3)
    expect(plainRecord().split !== undefined).toBe(sealing)
    const state = readSettingsRecord()
    expect([state.syncedRev, state.settings.settingsRev]).toEqual([3, 5])
  })

  it.each([
    { name: 'an older record synced at revision 5 and saved since', rev: 8, mark: settingsFingerprint(5), want: 5 },
    { name: 'an older record saved past its synced revision beyond the search', rev: 200_000, mark: settingsFingerprint(3), want: 200_000 },
    { name: 'an older record without a mark', rev: 8, mark: undefined, want: 8 },
    // The synced copy is never newer than the record: such a revision is damage, read as absent.
    { name: 'a record whose synced revision lies past its own', rev: 8, stored: 1e6, mark: settingsFingerprint(5), want: 5 },
    { name: 'a record whose synced revision is negative', rev: 8, stored: -1, mark: undefined, want: 8 },
  ])('reads $name', ({ rev, stored, mark, want }: { rev: number; stored?: number; mark?: string; want: number }) => {
    // Older builds kept the synced revision only as the fingerprint of `settingsRev`.
    const syncedKeys = mark === undefined ? {} : { settingsRev: mark }
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ settings: { settingsRev: rev }, updatedAt: '2026-01-01T00:00:00.000Z', dirty: true, syncedKeys, syncedRev: stored }))
    expect(readSettingsRecord().syncedRev).toBe(want)
    saveSettings(getSettings())
    expect(plainRecord().syncedRev).toBe(want)
  })
})

describe('mergeSettings', () => {
  const NOW = Date.parse('2026-06-01T00:00:00.000Z')
  const s = (over: Partial<UserSettings>) => normalizeSettings({ ...over }, NOW)

  it('merges folders, registers, lists and counters by their own rules', () => {
    const local = s({
      folders: [{ id: 'a', name: 'Renamed', parentId: null, order: 0, updatedAt: '2026-05-02T00:00:00.000Z' }],
      deviceLabels: { dev1: { v: 'Laptop', at: '2026-05-02T00:00:00.000Z' } },
      favoriteTags: ['x', 'y'],
      notesCreated: 10,
      settingsRev: 3,
      ratingDone: true,
      factors: [{ id: 'f1', name: 'Coffee', updatedAt: '2026-05-03T00:00:00.000Z' }, { id: 'f2', name: 'Gone', deletedAt: '2026-05-01T00:00:00.000Z' }],
      colorTheme: 'oled',
    })
    const remote = s({
      folders: [{ id: 'a', name: 'Old', parentId: null, order: 0, updatedAt: '2026-05-01T00:00:00.000Z' }],
      deviceLabels: { dev1: { v: 'Old name', at: '2026-05-01T00:00:00.000Z' }, dev2: { v: 'Phone', at: '2026-05-01T00:00:00.000Z' } },
      favoriteTags: ['y', 'z'],
      notesCreated: 4,
      settingsRev: 7,
      factors: [{ id: 'f1', name: 'Tea', updatedAt: '2026-05-01T00:00:00.000Z' }, { id: 'f2', name: 'Still here', updatedAt: '2026-05-05T00:00:00.000Z' }],
      colorTheme: 'sage',
    })
    const m = mergeSettings(local, remote, 'local', NOW)
    expect(m.folders.map((f) => f.name)).toEqual(['Renamed'])
    expect(m.deviceLabels.dev1.v).toBe('Laptop')
    expect(m.deviceLabels.dev2.v).toBe('Phone')
    expect(m.favoriteTags).toEqual(['y', 'z', 'x'])
    expect([m.notesCreated, m.settingsRev, m.ratingDone]).toEqual([10, 7, true])
    expect(m.factors.map((f) => [f.id, f.name])).toEqual([['f1', 'Coffee'], ['f2', 'Gone']])
    expect(m.colorTheme).toBe('sage') // plain keys start from the remote copy
  })

  it('merges the histories of a medication live on both sides', () => {
    const med = (over: Record<string, unknown>) => ({ id: 'm1', name: 'Med', ...over })
    const local = s({
      medications: [med({ updatedAt: '2026-05-02T00:00:00.000Z', dosageHistory: [{ dosage: '5 mg', changedAt: '2026-01-01' }], refills: [{ id: 'r1', at: '2026-02-01', count: 30 }] })],
    })
    const remote = s({
      medications: [
        med({
          updatedAt: '2026-05-01T00:00:00.000Z',
          form: 'tablet',
          dosageHistory: [{ dosage: '5 mg', changedAt: '2026-01-01' }, { dosage: '10 mg', changedAt: '2026-03-01' }],
          refills: [{ id: 'r0', at: '2026-01-15', count: 30 }],
          scheduleHistory: [{ id: 's1', changedAt: '2026-01-01', editedAt: '2026-01-01T00:00:00.000Z', doses: [{ id: 'main', amount: 2 }] }],
        }),
      ],
    })
    const [m] = mergeSettings(local, remote, 'local', NOW).medications as Record<string, unknown>[]
    expect((m.dosageHistory as { dosage: string }[]).map((d) => d.dosage)).toEqual(['5 mg', '10 mg'])
    expect((m.refills as { id: string }[]).map((r) => r.id)).toEqual(['r0', 'r1'])
    expect(m.form).toBe('tablet')
    expect(m.doses).toEqual([{ id: 'main', amount: 2 }])
  })

  it('reads the service copy keeping what an older copy lacks and the device-local keys', () => {
    const local = s({ calendar: { ...defaultSettings().calendar, weekNumbers: true }, appLockEnabled: true, pinTimeoutMinutes: 15 })
    const remote = readServiceSettings({ colorTheme: 'sage', appLockEnabled: false, pinTimeoutMinutes: 1, trackerSettings: { activeBuiltins: ['mood'] } }, local, true)
    expect(remote.calendar.weekNumbers).toBe(true)
    expect([remote.appLockEnabled, remote.pinTimeoutMinutes]).toEqual([true, 15])
    expect(remote.trackerSettings.habits).toEqual(local.trackerSettings.habits)
    expect(readServiceSettings({ appLockEnabled: false }, local, false).appLockEnabled).toBe(false)
  })

  it('keeps a key only this device holds through the merge and the three-way rule', () => {
    const base = s({ colorTheme: 'sage' })
    const synced = syncedKeysOf(base)
    // A newer version wrote `futureKey` here after the last sync; the service never had it.
    const local = { ...base, futureKey: { x: 1 } } as UserSettings
    const remote = { ...base, colorTheme: 'slate' as const }
    const merged = mergeSettings(local, remote, 'remote')
    expect((merged as Record<string, unknown>).futureKey).toEqual({ x: 1 })
    const r = threeWaySettings(mergeSettings(local, remote), local, remote, synced, false, 'local').settings as Record<string, unknown>
    expect([r.futureKey, r.colorTheme]).toEqual([{ x: 1 }, 'slate'])
    // Added on both sides since the last sync (no fingerprint): the change made here is kept,
    // whichever copy is newer.
    const both = { ...remote, futureKey: { x: 2 } } as UserSettings
    const r2 = threeWaySettings(mergeSettings(local, both), local, both, synced, false, 'local').settings as Record<string, unknown>
    expect(r2.futureKey).toEqual({ x: 1 })
    const r2Remote = threeWaySettings(mergeSettings(local, both), local, both, synced, false, 'remote').settings as Record<string, unknown>
    expect(r2Remote.futureKey).toEqual({ x: 1 })
    // Added only on the service: this device never had it, so the service's value is taken.
    const r3 = threeWaySettings(mergeSettings(base, both), base, both, synced, false, 'local').settings as Record<string, unknown>
    expect(r3.futureKey).toEqual({ x: 2 })
  })

  it('applies the three-way rule per key and to the PIN group', () => {
    const base = s({ colorTheme: 'sage', viewMode: 'grid', ...WRAP })
    const synced = syncedKeysOf(base)
    const local = { ...base, colorTheme: 'oled' as const }
    const remote = { ...base, viewMode: 'auto' as const, colorTheme: 'slate' as const }
    const merged = mergeSettings(local, remote)
    const r = threeWaySettings(merged, local, remote, synced, false, 'local')
    expect([r.settings.colorTheme, r.settings.viewMode, r.pinChangeLost]).toEqual(['oled', 'auto', false])
    // A plain key changed on both sides keeps this device's value, whichever copy is newer;
    // changed on one side: that side.
    const newerThere = threeWaySettings(merged, local, remote, synced, false, 'remote')
    expect([newerThere.settings.colorTheme, newerThere.settings.viewMode]).toEqual(['oled', 'auto'])
    const onlyLocal = { ...base, lineSpacing: 'tight' as const }
    expect(threeWaySettings(mergeSettings(onlyLocal, base), onlyLocal, base, synced, false, 'remote').settings.lineSpacing).toBe('tight')

    const pinHere = { ...base, pinHash: 'mine' }
    const pinThere = { ...base, pinHash: 'theirs' }
    const both = threeWaySettings(mergeSettings(pinHere, pinThere), pinHere, pinThere, synced, false, 'local')
    expect([both.settings.pinHash, both.pinChangeLost]).toEqual(['theirs', true])
    // The same change on both sides (this device's own push, its answer lost) lost nothing.
    const same = threeWaySettings(mergeSettings(pinHere, pinHere), pinHere, { ...pinHere }, synced, false, 'local')
    expect([same.settings.pinHash, same.pinChangeLost]).toEqual(['mine', false])
    const onlyHere = threeWaySettings(mergeSettings(pinHere, base), pinHere, base, synced, false, 'local')
    expect([onlyHere.settings.pinHash, onlyHere.pinChangeLost]).toEqual(['mine', false])
    const withheld = threeWaySettings(mergeSettings(pinHere, base), pinHere, base, synced, true, 'local')
    expect(withheld.settings.pinHash).toBe('hash')
    // A marker in the older form (group plus the app-lock switch) counts as unchanged too.
    const legacy = { ...synced, '#pin': settingsFingerprint([...Object.values(WRAP), false]) }
    expect(threeWaySettings(mergeSettings(base, pinThere), base, pinThere, legacy, false, 'local').settings.pinHash).toBe('theirs')
    expect(pinFingerprint(base)).toBe(synced['#pin'])
  })

  it.each([
    { name: 'a tag removed here', here: ['b'], there: ['a', 'b'], want: ['b'] },
    { name: 'a tag removed there', here: ['a', 'b'], there: ['a'], want: ['a'] },
    { name: 'a removal here and an addition there', here: ['b'], there: ['a', 'b', 'c'], want: ['b', 'c'] },
    { name: 'the same tag added on both sides', here: ['a', 'b', 'c'], there: ['a', 'b', 'c'], want: ['a', 'b', 'c'] },
    { name: 'everything removed there, a tag added here', here: ['a', 'b', 'd'], there: [], want: ['d'] },
    { name: 'a record of an older build, without the synced list', here: ['b'], there: ['a', 'b'], want: ['a', 'b'], older: true },
  ])('merges favourite tags as a set against the synced list: $name', ({ here, there, want, older }) => {
    const base = s({ favoriteTags: ['a', 'b'] })
    const synced = syncedKeysOf(base)
    if (older) delete synced['#favoriteTags']
    const local = { ...base, favoriteTags: here }
    const remote = { ...base, favoriteTags: there }
    for (const newer of ['local', 'remote'] as const) {
      const out = threeWaySettings(mergeSettings(local, remote), local, remote, synced, false, newer).settings
      expect([...out.favoriteTags].sort()).toEqual(want)
    }
  })

  describe('tracker settings, member by member', () => {
    const base = s({ trackerSettings: { activeBuiltins: ['mood', 'water', 'caffeine'], habits: ['read'], weightUnit: 'kg', waterUnit: 'glasses', caffeineUnit: 'cups' } as UserSettings['trackerSettings'] })
    const synced = syncedKeysOf(base)
    const trackers = (over: Record<string, unknown>) => ({ ...base, trackerSettings: { ...base.trackerSettings, ...over } }) as UserSettings

    it.each([
      { name: 'a change here', here: { weightUnit: 'lb' }, there: {}, newer: 'remote', want: { weightUnit: 'lb' } },
      { name: 'a change there', here: {}, there: { waterUnit: 'oz' }, newer: 'local', want: { waterUnit: 'oz' } },
      { name: 'changes of different members', here: { weightUnit: 'lb', activeBuiltins: ['mood', 'water'] }, there: { waterUnit: 'oz', habits: ['read', 'outside'] }, newer: 'local', want: { weightUnit: 'lb', activeBuiltins: ['mood', 'water'], waterUnit: 'oz', habits: ['read', 'outside'] } },
      { name: 'a change of one member on both sides, this copy newer', here: { waterUnit: 'l' }, there: { waterUnit: 'oz' }, newer: 'local', want: { waterUnit: 'l' } },
      { name: 'a change of one member on both sides, the other copy newer', here: { waterUnit: 'l' }, there: { waterUnit: 'oz' }, newer: 'remote', want: { waterUnit: 'oz' } },
      { name: 'a member a newer version added here', here: { sleepGoal: 8 }, there: {}, newer: 'remote', want: { sleepGoal: 8 } },
    ] as const)('$name', ({ here, there, newer, want }) => {
      const local = trackers(here)
      const remote = trackers(there)
      const out = threeWaySettings(mergeSettings(local, remote), local, remote, synced, false, newer).settings
      expect(out.trackerSettings).toMatchObject(want)
      const untouched = Object.keys(base.trackerSettings).filter((k) => !(k in want))
      const got: Record<string, unknown> = { ...out.trackerSettings }
      const had: Record<string, unknown> = { ...base.trackerSettings }
      for (const k of untouched) expect(got[k]).toEqual(had[k])
    })

    it('merges the custom trackers record by record alongside', () => {
      const local = trackers({ weightUnit: 'lb', customTrackers: [{ id: 't-1', name: 'Here' }] })
      const remote = trackers({ customTrackers: [{ id: 't-2', name: 'There' }] })
      const out = threeWaySettings(mergeSettings(local, remote), local, remote, synced, false, 'remote').settings
      expect(out.trackerSettings.weightUnit).toBe('lb')
      expect((out.trackerSettings.customTrackers as { id: string }[]).map((t) => t.id).sort()).toEqual(['t-1', 't-2'])
    })

    it('judges a record of an older build, which marked only the whole object', () => {
      const older = Object.fromEntries(Object.entries(synced).filter(([k]) => !k.startsWith('#trackers.')))
      const remote = trackers({ waterUnit: 'oz' })
      // Unchanged here since that mark: the other copy's members are taken.
      expect(threeWaySettings(mergeSettings(base, remote), base, remote, older, false, 'local').settings.trackerSettings.waterUnit).toBe('oz')
      // Changed here: no member can be told apart, so members that differ follow the newer copy.
      const local = trackers({ weightUnit: 'lb' })
      const mine = threeWaySettings(mergeSettings(local, remote), local, remote, older, false, 'local').settings.trackerSettings
      expect([mine.weightUnit, mine.waterUnit]).toEqual(['lb', 'glasses'])
      const theirs = threeWaySettings(mergeSettings(local, remote), local, remote, older, false, 'remote').settings.trackerSettings
      expect([theirs.weightUnit, theirs.waterUnit]).toEqual(['kg', 'oz'])
    })
  })

  it('fingerprints values by FNV-1a over canonical JSON', () => {
    expect(settingsFingerprint(undefined).endsWith(':9')).toBe(true)
    expect(settingsFingerprint({ b: 1, a: 2 })).toBe(settingsFingerprint({ a: 2, b: 1, c: undefined }))
    // FNV-1a of the empty list text "[]".
    let h = 2166136261
    for (const c of '[]') h = Math.imul(h ^ c.charCodeAt(0), 16777619) >>> 0
    expect(settingsFingerprint([])).toBe(`${h.toString(16)}:2`)
  })

  it('flags a lost PIN change once', () => {
    localStorage.setItem('marrowleaf.pinChangeLost', '1')
    expect(takePinChangeLost()).toBe(true)
    expect(takePinChangeLost()).toBe(false)
    expect(settingsDirty()).toBe(false)
  })
})

describe('dashboard layout and device labels', () => {
  it('reads a calendar stored with only the size letter l as width 2 and writes m', () => {
    const [w] = parseWidgets([{ i: 'c1', k: 'calendar', s: 'l', extra: 'kept' }])
    expect([w.w, w.h, w.s, w.extra]).toEqual([2, 5, 'm', 'kept'])
    const map = setDashboard({}, [w])
    expect(JSON.parse(map.layout.v!)).toEqual({ w: [{ extra: 'kept', i: 'c1', k: 'calendar', s: 'm', w: 2, h: 5 }] })
    expect(dashboardWidgets(map)).toEqual([w])
  })

  it.each([
    ['unknown kind without a size', [{ i: 'x1', k: 'mystery' }], []],
    ['unknown kind with a width', [{ i: 'x1', k: 'mystery', w: 9 }], [['x1', 4, 3]]],
    ['bad reference', [{ i: 'n1', k: 'note', r: '' }], []],
    ['repeated id', [{ i: 'a', k: 'tasks' }, { i: 'a', k: 'recent' }], [['a', 1, 5]]],
    ['letter beats width', [{ i: 'a', k: 'recent', s: 's', w: 4, h: 40 }], [['a', 1, 12]]],
  ])('%s', (_n, stored, want) => {
    expect(parseWidgets(stored).map((w) => [w.i, w.w, w.h])).toEqual(want)
  })

  it('stores the everyday preset as the default and refuses layouts over the limit', () => {
    const preset = presetWidgets('everyday')
    expect(setDashboard({}, preset)).toEqual({})
    const custom = setDashboard({}, preset.slice(1))
    expect(custom.layout.v).not.toBeNull()
    const back = setDashboard(custom, preset)
    expect(back.layout.v).toBeNull()
    expect(Date.parse(back.layout.at)).toBeGreaterThan(Date.parse(custom.layout.at) - 1)
    let many = preset
    for (let i = 0; i < 40; i++) many = addWidget(many, 'tasks')
    expect(many).toHaveLength(40)
    expect(setDashboard({}, [...many, ...preset])).toEqual({})
  })

  it('places widgets first-fit and compacts gaps', () => {
    const widgets = parseWidgets([
      { i: 'a', k: 'tasks', w: 2, h: 2 },
      { i: 'b', k: 'tasks', w: 1, h: 3 },
      { i: 'c', k: 'tasks', w: 3, h: 2 },
    ])
    const placed = layoutWidgets(widgets, 3)
    expect(placed).toEqual([
      { id: 'a', x: 0, y: 0, w: 2, h: 2 },
      { id: 'b', x: 2, y: 0, w: 1, h: 3 },
      { id: 'c', x: 0, y: 3, w: 3, h: 2 },
    ])
    const compact = compactLayout(placed, 3)
    expect(compact.find((p) => p.id === 'a')).toEqual({ id: 'a', x: 0, y: 0, w: 2, h: 3 })
  })

  it('names devices, clearing the default name', () => {
    const named = setDeviceLabel({}, 'dev-1', '  Work laptop  ', 'Linux')
    expect(named['dev-1'].v).toBe('Work laptop')
    expect(setDeviceLabel(named, 'dev-1', 'Work laptop', 'Linux')).toBe(named)
    expect(setDeviceLabel(named, 'dev-1', 'Linux', 'Linux')['dev-1'].v).toBeNull()
    expect(setDeviceLabel({}, 'dev-1', 'Linux', 'Linux')).toEqual({})
    expect(setDeviceLabel({}, 'bad id!', 'x', 'y')).toEqual({})
  })
})

// Another tab's storage takes this page's write only when its storage event arrives: a write it
// makes before then starts from a copy without it.
describe('a write another tab made from a copy older than this page\u2019s', () => {
  /** The record another tab writes after making `change` on the record text `copy`, heard here. */
  function otherTabWrites(copy: string, change: (s: Record<string, unknown>) => Record<string, unknown>, beforeHeard = () => {}) {
    const rec = JSON.parse(copy)
    rec.settings = { ...change(rec.settings), settingsRev: rec.settings.settingsRev + 1 }
    rec.updatedAt = new Date(Date.parse(rec.updatedAt) + 60_000).toISOString()
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(rec))
    beforeHeard()
    window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }))
  }

  it.each([
    { name: 'another setting', theirs: { viewMode: 'grid' }, kept: { colorTheme: 'sage', viewMode: 'grid' } },
    { name: 'the same setting', theirs: { colorTheme: 'slate' }, kept: { colorTheme: 'slate' } },
  ])('of $name: this page\u2019s change is made again where their record still holds what it was made on', ({ theirs, kept }) => {
    saveSettings({ ...getSettings(), journalTitlePattern: 'first' })
    const copy = localStorage.getItem(SETTINGS_KEY)!
    saveSettings({ ...getSettings(), colorTheme: 'sage' })
    const heard = vi.fn()
    const unsubscribe = subscribeSettings(heard)
    otherTabWrites(copy, (s) => ({ ...s, ...theirs }))
    unsubscribe()
    expect(getSettings()).toMatchObject({ ...kept, journalTitlePattern: 'first' })
    expect(heard).toHaveBeenCalled()
    // Made again once: the record now builds past this page's writes, and a later one of theirs stands.
    otherTabWrites(localStorage.getItem(SETTINGS_KEY)!, (s) => ({ ...s, colorTheme: 'default' }))
    expect(getSettings().colorTheme).toBe('default')
  })

  // The later change was made over the earlier one: made again alone over a record that lacks both, it changes nothing.
  it.each<{ name: string; first: Partial<UserSettings>; second: Partial<UserSettings> }>([
    { name: 'the theme', first: { colorTheme: 'sage' }, second: { colorTheme: 'slate' } },
    { name: 'the favourite tags', first: { favoriteTags: ['a'] }, second: { favoriteTags: ['a', 'b'] } },
    { name: 'the PIN', first: WRAP, second: { ...WRAP, pinSalt: 'salt-2', pinHash: 'hash-2' } },
  ])('makes two changes of $name here again in their order over a record from before both', ({ first, second }) => {
    saveSettings({ ...getSettings(), journalTitlePattern: 'first' })
    const copy = localStorage.getItem(SETTINGS_KEY)!
    saveSettings({ ...getSettings(), ...first })
    saveSettings({ ...getSettings(), ...second })
    const wanted = getSettings()
    otherTabWrites(copy, (s) => ({ ...s, viewMode: 'grid' }))
    const stored = getSettings()
    expect(stored).toMatchObject({ ...second, viewMode: 'grid', journalTitlePattern: 'first' })
    expect(pinFingerprint(stored)).toBe(pinFingerprint(wanted))
  })

  it('makes its change again over a record from an older copy heard after one that held it', () => {
    saveSettings({ ...getSettings() })
    const older = localStorage.getItem(SETTINGS_KEY)!
    saveSettings({ ...getSettings(), journalTitlePattern: 'from C' })
    // One tab's mend made from this page's record, then another's made from before it, stored last.
    otherTabWrites(localStorage.getItem(SETTINGS_KEY)!, (s) => ({ ...s, viewMode: 'grid' }))
    otherTabWrites(older, (s) => ({ ...s, colorTheme: 'sage' }))
    expect(getSettings()).toMatchObject({ journalTitlePattern: 'from C', colorTheme: 'sage' })
  })

  it('leaves its change undone when a tab that held it changed the value back, and a record from an older copy lands after', () => {
    saveSettings({ ...getSettings() })
    const older = localStorage.getItem(SETTINGS_KEY)!
    saveSettings({ ...getSettings(), colorTheme: 'sage' })
    // A tab that heard this page's write changes the theme back, then one from before it writes.
    otherTabWrites(localStorage.getItem(SETTINGS_KEY)!, (s) => ({ ...s, colorTheme: 'default' }))
    expect(getSettings().colorTheme).toBe('default')
    otherTabWrites(older, (s) => ({ ...s, viewMode: 'grid' }))
    expect(getSettings()).toMatchObject({ colorTheme: 'default', viewMode: 'grid' })
  })

  it('of one save changing two settings, leaves undone only the one another tab changed back when an older record lands', () => {
    saveSettings({ ...getSettings() })
    const older = localStorage.getItem(SETTINGS_KEY)!
    saveSettings({ ...getSettings(), colorTheme: 'sage', viewMode: 'grid' })
    otherTabWrites(localStorage.getItem(SETTINGS_KEY)!, (s) => ({ ...s, colorTheme: 'default' }))
    otherTabWrites(older, (s) => ({ ...s, journalTitlePattern: 'from C' }))
    expect(getSettings()).toMatchObject({ colorTheme: 'default', viewMode: 'grid', journalTitlePattern: 'from C' })
  })

  it('keeps this page\u2019s PIN over a record of theirs that holds the one before', () => {
    const copy = (saveSettings({ ...getSettings(), journalTitlePattern: 'first' }), localStorage.getItem(SETTINGS_KEY)!)
    saveSettings({ ...getSettings(), ...WRAP })
    otherTabWrites(copy, (s) => ({ ...s, viewMode: 'grid' }))
    const stored = getSettings()
    expect(pinFingerprint(stored)).toBe(pinFingerprint({ ...defaultSettings(), ...WRAP }))
    expect(stored.viewMode).toBe('grid')
  })

  // Fields of one PIN from each side would make a PIN neither side set.
  it('takes their PIN whole when they changed it too', () => {
    const copy = (saveSettings({ ...getSettings(), ...WRAP }), localStorage.getItem(SETTINGS_KEY)!)
    saveSettings({ ...getSettings(), ...Object.fromEntries(Object.entries(WRAP).map(([k, v]) => [k, typeof v === 'string' ? `ours-${v}` : v + 1])) })
    const theirs = { pinSalt: 'their-salt', pinHash: 'their-hash' }
    otherTabWrites(copy, (s) => ({ ...s, ...theirs }))
    expect(pinFingerprint(getSettings())).toBe(pinFingerprint({ ...defaultSettings(), ...WRAP, ...theirs }))
  })

  it('makes this page\u2019s later writes again when a write here starts from an older record of its own put back', () => {
    saveSettings({ ...getSettings(), journalTitlePattern: 'first' })
    const copy = localStorage.getItem(SETTINGS_KEY)!
    saveSettings({ ...getSettings(), colorTheme: 'sage' })
    saveSettings({ ...getSettings(), viewMode: 'grid' })
    localStorage.setItem(SETTINGS_KEY, copy)
    updateSettings((s) => ({ ...s, favoriteTags: ['later'] }))
    expect(getSettings()).toMatchObject({ journalTitlePattern: 'first', colorTheme: 'sage', viewMode: 'grid', favoriteTags: ['later'] })
  })

  // Each tab is its own copy of the module (its own page); storage is shared, and a tab writes
  // from the record text it last took, as a page thread held until after another tab's write does.
  async function openTabs(n: number) {
    const tabs: (typeof import('./userSettings'))[] = []
    for (let i = 0; i < n; i++) {
      vi.resetModules()
      const tab = await import('./userSettings')
      tab.setSettingsHooks({ isTrustedDevice: () => true })
      tabs.push(tab)
    }
    return tabs
  }
  const heardEverywhere = () => window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }))
  // The tabs stay listening past the test: a removed record ends what they owe.
  afterEach(() => {
    localStorage.clear()
    window.dispatchEvent(new StorageEvent('storage', { key: null }))
  })

  it('three tabs changing three settings from one copy at once keep all three, and the mends settle', async () => {
    saveSettings({ ...getSettings(), journalTitlePattern: 'first' })
    const copy = localStorage.getItem(SETTINGS_KEY)!
    const tabs = await openTabs(3)
    const changes: Partial<UserSettings>[] = [{ colorTheme: 'sage' }, { viewMode: 'grid' }, { favoriteTags: ['c'] }]
    tabs.forEach((tab, i) => {
      localStorage.setItem(SETTINGS_KEY, copy)
      tab.saveSettings({ ...tab.getSettings(), ...changes[i] })
    })
    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    const writes = () => setItem.mock.calls.filter(([k]) => k === SETTINGS_KEY).length
    try {
      let before = -1
      for (let round = 0; round < 6 && writes() !== before; round++) {
        before = writes()
        heardEverywhere()
      }
      // Settled: hearing the record once more writes nothing, and each tab made its change again at most once.
      expect(writes()).toBe(before)
      expect(writes()).toBeLessThanOrEqual(3)
    } finally {
      setItem.mockRestore()
    }
    expect(getSettings()).toMatchObject({ journalTitlePattern: 'first', colorTheme: 'sage', viewMode: 'grid', favoriteTags: ['c'] })
    // A later change of theirs back to the value before stands: every tab's writes are held.
    const rec = JSON.parse(localStorage.getItem(SETTINGS_KEY)!)
    rec.settings = { ...rec.settings, colorTheme: 'default', settingsRev: rec.settings.settingsRev + 1 }
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(rec))
    heardEverywhere()
    expect(getSettings().colorTheme).toBe('default')
  })

  // A mend only makes an earlier change again: a tab that took that change and changed the value
  // since, before the mend reached it, made the later choice.
  it('leaves a change another tab took and changed back while this page\u2019s mend of it was on its way', async () => {
    const older = (saveSettings({ ...getSettings(), journalTitlePattern: 'first' }), localStorage.getItem(SETTINGS_KEY)!)
    const [a, b] = await openTabs(2)
    a.saveSettings({ ...a.getSettings(), colorTheme: 'sage' })
    const ofA = localStorage.getItem(SETTINGS_KEY)!
    // A third tab writes from before A's save; A hears it and makes its change again.
    otherTabWrites(older, (s) => ({ ...s, viewMode: 'grid' }))
    expect(a.getSettings()).toMatchObject({ colorTheme: 'sage', viewMode: 'grid' })
    // B's storage has taken A's save but not the mend when B changes the theme back.
    localStorage.setItem(SETTINGS_KEY, ofA)
    b.saveSettings({ ...b.getSettings(), colorTheme: 'default' })
    heardEverywhere()
    expect(a.getSettings().colorTheme).toBe('default')
    // A save of A's own that made the lost change again with it owes it no more than the mend did.
    a.saveSettings({ ...a.getSettings(), colorTheme: 'sage' })
    const ofA2 = localStorage.getItem(SETTINGS_KEY)!
    // Storage holds a record from before that save, not heard yet, when A saves again.
    localStorage.setItem(SETTINGS_KEY, older)
    a.saveSettings({ ...a.getSettings(), favoriteTags: ['a'] })
    expect(a.getSettings()).toMatchObject({ colorTheme: 'sage', favoriteTags: ['a'] })
    localStorage.setItem(SETTINGS_KEY, ofA2)
    b.saveSettings({ ...b.getSettings(), colorTheme: 'default' })
    heardEverywhere()
    expect(a.getSettings()).toMatchObject({ colorTheme: 'default', favoriteTags: ['a'] })
  })

  it('two tabs that each heard the other\u2019s write from the older copy settle on both changes', async () => {
    // Both tabs save within one millisecond: their records share revision and time, and only the
    // saves they hold tell them apart.
    vi.useFakeTimers({ toFake: ['Date'] })
    onTestFinished(() => void vi.useRealTimers())
    const copy = (saveSettings({ ...getSettings(), journalTitlePattern: 'first' }), localStorage.getItem(SETTINGS_KEY)!)
    const [a, b] = await openTabs(2)
    a.saveSettings({ ...a.getSettings(), colorTheme: 'sage' })
    const ofA = localStorage.getItem(SETTINGS_KEY)!
    localStorage.setItem(SETTINGS_KEY, copy)
    b.saveSettings({ ...b.getSettings(), colorTheme: 'slate', viewMode: 'grid' })
    heardEverywhere()
    // B's storage meanwhile took A's first write, and B heard it.
    localStorage.setItem(SETTINGS_KEY, ofA)
    heardEverywhere()
    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    try {
      for (let i = 0; i < 3; i++) heardEverywhere()
      expect(setItem.mock.calls.filter(([k]) => k === SETTINGS_KEY)).toEqual([])
    } finally {
      setItem.mockRestore()
    }
    expect(a.getSettings()).toMatchObject({ viewMode: 'grid', journalTitlePattern: 'first' })
    expect(['sage', 'slate']).toContain(a.getSettings().colorTheme)
  })

  it('makes nothing of a sign-in that ended again over the next account\u2019s record', () => {
    saveSettings({ ...getSettings(), colorTheme: 'sage', journalTitlePattern: 'old account' })
    // Another tab signed out and the next account signed in here; its first record arrives.
    setSettingsHooks({ signOutAnnounced: () => true, hasLiveSignIn: () => true })
    const next = { ...defaultSettings(), settingsRev: 1, viewMode: 'grid' as const }
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ settings: next, updatedAt: '2026-01-01T00:00:00.000Z', dirty: false, syncedKeys: {} }))
    window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }))
    updateSettings((s) => ({ ...s, favoriteTags: ['new'] }))
    expect(getSettings()).toMatchObject({ colorTheme: 'default', journalTitlePattern: defaultSettings().journalTitlePattern, viewMode: 'grid', favoriteTags: ['new'] })
  })

  it('keeps the lost write when storage refuses the mend, and makes it at the next save', () => {
    saveSettings({ ...getSettings(), journalTitlePattern: 'first' })
    const copy = localStorage.getItem(SETTINGS_KEY)!
    saveSettings({ ...getSettings(), colorTheme: 'sage' })
    const setItem = Storage.prototype.setItem
    let refusing = false
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (refusing && k === SETTINGS_KEY) throw new DOMException('storage is full', 'QuotaExceededError')
      setItem.call(this, k, v)
    })
    try {
      otherTabWrites(copy, (s) => ({ ...s, viewMode: 'grid' }), () => (refusing = true))
      expect(getSettings()).toMatchObject({ colorTheme: 'default', viewMode: 'grid' })
    } finally {
      full.mockRestore()
    }
    updateSettings((s) => ({ ...s, favoriteTags: ['later'] }))
    expect(getSettings()).toMatchObject({ colorTheme: 'sage', viewMode: 'grid', favoriteTags: ['later'] })
  })

  it('mends a write from an older copy when the settings are sealed, heard half by half', async () => {
    const [other] = await openTabs(1)
    const otherSeal = await import('./localSeal')
    for (const seal of [{ setSealingEnabled, setLocalDataKey }, otherSeal]) {
      seal.setSealingEnabled(true)
      seal.setLocalDataKey(KEY)
    }
    saveSettings({ ...getSettings(), journalTitlePattern: 'first' })
    const copy = { plain: localStorage.getItem(SETTINGS_KEY)!, sealed: localStorage.getItem(SEALED_SETTINGS_KEY)! }
    saveSettings({ ...getSettings(), colorTheme: 'sage', favoriteTags: ['ours'] })
    const ours = { plain: localStorage.getItem(SETTINGS_KEY)!, sealed: localStorage.getItem(SEALED_SETTINGS_KEY)! }
    // The other tab writes from the older copy (its storage had not taken this page's write yet).
    localStorage.setItem(SETTINGS_KEY, copy.plain)
    localStorage.setItem(SEALED_SETTINGS_KEY, copy.sealed)
    other.saveSettings({ ...other.getSettings(), viewMode: 'grid', journalTitlePattern: 'theirs' })
    const theirs = { plain: localStorage.getItem(SETTINGS_KEY)!, sealed: localStorage.getItem(SEALED_SETTINGS_KEY)! }
    // Their sealed half arrives first, then the plain one.
    localStorage.setItem(SETTINGS_KEY, ours.plain)
    localStorage.setItem(SEALED_SETTINGS_KEY, theirs.sealed)
    window.dispatchEvent(new StorageEvent('storage', { key: SEALED_SETTINGS_KEY }))
    localStorage.setItem(SETTINGS_KEY, theirs.plain)
    window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }))
    expect(getSettings()).toMatchObject({ colorTheme: 'sage', favoriteTags: ['ours'], viewMode: 'grid', journalTitlePattern: 'theirs' })
    expect(other.getSettings()).toMatchObject({ colorTheme: 'sage', favoriteTags: ['ours'] })
    // The personal half stays sealed through the mend.
    expect(localStorage.getItem(SETTINGS_KEY)).not.toContain('ours')
    otherSeal.clearLocalKey()
  })

  it('writes nothing back over a record another tab removed (a sign-out) or a sync written here', () => {
    saveSettings({ ...getSettings(), colorTheme: 'sage' })
    localStorage.removeItem(SETTINGS_KEY)
    window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }))
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull()
    updateSettings((s) => ({ ...s, viewMode: 'grid' }))
    expect(getSettings().colorTheme).toBe('default')

    const synced = { ...defaultSettings(), settingsRev: 1, colorTheme: 'slate' as const }
    writeSettingsRecord({ settings: synced, updatedAt: '2026-01-01T00:00:00.000Z', dirty: false, everPulled: true, syncedKeys: syncedKeysOf(synced), syncedRev: 1, wrapWithheld: false, locked: false })
    updateSettings((s) => ({ ...s, journalTitlePattern: 'next' }))
    expect(getSettings()).toMatchObject({ colorTheme: 'slate', viewMode: 'list', journalTitlePattern: 'next' })
  })
})
