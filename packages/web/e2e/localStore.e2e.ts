// The local store in Chromium: sealed notes survive a reload, a second tab learns
// of a change through the cross-tab event, Dexie's query, cursor, hook and live
// query paths give the same answers sealed as unsealed (Chromium's cursors, unlike
// fake-indexeddb's, refuse a getter called on any other object), the picture cache
// takes bytes only, a tab of an older build writing beside a sealing one loses
// nothing, and a full disk refuses a write without losing what was stored.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type AppPage, type Harness, type Page, localStoreProbe, startHarness } from './harness'

interface Probe {
  unlock(keyHex: string): void
  create(title: string, body: string): Promise<string>
  titles(): Promise<string[]>
  rename(id: string, title: string): Promise<boolean>
  title(id: string): Promise<string | undefined>
  storedRows(): Promise<{ sv: unknown; sealed: boolean; plain: boolean }[]>
  mutations(): number
  dbName(): string
  dexieOperations(sealedDb: boolean): Promise<{ answers: Record<string, unknown>; storedSealed: boolean[] }>
  cacheBytes(): Promise<Record<string, { error: string | null; stored: unknown[] | null }>>
  seedOlderWriter(): Promise<void>
  sealedWriterRounds(rounds: number): Promise<void>
  olderWriterRounds(rounds: number): Promise<void>
  afterOlderWriter(): Promise<Record<string, unknown>>
  writesPastQuota(bytes: number): Promise<Record<string, unknown>>
  firstRead(count: number): Promise<Record<string, unknown>>
}
type ProbeCall = { [K in keyof Probe]: Probe[K] extends (...a: infer A) => infer R ? [A, Awaited<R>] : never }

let h: Harness
let probe = ''
const KEY = 'a1'.repeat(32)

beforeAll(async () => {
  probe = await localStoreProbe()
  h = await startHarness()
})

afterAll(async () => {
  await h?.close()
})

/** Calls the probe in a page, unlocked with the test's key (page memory does not survive a reload). */
function call<K extends keyof Probe>(page: Page, name: K, ...args: ProbeCall[K][0]): Promise<ProbeCall[K][1]> {
  return page.evaluate(
    ([n, a, key]) => {
      const p = (globalThis as unknown as { MlStoreProbe: Record<string, (...x: unknown[]) => unknown> }).MlStoreProbe
      p.unlock(key)
      return p[n](...a)
    },
    [name, args, KEY] as [string, unknown[], string],
  ) as Promise<ProbeCall[K][1]>
}

/** Every page of the context gets the probe before its own scripts. */
async function withProbe(app: AppPage): Promise<void> {
  await app.context.addInitScript(probe)
  await app.page.evaluate(probe)
}

describe('local store in Chromium', () => {
  it('keeps sealed notes across a reload', async () => {
    const app = await h.open('/')
    await withProbe(app)
    expect(await call(app.page, 'dbName')).toBe('marrowleaf')
    await call(app.page, 'create', 'First', 'one')
    await call(app.page, 'create', 'Second', 'two')

    await app.page.reload()
    expect(await call(app.page, 'titles')).toEqual(['First', 'Second'])
    expect(await call(app.page, 'storedRows')).toEqual([
      { sv: 1, sealed: true, plain: false },
      { sv: 1, sealed: true, plain: false },
    ])
    await app.close()
  })

  it('opens the newest rows first from a read made while the page booted, and every row after', async () => {
    const app = await h.open('/')
    await withProbe(app)
    const newest = Array.from({ length: 10 }, (_, i) => `cold-${String(599 - i).padStart(5, '0')}:Cold ${599 - i}`)
    expect(await call(app.page, 'firstRead', 600)).toEqual({
      first: { opened: 32, complete: false, newest },
      // The sign-in's row first: asked before the rows, it does not wait for their whole read.
      answered: ['kv:kept', 'rows'],
      full: { count: 600, newest },
      afterWrite: true,
    })
    await app.close()
  })

  it('lets a second tab see a change through the cross-tab event', async () => {
    const app = await h.open('/')
    await withProbe(app)
    const id = await call(app.page, 'create', 'Shared', 'body')

    const second = await app.context.newPage()
    await second.goto('/')
    expect(await call(second, 'title', id)).toBe('Shared')
    const before = await call(second, 'mutations')

    expect(await call(app.page, 'rename', id, 'Renamed in the first tab')).toBe(true)
    await expect.poll(() => call(second, 'mutations'), { timeout: 10_000 }).toBeGreaterThan(before)
    expect(await call(second, 'title', id)).toBe('Renamed in the first tab')
    // The tab that wrote does not count its own writes.
    expect(await call(app.page, 'mutations')).toBe(0)
    await app.close()
  })
})

/** The answer of each operation of the probe on the seeded rows (see seedNotes). */
const EXPECTED: Record<string, unknown> = {
  'filter().modify() with changes': { n: 2, starred: ['n2', 'n3', 'n4', 'n5'] },
  'filter().modify() with a function': { n: 2, titles: ['Alpha', 'Beta!', 'Gamma', 'Delta', 'Bravo!', 'Epsilon'] },
  'filter().delete()': { n: 2, left: ['n1', 'n3', 'n5', 'n6'] },
  'each() with the cursor keys': [
    ['2026-02-03T00:00:00.000Z', 'n6', 'Epsilon'],
    ['2026-02-04T00:00:00.000Z', 'n5', 'Bravo'],
    ['2026-02-05T00:00:00.000Z', 'n4', 'Delta'],
    ['2026-02-06T00:00:00.000Z', 'n3', 'Gamma'],
    ['2026-02-07T00:00:00.000Z', 'n2', 'Beta'],
    ['2026-02-08T00:00:00.000Z', 'n1', 'Alpha'],
  ],
  'filter().each() with the primary key': [['n1', 'Alpha'], ['n3', 'Gamma'], ['n5', 'Bravo'], ['n6', 'Epsilon']],
  'or()': ['Beta', 'Bravo', 'Delta', 'Gamma'],
  'anyOf()': ['Gamma', 'Beta', 'Bravo'],
  'noneOf()': ['Gamma', 'Epsilon'],
  'notEqual()': ['Gamma', 'Epsilon', 'Beta', 'Bravo'],
  'startsWithAnyOf()': ['Beta', 'Epsilon', 'Alpha', 'Gamma'],
  'filter().primaryKeys() and first()': { keys: ['n1', 'n4', 'n6'], first: 'Bravo' },
  'filter() with offset() and limit()': ['Gamma', 'Bravo'],
  // Dexie compares arrays by reference, so the updating hook hears of the tags too, unsealed as sealed.
  'table hooks on creating and updating': {
    seen: [['creating', '  Zeta  '], ['updating', ['tags', 'title'], 'Alpha']],
    n1: ['Alpha!', 'keep (hooked)'],
    n7: 'Zeta',
  },
  'modify() that changes the primary key': { n: 1, keys: ['n1', 'n2-moved', 'n3', 'n4', 'n5', 'n6'], moved: 'Beta' },
  'bulkGet(), bulkDelete() and bulkPut() with missing keys': {
    got: ['Alpha', null, 'Gamma'],
    titles: ['Alpha', 'Beta again', 'Delta', 'Bravo', 'Epsilon', 'Omega'],
  },
  'bulkUpdate(), upsert() and a nested key path': {
    n: 2,
    upserted: [true, false],
    rows: [['Alpha 2', 'keep', null], ['Beta', 'drop me', { mood: 3 }], ['Delta', 'upserted', null], ['Eta', null, null]],
  },
  'add() and remove() on the tags': [['n1', ['e2e', 'x']], ['n2', []], ['n3', ['e2e']], ['n4', ['e2e']], ['n5', []], ['n6', ['e2e']]],
  'sortBy(), reverse() and count()': {
    byTitle: ['Gamma', 'Epsilon', 'Delta', 'Bravo', 'Beta', 'Alpha'],
    notes: 2,
    endingInA: 4,
    last: 'Epsilon',
  },
  'liveQuery()': [
    ['Epsilon', 'Bravo', 'Delta', 'Gamma', 'Beta', 'Alpha'],
    ['Epsilon', 'Bravo', 'Delta', 'Gamma', 'Beta', 'Alpha live'],
    ['Bravo', 'Delta', 'Gamma', 'Beta', 'Alpha live'],
  ],
  'put() of a changed date': '2025-05-05T00:00:00.000Z',
}

describe('Dexie over the sealing layer in Chromium', () => {
  let app: AppPage
  let plain: Awaited<ReturnType<Probe['dexieOperations']>>
  let sealed: Awaited<ReturnType<Probe['dexieOperations']>>

  beforeAll(async () => {
    app = await h.open('/')
    await withProbe(app)
    plain = await call(app.page, 'dexieOperations', false)
    sealed = await call(app.page, 'dexieOperations', true)
  })

  afterAll(async () => {
    await app?.close()
  })

  it('runs every operation on both databases, and the sealed one keeps every row sealed', () => {
    expect(Object.keys(plain.answers)).toEqual(Object.keys(EXPECTED))
    expect(Object.keys(sealed.answers)).toEqual(Object.keys(EXPECTED))
    expect(plain.storedSealed.length).toBeGreaterThan(0)
    expect(plain.storedSealed.every((s) => !s)).toBe(true)
    expect(sealed.storedSealed).toEqual(plain.storedSealed.map(() => true))
  })

  it.each(Object.keys(EXPECTED))('%s gives the same answer sealed as unsealed', (op) => {
    expect(plain.answers[op]).toEqual(EXPECTED[op])
    expect(sealed.answers[op]).toEqual(EXPECTED[op])
  })

  it('stores picture bytes given as an ArrayBuffer and refuses a Blob, text or no bytes', async () => {
    const out = await call(app.page, 'cacheBytes')
    expect(out.arrayBuffer).toEqual({ error: null, stored: ['[object Uint8Array]', 1, 2, 3, 250] })
    for (const kind of ['blob', 'text', 'missing']) {
      expect(out[kind].error).toMatch(/imageCache data must be a Uint8Array or an ArrayBuffer/)
      expect(out[kind].stored).toBeNull()
    }
  })
})

describe('the local store beside an older tab and on a full disk', () => {
  it('keeps what a tab that does not seal writes over sealed rows while a sealing tab writes them too', async () => {
    const app = await h.open('/')
    await withProbe(app)
    const older = await app.context.newPage()
    await older.goto('/')
    await call(app.page, 'seedOlderWriter')
    const rounds = 30
    await Promise.all([call(app.page, 'sealedWriterRounds', rounds), call(older, 'olderWriterRounds', rounds)])

    const marks = Array.from({ length: rounds }, (_, i) => ` s${i}`).join('')
    expect(await call(app.page, 'afterOlderWriter')).toEqual({
      seenTitle: `old ${rounds - 1}`,
      title: `old ${rounds - 1}`,
      body: `keep${marks}`,
      picture: [rounds - 1, rounds - 1, rounds - 1],
      storedPlain: [],
      storedSealed: true,
      pictureDataStored: false,
    })
    await app.close()
  })

  it('refuses writes past the quota, reports them, and keeps the rows as they were', async () => {
    const app = await h.open('/')
    await withProbe(app)
    const cdp = await app.context.newCDPSession(app.page)
    const origin = new URL(h.url).origin
    await cdp.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: 4 << 20 })
    try {
      const out = await call(app.page, 'writesPastQuota', 8 << 20)
      expect(out.transaction).toMatch(/QuotaExceededError/)
      expect(out.pictureWrite).toMatch(/QuotaExceededError/)
      expect(out.held).toEqual({ titles: ['Alpha', 'Beta'], body: 'drop me', picture: [1, 2, 3] })
      expect(out.small).toBe('written')
      expect(out.starred).toBe(1)
    } finally {
      await cdp.send('Storage.overrideQuotaForOrigin', { origin })
      await app.close()
    }
  })
})
