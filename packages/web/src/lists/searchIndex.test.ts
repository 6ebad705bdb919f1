// @vitest-environment jsdom
// The search index with real MiniSearch in page shards: the list search's rules,
// the keeper's full and incremental paths, and the same answers over three shards.
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import type { NoteRecord } from '@/store/notesRepo'
import { searchableItems } from '@/workspace/workspaceStore'
import { IndexKeeper, SearchIndex, dateIds, mergeByScore, prepareDayIndex, prepareTitleFolds, searchDoc, searchList, searchableText, titleHits } from './searchIndex'
import MiniSearch from 'minisearch'
import { type KeyedAnswer, type SearchDoc, SearchShard, highlightVariants, isPhraseQuery, newMiniSearch, plainCopy } from './searchShard'
import { foldForMatch, matchText } from '@/lib/textMatch'
import { plainText } from '@/lib/plainText'
import { serveShard } from './searchShardHost'
import type { ShardReply, ShardRequest } from './searchShardProtocol'

beforeAll(async () => {
  await bootLanguage
})

let seq = 0
function item(title: string, body = '', over: Partial<NoteRecord> = {}): NoteRecord {
  seq++
  return {
    id: `item-${String(seq).padStart(4, '0')}`, title, body, tags: [], createdAt: '2026-03-02T10:00:00.000Z', updatedAt: '2026-03-02T10:00:00.000Z',
    dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...over,
  }
}

function fixture() {
  return [
    item('Garden plan', 'Tomatoes and basil by the fence'),
    item('Shopping', 'basil, bread, and milk'),
    item('Basil pesto', 'A recipe with pine nuts'),
    item('Travel', 'Pack the passport', { tags: ['basil'] }),
    item('Reading', 'the quick brown fox jumps'),
    item('Other reading', 'jumps brown quick the fox'),
    item('Workbench', 'Sharpen the chisels'),
    item('Monday', 'a journal line', { type: 'journal', trackers: { journalDate: '2026-10-05' } }),
    item('Tuesday', 'another line', { type: 'journal', trackers: { journalDate: '2026-10-06' } }),
    item('November', 'later', { type: 'journal', trackers: { journalDate: '2026-11-01' } }),
    item('Secret diary', 'hidden treasure map', { pinProtected: 1 }),
    item('Arabic', 'قرأت الكتاب أمس'),
  ]
}

const locked = (n: NoteRecord) => n.pinProtected === 1

async function search(keeper: IndexKeeper, items: NoteRecord[], q: string): Promise<string[]> {
  const answer = await keeper.index.query(q)
  if (!answer) throw new Error('superseded')
  return searchList(items, answer, dateIds(q, items, locked)).map((n) => n.title)
}

function built(shards?: number) {
  const items = fixture()
  const keeper = new IndexKeeper({ shards, workers: false })
  keeper.buildNow(searchableItems(items, locked))
  return { items, keeper }
}

describe('list search', () => {
  const cases: [string, string, (titles: string[]) => void][] = [
    ['a word prefix finds title, body and tag words', 'basi', (t) => expect(new Set(t)).toEqual(new Set(['Garden plan', 'Shopping', 'Basil pesto', 'Travel']))],
    ['a typo finds nothing', 'bsail', (t) => expect(t).toEqual([])],
    ['a phrase keeps the items with the words in that order', 'quick brown', (t) => expect(t).toEqual(['Reading'])],
    ['a title hit outranks the body, a tag hit too', 'basil', (t) => {
      expect(t[0]).toBe('Basil pesto')
      expect(t[1]).toBe('Travel')
    }],
    ['an inside-word hit comes after the ranked ones', 'arpen', (t) => expect(t).toEqual(['Workbench'])],
    ['inside words after the ranked hits, in list order', 'ead', (t) => expect(t).toEqual(['Shopping', 'Reading', 'Other reading'])],
    ['a year and month find that month\u2019s journal entries', '2026-10', (t) => expect(t).toEqual(['Monday', 'Tuesday'])],
    ['a protected item is found by its title', 'secret', (t) => expect(t).toEqual(['Secret diary'])],
    ['but not by words of its body', 'treasure', (t) => expect(t).toEqual([])],
    ['an Arabic word is found without its article', 'كتاب', (t) => expect(t).toEqual(['Arabic'])],
  ]
  it.each(cases)('%s', async (_name, q, check) => {
    const { items, keeper } = built()
    check(await search(keeper, items, q))
  })

  it('ranks only items holding every word (AND) before the phrase filter', async () => {
    const { items, keeper } = built()
    const ranked = (await keeper.index.query('quick fox'))!.ranked.map((id) => items.find((n) => n.id === id)!.title)
    expect(new Set(ranked)).toEqual(new Set(['Reading', 'Other reading']))
    expect((await keeper.index.query('quick zebra'))!.ranked).toEqual([])
    // A short second word is a prefix too, and still combined with AND (short words alone are found unranked).
    const short = async (q: string) => {
      const a = (await keeper.index.query(q))!
      return new Set([...a.ranked, ...a.substring].map((id) => items.find((n) => n.id === id)!.title))
    }
    expect(await short('quick f')).toEqual(new Set(['Reading', 'Other reading']))
    expect(await short('basil br')).toEqual(new Set(['Shopping']))
    expect(await short('basil zq')).toEqual(new Set())
    expect(await short('ju qu')).toEqual(new Set(['Reading', 'Other reading']))
    expect(await search(keeper, items, 'quick fox')).toEqual([])
  })

  it('finds short words alone without the library, the same items as its AND of prefixes', () => {
    const docs = searchableItems([...fixture(), item('Glyphs', '\u{10330}bc \u00fcnder x-bar 9b')], locked).map(searchDoc)
    const shard = new SearchShard()
    shard.build(docs)
    const library = newMiniSearch()
    library.addAll(docs)
    const queries = ['b', 'ba', 'Br', 'th', 'ju qu', 'qu fo', 'zq', 'a b', 'é', 'u', 'un', 'bc', 'x b', 'bc x', 'ün x']
    const expected = queries.map((q) => new Set([...library.search(q).map((r) => r.id as string), ...shard.substringIds(q)]))
    expect(expected.filter((e) => e.size > 0).length).toBeGreaterThan(5)
    const search = vi.spyOn(MiniSearch.prototype, 'search')
    try {
      queries.forEach((q, i) => {
        const answer = shard.answer(q)
        expect(answer.ranked, q).toEqual([])
        expect(new Set(answer.substring), q).toEqual(expected[i])
      })
      expect(search).not.toHaveBeenCalled()
      // Beside a longer word a short one still narrows the ranked hits.
      expect(new Set(shard.answer('brown qu').ranked)).toEqual(new Set(shard.answer('brown quick').ranked))
      expect(shard.answer('brown qu').ranked.length).toBe(2)
    } finally {
      search.mockRestore()
    }
  })

  it('finds a short word where the library starts one: after a character of a script without spaces, after an Arabic article', () => {
    const docs = searchableItems([
      item('Mixed', 'Reactのhooksとstate 東京tower'),
      item('Arabic', 'الكتاب الجديد هنا'),
      item('Plain', 'hooks state tower'),
      item('Inside', 'shook estate'),
    ], locked).map(searchDoc)
    const shard = new SearchShard()
    shard.build(docs)
    const library = newMiniSearch()
    library.addAll(docs)
    const title = (id: string) => docs.find((d) => d.id === id)!.title
    const found = (q: string) => {
      const a = shard.answer(q)
      return new Set([...a.ranked, ...a.substring].map(title))
    }
    const cases: [string, string[]][] = [
      ['ho st', ['Mixed', 'Plain']],
      ['st to', ['Mixed', 'Plain']],
      ['hooks st', ['Mixed', 'Plain']],
      ['كت جد', ['Arabic']],
      ['هنا كت', ['Arabic']],
      ['oo ta', []],
    ]
    for (const [q, titles] of cases) {
      expect(found(q), q).toEqual(new Set(titles))
      // The same items as the library's AND of prefixes.
      expect(new Set(library.search(q).map((r) => title(r.id as string))), q).toEqual(new Set(titles))
    }
  })

  it.each([
    ['in the title', 'Quick brown fox', '', [], true],
    ['in a line as written', 'T', 'a\nthe Quick  Brown fox', [], true],
    ['in a line only as plain text', 'T', 'the **quick** [brown](https://x.example) fox', [], true],
    ['split over two lines', 'T', 'quick\nbrown fox', [], false],
    ['only in a tag', 'T', 'other words', ['quick-brown'], false],
    ['in a tag and in a line', 'T', 'quick-brown here', ['quick-brown'], true],
  ])('the phrase filter finds the phrase %s: %s', (_name, title, body, tags, holds) => {
    const shard = new SearchShard()
    const n = item(title, body, { tags })
    shard.build([searchDoc(n)])
    const q = tags.length ? 'quick-brown' : 'quick brown'
    expect(isPhraseQuery(q)).toBe(true)
    const answer = shard.answer(q)
    expect([...answer.ranked, ...answer.substring]).toContain(n.id)
    expect(answer.phrase).toEqual(holds ? [n.id] : [])
  })

  it('gives the same ids over three shards, title and tag hits still first', async () => {
    const one = built()
    const three = built(3)
    expect(three.keeper.index.shardCount()).toBe(3)
    for (const q of ['basi', 'basil', 'quick fox', 'quick brown', 'ead', '2026-10', 'secret', 'treasure', 'bsail']) {
      const a = await search(one.keeper, one.items, q)
      const b = await search(three.keeper, three.items, q)
      expect(new Set(b), q).toEqual(new Set(a))
    }
    const basil = await search(three.keeper, three.items, 'basil')
    expect(basil.slice(0, 2)).toEqual(['Basil pesto', 'Travel'])
  })

  it('sends the substring hits beyond the ranked ones only', async () => {
    const { items, keeper } = built(3)
    const title = (id: string) => items.find((n) => n.id === id)!.title
    const basil = (await keeper.index.query('basil'))!
    expect(basil.ranked.length).toBe(4)
    expect(basil.substring).toHaveLength(0)
    const ead = (await keeper.index.query('read'))!
    expect(ead.ranked.map(title).sort()).toEqual(['Other reading', 'Reading'])
    expect([...ead.substring].map(title)).toEqual(['Shopping'])
  })

  it('merges the shards\u2019 ranked hits by score', () => {
    const shard = (pairs: [string, number][]) => ({ ranked: pairs.map((p) => p[0]), scores: pairs.map((p) => p[1]) })
    expect(mergeByScore([shard([['a', 9], ['b', 4], ['c', 1]]), shard([]), shard([['d', 7], ['e', 4.5]]), shard([['f', 10]])])).toEqual(['f', 'a', 'd', 'e', 'b', 'c'])
    expect(mergeByScore([])).toEqual([])
    // Equal scores: the earlier shard's hit first, each shard's own order kept.
    expect(mergeByScore([shard([]), shard([['a', 5], ['b', 5]]), shard([['d', 6], ['c', 5], ['e', 5]])])).toEqual(['d', 'a', 'b', 'c', 'e'])
  })

  it('answers null to a query overtaken by a newer one of the same asker, and answers each asker', async () => {
    const { keeper } = built()
    const first = keeper.index.query('basil', 'list')
    const switcher = keeper.index.query('basil', 'switcher')
    const second = keeper.index.query('fox', 'list')
    expect(await first).toBeNull()
    expect((await second)?.ranked.length).toBe(2)
    expect((await switcher)?.ranked.length).toBeGreaterThan(0)
  })
})

describe('a worker that fails', () => {
  it('leaves no build or query waiting, and its items are searched in the page', async () => {
    // A worker whose script cannot load: it reports an error instead of any answer.
    class BrokenWorker {
      onmessage: ((e: MessageEvent) => void) | null = null
      onerror: ((e: Event) => void) | null = null
      postMessage() {
        queueMicrotask(() => this.onerror?.(new Event('error', { cancelable: true })))
      }
      terminate() {}
    }
    vi.stubGlobal('Worker', BrokenWorker)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      const items = fixture()
      const index = new SearchIndex({ shards: 3, workers: true })
      expect(await index.build(searchableItems(items, locked).map(searchDoc))).toBe(true)
      expect(index.inWorkers()).toBe(false)
      const answer = await index.query('basil')
      expect(answer).not.toBeNull()
      expect(searchList(items, answer!, new Set()).map((n) => n.title)).toContain('Basil pesto')
      expect(error).toHaveBeenCalled()
    } finally {
      vi.unstubAllGlobals()
      error.mockRestore()
    }
  })
})

/**
 * A worker stand-in that runs the real shard host, one task per message each
 * way; it can die as a worker does: with an error event, or without a word.
 */
class StandInWorker {
  static all: StandInWorker[] = []
  onmessage: ((e: MessageEvent) => void) | null = null
  onerror: ((e: Event) => void) | null = null
  onmessageerror: ((e: Event) => void) | null = null
  private dead = false
  private readonly handle = serveShard((m) => {
    const copy = structuredClone(m)
    setTimeout(() => !this.dead && this.onmessage?.(new MessageEvent('message', { data: copy })), 0)
  })
  constructor() {
    StandInWorker.all.push(this)
  }
  postMessage(m: ShardRequest) {
    const copy = structuredClone(m)
    setTimeout(() => !this.dead && this.handle(copy), 0)
  }
  terminate() {
    this.dead = true
  }
  /** An uncaught error in the worker: the page sees an error event. */
  crash() {
    this.onerror?.(new Event('error', { cancelable: true }))
  }
  /** The thread is gone without an event (closed or killed). */
  vanish() {
    this.dead = true
  }
}

describe('a worker that stops after its build', () => {
  const queries = ['basil', 'quick brown', 'arpen', '2026-10', 'secret', 'treasure']
  async function titles(keeper: IndexKeeper, items: NoteRecord[]) {
    const out: [string, string[]][] = []
    for (const q of queries) out.push([q, await search(keeper, items, q)])
    return out
  }

  it.each([
    ['with an error event', (w: StandInWorker) => w.crash()],
    ['without a word (its question stalls)', (w: StandInWorker) => w.vanish()],
  ])('%s: its items are searched in the page and every query answers as before', async (_name, kill) => {
    StandInWorker.all = []
    vi.stubGlobal('Worker', StandInWorker)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      const items = fixture()
      const keeper = new IndexKeeper({ shards: 3, workers: true, stallMs: 1_000 })
      await keeper.sync(searchableItems(items, locked))
      expect(keeper.index.inWorkers()).toBe(true)
      expect(StandInWorker.all).toHaveLength(3)
      expect((await keeper.index.query('basil'))?.fromWorkers).toBe(true)
      const expected = await titles(keeper, items)
      expect(expected.map(([, t]) => t.length)).toEqual([4, 1, 1, 2, 1, 0])
      const revision = keeper.getRevision()

      kill(StandInWorker.all[1])
      // The first query after the death waits for the page copy instead of answering "superseded".
      expect(await titles(keeper, items)).toEqual(expected)
      expect(keeper.getRevision()).toBeGreaterThan(revision)
      expect(keeper.index.shardCount()).toBe(3)
      expect(error).toHaveBeenCalledTimes(1)
      // The other shards stay in their workers.
      expect(keeper.index.inWorkers()).toBe(true)
    } finally {
      vi.unstubAllGlobals()
      error.mockRestore()
    }
  })

  it('keeps the edits made while the page copy is built, and the highlight words', async () => {
    StandInWorker.all = []
    vi.stubGlobal('Worker', StandInWorker)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      let items = Array.from({ length: 30 }, (_, i) => item(`Note ${i}`, `body ${i}`))
      const keeper = new IndexKeeper({ shards: 3, workers: true })
      await keeper.sync(items)
      for (const w of StandInWorker.all) w.crash()
      // Edits to every shard while the three are rebuilt in the page.
      items = items.map((n, i) => (i < 3 ? { ...n, body: `${n.body} Zebra` } : n)).slice(0, 29)
      await keeper.sync(items)
      const answer = await keeper.index.query('zebra')
      expect(answer?.fromWorkers).toBe(false)
      expect(new Set(answer!.ranked)).toEqual(new Set(items.slice(0, 3).map((n) => n.id)))
      expect((await keeper.index.query('body'))!.ranked).toHaveLength(29)
      expect(await keeper.index.matchWords('zeb', items[0].id)).toEqual(['Zebra'])
    } finally {
      vi.unstubAllGlobals()
      error.mockRestore()
    }
  })
})

describe('keeping the index current', () => {
  it('takes a full build for a big change and the incremental path for three edits', async () => {
    const keeper = new IndexKeeper({ workers: false })
    const build = vi.spyOn(SearchIndex.prototype, 'build')
    const update = vi.spyOn(SearchIndex.prototype, 'update')
    let items = Array.from({ length: 40 }, (_, i) => item(`Note ${i}`, `body ${i}`))
    await keeper.sync(items)
    expect(build).toHaveBeenCalledTimes(1)
    expect(update).not.toHaveBeenCalled()
    const revision = keeper.getRevision()

    items = items.map((n, i) => (i < 3 ? { ...n, body: `${n.body} zebra` } : n))
    await keeper.sync(items)
    expect(build).toHaveBeenCalledTimes(1)
    expect(update).toHaveBeenCalledTimes(1)
    expect(keeper.getRevision()).toBeGreaterThan(revision)
    expect((await keeper.index.query('zebra'))!.ranked).toHaveLength(3)

    // An unchanged copy of an item is no change.
    items = items.map((n) => ({ ...n }))
    await keeper.sync(items)
    expect(update).toHaveBeenCalledTimes(1)

    // Importing many at once rebuilds.
    items = [...items, ...Array.from({ length: 30 }, (_, i) => item(`Imported ${i}`, 'imported'))]
    await keeper.sync(items)
    expect(build).toHaveBeenCalledTimes(2)
    expect((await keeper.index.query('imported'))!.ranked).toHaveLength(30)

    // Removed ids leave the index.
    await keeper.sync(items.slice(1))
    expect((await keeper.index.query('zebra'))!.ranked).toHaveLength(2)
    build.mockRestore()
    update.mockRestore()
  })

  it.each([1, 3])('an item removed and added again (%i shards) has the hits of an index that never lost it, each once', async (shards) => {
    const items = Array.from({ length: 30 }, (_, i) => item(`Note ${i} ${i % 2 ? 'basil' : 'garden'}`, `body ${i} ${i % 3 ? 'fence' : 'basil garden'}`))
    const keeper = new IndexKeeper({ shards, workers: false })
    await keeper.sync(items)
    const back = { ...items[7], body: `${items[7].body} quince` }
    // Gone (deleted, then out of the list), back with an edit, and back again as it was.
    await keeper.sync(items.map((n, i) => (i === 7 ? { ...n, deleted: 1 } : n)))
    await keeper.sync(items.filter((_, i) => i !== 7))
    expect((await keeper.index.query('Note 7'))!.ranked).not.toContain(items[7].id)
    const withBack = items.map((n, i) => (i === 7 ? back : n))
    await keeper.sync(withBack)
    await keeper.sync(items.filter((_, i) => i !== 7))
    await keeper.sync(withBack)
    const fresh = new IndexKeeper({ shards, workers: false })
    fresh.buildNow(withBack)
    for (const q of ['basil', 'garden basil', 'quince', 'note 7', 'bas', 'ence', 'Note 7 basil', 'e 7 b']) {
      const [got, want] = [await keeper.index.query(q), await fresh.index.query(q)]
      // The same hits (their order among near ties follows the library's own history of adds and discards).
      expect({ q, ranked: [...got!.ranked].sort(), substring: [...got!.substring].sort() }).toEqual({ q, ranked: [...want!.ranked].sort(), substring: [...want!.substring].sort() })
      expect(new Set([...got!.ranked, ...got!.substring]).size, q).toBe(got!.ranked.length + got!.substring.length)
    }
    expect((await keeper.index.query('quince'))!.ranked).toEqual([back.id])
  })

  it('applies a small change during a build to the old index and catches up afterwards', async () => {
    const keeper = new IndexKeeper({ workers: false })
    const items = [item('Alpha', 'one')]
    keeper.buildNow(items)
    const many = [...items, ...Array.from({ length: 10 }, (_, i) => item(`Beta ${i}`, 'two'))]
    const building = keeper.sync(many)
    const edited = many.map((n) => (n.title === 'Alpha' ? { ...n, body: 'one gamma' } : n))
    void keeper.sync(edited)
    await building
    await vi.waitFor(async () => expect((await keeper.index.query('gamma'))!.ranked).toHaveLength(1))
    expect((await keeper.index.query('beta'))!.ranked).toHaveLength(10)
  })
})

describe('the secrets of vault items', () => {
  // Every secret is a distinct word (and no word's prefix), so a hit can only come from it.
  const login = item('Bank login', JSON.stringify({ url: 'https://bank.example', username: 'annlee', password: 'Pw7secretword', totp: 'JBSWY3DPEHPK3PXP', notes: 'branch office' }), {
    type: 'login',
    trackers: { login: { extraUrls: ['https://app.bank.example'], fields: [{ id: '1', label: 'Memorable', value: 'hiddenvalue99', type: 'hidden' }, { id: '2', label: 'Member', value: 'membernumber42', type: 'text' }] } },
  })
  const card = item('Travel card', JSON.stringify({ cardholderName: 'Ann Lee', cardNumber: '4111111111111111', expMonth: '09', expYear: '2031', cvv: '737', billingZip: 'EC1A', notes: 'blue wallet' }), { type: 'card' })
  const key = item('Server key', JSON.stringify({ label: 'buildbox', privateKey: '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----', publicKey: 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 ann@buildbox', passphrase: 'keyphrasesecret', notes: 'rack four' }), { type: 'ssh-key' })
  // Bodies that are not the form's object: one cut short by a failed write, one a list.
  const cut = item('Cut login', '{"username":"cutuser","password":"cutpassword55","url":"https://cut.exam', { type: 'login' })
  const listed = item('Odd card', '["oddcardnumber5500","909"]', { type: 'card' })
  const items = [login, card, key, cut, listed]
  const secrets = ['Pw7secretword', 'JBSWY3DPEHPK3PXP', 'hiddenvalue99', '4111111111111111', '4111 1111', '737', 'b3BlbnNzaC1rZXktdjEAAAAA', 'OPENSSH PRIVATE', 'keyphrasesecret', 'cutpassword55', 'oddcardnumber5500', 'secretword', 'PEHPK3']

  it.each([1, 3])('none is found, by word, prefix, inside a word or phrase (%i shards)', async (shards) => {
    const keeper = new IndexKeeper({ shards, workers: false })
    keeper.buildNow(items)
    for (const q of secrets) expect(await search(keeper, items, q), q).toEqual([])
    // The same after an incremental update.
    const again = items.map((n) => ({ ...n, updatedAt: '2026-03-03T10:00:00.000Z' }))
    await keeper.sync(again)
    for (const q of secrets) expect(await search(keeper, again, q), q).toEqual([])
  })

  it.each<[string, string]>([
    ['annlee', 'Bank login'], ['bank.example', 'Bank login'], ['branch', 'Bank login'], ['membernumber42', 'Bank login'], ['Memorable', 'Bank login'],
    ['Ann Lee', 'Travel card'], ['wallet', 'Travel card'],
    ['buildbox', 'Server key'], ['AAAAC3NzaC1lZDI1NTE5', 'Server key'], ['rack', 'Server key'],
    ['Cut login', 'Cut login'],
  ])('the other fields still are: %s', async (q, title) => {
    const keeper = new IndexKeeper({ workers: false })
    keeper.buildNow(items)
    expect(await search(keeper, items, q)).toContain(title)
  })
})

describe('documents and helpers', () => {
  it.each([
    ['Café Crème', 'cafe'],
    ['Ｆｕｌｌ width', 'full'],
    ['Straße  und   Weg', 'strasse und weg'],
    ['Łódź', 'lodz'],
    ['Item 120', 'item 12'],
    ['Item 120', ' 12 '],
    ['Item 120', 'november'],
    ['', 'a'],
    ['Anything', '   '],
  ])('finds a title the way a match of its text does: %j for %j', (title, query) => {
    const items = [item(title), item('Other')]
    const hits = titleHits(query, items)
    expect(hits.includes(items[0])).toBe(!!matchText(title, query))
    // Folded ahead of the query, the answer is the same.
    prepareTitleFolds(items)()
    expect(titleHits(query, items)).toEqual(hits)
  })

  it('finds a title by its latest text, whether folded before or edited in place', () => {
    const first = item('Old name')
    expect(titleHits('old', [first])).toEqual([first])
    const renamed = { ...first, title: 'New name' }
    expect(titleHits('old', [renamed])).toEqual([])
    expect(titleHits('new', [renamed])).toEqual([renamed])
    first.title = 'Changed'
    expect(titleHits('old', [first])).toEqual([])
    expect(titleHits('chang', [first])).toEqual([first])
  })

  it.each([
    ['login', JSON.stringify({ url: 'https://a.example', username: 'ann', password: 'pw', notes: 'n' }), 'https://a.example ann n'],
    ['card', JSON.stringify({ cardholderName: 'Ann Lee', cardNumber: '4111', notes: 'blue' }), 'Ann Lee blue'],
    ['ssh-key', JSON.stringify({ label: 'srv', publicKey: 'ssh-ed25519 AAA', privateKey: 'x', notes: '' }), 'srv ssh-ed25519 AAA '],
    ['login', 'not json at all', ''],
    ['card', '["4111"]', ''],
    ['note', '# Head\ntext', '# Head\ntext'],
    ['mystery', 'anything', ''],
  ])('the searchable text of a %s', (type, body, text) => {
    expect(searchableText({ type, body })).toBe(text)
  })

  it('indexes login extras but not hidden field values, and nothing of a locked-away login', () => {
    const login = item('Bank', JSON.stringify({ url: 'u', username: 'me', notes: '' }), {
      type: 'login',
      trackers: { login: { extraUrls: ['https://two'], fields: [{ id: '1', label: 'PIN', value: '1234', type: 'hidden' }, { id: '2', label: 'Member', value: 'A7', type: 'text' }] } },
    })
    expect(searchDoc(login).body).toBe('u me  https://two PIN Member A7')
    const [away] = searchableItems([{ ...login, pinProtected: 1 }], () => true)
    expect(searchDoc(away)).toEqual({ id: login.id, title: 'Bank', body: '', tagsText: '' })
  })

  it('gives match words as written and highlight variants', () => {
    const shard = new SearchShard()
    const n = item('Plan', 'Basil grows.\nMore BASILICA and basil')
    shard.build([searchDoc(n)])
    expect(shard.matchWords('basil', n.id).sort()).toEqual(['BASILICA', 'Basil'])
    expect(shard.matchWords('rows', n.id)).toEqual(['grows'])
    expect(highlightVariants('basil', ['BASILICA', 'Basil'])).toEqual(['basil', 'BASILICA'])
    expect(highlightVariants('two words', ['x'])).toEqual(['two words'])
    expect(isPhraseQuery(' one ')).toBe(false)
    expect(isPhraseQuery('one two')).toBe(true)
  })

  it('a pasted query that repeats its words costs what its distinct words cost', () => {
    const shard = new SearchShard()
    const words = ['note', 'notes', 'noted', 'notebook', 'notion', 'no', 'on', 'plan', 'planet', 'plant']
    shard.build(Array.from({ length: 1_000 }, (_, i) => ({ id: `n${i}`, title: `Item ${i}`, body: words.map((w, j) => `${w}${(i + j) % 7}`).join(' '), tagsText: '' })))
    const once = shard.answer('no not pla')
    expect(once.ranked.length).toBeGreaterThan(0)
    const repeated = shard.answer('no not pla '.repeat(2_000))
    expect(repeated.ranked).toEqual(once.ranked)
    expect(shard.answer('No NOT no not '.repeat(2_000)).ranked).toEqual(shard.answer('no not').ranked)
  })

  it('finds a contact by this year\u2019s birthday, 29 February on the 28th', () => {
    const c = item('Ann', JSON.stringify({ first: 'Ann', dates: [{ label: 'birthday', value: '2000-02-29' }] }), { type: 'contact', createdAt: '2020-01-01T10:00:00.000Z' })
    expect([...dateIds('2027-02-28', [c], () => false, new Date(2027, 5, 1))]).toEqual([c.id])
    expect([...dateIds('2028-02-29', [c], () => false, new Date(2028, 5, 1))]).toEqual([c.id])
    expect([...dateIds('202', [c])]).toEqual([])
  })
})

describe('the substring pass through the table of words', () => {
  // Few short syllables, so that queries land inside words, across spaces and on line ends often.
  const syllables = ['ba', 'na', 'an', 'Ré', 'sé', 'x-', 'é', '9', 'ab', '東京']
  function docs(count: number, random: () => number, prefix = 'd'): SearchDoc[] {
    const word = () => Array.from({ length: 1 + Math.floor(random() * 3) }, () => syllables[Math.floor(random() * syllables.length)]).join('')
    const words = (n: number, gap: () => string) => Array.from({ length: n }, word).join('').replace(/(..)/g, (m) => (random() < 0.4 ? m + gap() : m))
    return Array.from({ length: count }, (_, i) => ({
      id: `${prefix}${i}`, title: words(2, () => ' '), body: [words(4, () => (random() < 0.2 ? '  ' : ' ')), words(3, () => '\t')].join(random() < 0.5 ? '\n' : '\r\n'),
      tagsText: random() < 0.5 ? `${word()} ${word()}` : '',
    }))
  }
  const seeded = (seed: number) => () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296)

  /** Every id whose copy holds the folded query: what a scan of each copy finds. */
  const scan = (held: readonly SearchDoc[], q: string) => {
    const f = foldForMatch(q).trim()
    return new Set(f ? held.filter((d) => plainCopy(d).includes(f)).map((d) => d.id) : [])
  }

  function queriesOf(held: readonly SearchDoc[], random: () => number): string[] {
    const out = ['ba', 'BA NA', 'é', 'e', 're', 'ré sé', 'x- ', ' an ', 'b\na', '9 ab', '東', '京ab', 'zz', 'an\tba', '']
    for (let i = 0; i < 120; i++) {
      const copy = plainCopy(held[Math.floor(random() * held.length)])
      const at = Math.floor(random() * copy.length)
      out.push(copy.slice(at, at + 1 + Math.floor(random() * 8)))
    }
    return out
  }

  it('finds what a scan of every copy finds, for words, pieces across spaces and lines, through edits', () => {
    const random = seeded(11)
    let held = docs(300, random)
    const shard = new SearchShard()
    shard.build(held)
    const check = () => {
      const queries = queriesOf(held, random)
      for (const q of queries) expect(new Set(shard.substringIds(q)), JSON.stringify(q)).toEqual(scan(held, q))
      // The pass must not be vacuous: most queries find something, some find nothing.
      const found = queries.filter((q) => scan(held, q).size > 0).length
      expect(found).toBeGreaterThan(queries.length / 2)
      expect(found).toBeLessThan(queries.length)
    }
    check()
    // Removed, rewritten and new items: the words of the old copies leave, freed places are taken again.
    const rewritten = docs(40, random, 'r').map((d, i) => ({ ...d, id: held[i].id }))
    const added = docs(30, random, 'new')
    const removed = held.slice(40, 80).map((d) => d.id)
    shard.apply(removed, [...rewritten, ...added])
    held = [...rewritten, ...held.slice(80), ...added]
    expect(shard.size()).toBe(held.length)
    check()
    // An asynchronous build gives the same.
    const again = new SearchShard()
    return again.buildAsync(held).then(() => {
      for (const q of queriesOf(held, random)) expect(new Set(again.substringIds(q)), q).toEqual(scan(held, q))
    })
  })

  it('answers ranked and substring hits apart, each once, as the page\u2019s numbers handed over without copying', () => {
    const posted: [ShardReply, Transferable[] | undefined][] = []
    const handle = serveShard((m, transfer) => posted.push([m, transfer]))
    const held = docs(60, seeded(5))
    handle({ t: 'begin', gen: 1 })
    handle({ t: 'docs', gen: 1, docs: held.map((d, i) => ({ ...d, key: 1000 + i })) })
    handle({ t: 'commit', gen: 1 })
    return vi.waitFor(() => expect(posted.some(([m]) => m.t === 'built')).toBe(true)).then(async () => {
      const shard = new SearchShard()
      shard.build(held)
      for (const q of ['ban', 'an', 'ré sé', 'zz']) {
        posted.length = 0
        handle({ t: 'query', seq: 1, q, lane: 'list' })
        await vi.waitFor(() => expect(posted).toHaveLength(1))
        const [m, transfer] = posted[0]
        const answer = (m as { answer: KeyedAnswer }).answer
        expect(answer.ranked).toBeInstanceOf(Int32Array)
        expect(answer.substring).toBeInstanceOf(Int32Array)
        expect(transfer).toEqual([answer.ranked, answer.scores, answer.substring, answer.phrase].flatMap((a) => (a ? [a.buffer] : [])))
        const id = (key: number) => held[key - 1000].id
        const plain = shard.answer(q)
        expect(Array.from(answer.ranked, id), q).toEqual(plain.ranked)
        expect(Array.from(answer.scores)).toEqual(plain.scores)
        expect(Array.from(answer.substring, id), q).toEqual(plain.substring)
        expect(answer.phrase && Array.from(answer.phrase, id)).toEqual(plain.phrase)
        const both = [...plain.ranked, ...plain.substring]
        expect(new Set(both).size, q).toBe(both.length)
        for (const hit of scan(held, q)) expect(both, q).toContain(hit)
      }
    })
  })

  it('finds the phrase in the hits holding it as written or only as plain text, none holding the words apart', () => {
    const random = seeded(23)
    const marked = ['**ba** na', '[ré](https://x.example) sé', '_an_ ba', '`ba` na x-']
    const held = docs(200, random).map((d, i) => (i % 3 ? d : { ...d, body: `${d.body}\n${marked[i % marked.length]}` }))
    const shard = new SearchShard()
    shard.build(held)
    // The title or a line holds the folded phrase, as written or as its plain text.
    const holds = (d: SearchDoc, q: string) =>
      [d.title, ...d.body.split(/\r?\n/)].some((line) => foldForMatch(line).includes(q) || foldForMatch(plainText(line)).includes(q))
    let some = 0
    for (const q of ['ba na', 'ré sé', 'an ba', 'na x-', 'ba an', 'x- ba', 'sé ba', 'na ba na']) {
      const a = shard.answer(q)
      const expected = [...a.ranked, ...a.substring].filter((id) => holds(held.find((d) => d.id === id)!, foldForMatch(q)))
      expect(new Set(a.phrase), q).toEqual(new Set(expected))
      some += expected.length && expected.length < a.ranked.length + a.substring.length ? 1 : 0
    }
    // The cases are not vacuous: the phrase keeps some hits and drops others.
    expect(some).toBeGreaterThan(3)
  })

  // The list searches while the switcher asks the same workers: neither answer is lost to the other.
  it('answers the list and the switcher asking worker shards at once, and only the newest of each', async () => {
    StandInWorker.all = []
    vi.stubGlobal('Worker', StandInWorker)
    try {
      const items = [item('Quokka', 'marsupial'), item('Wombat', 'burrow'), ...Array.from({ length: 30 }, (_, i) => item(`Note ${i}`, `body ${i}`))]
      const keeper = new IndexKeeper({ shards: 3, workers: true })
      await keeper.sync(items)
      expect(keeper.index.inWorkers()).toBe(true)
      const older = keeper.index.query('quok', 'list')
      const list = keeper.index.query('quokka', 'list')
      const switcher = keeper.index.query('wombat', 'switcher')
      expect(await older).toBeNull()
      expect((await list)?.ranked).toEqual([items[0].id])
      expect((await switcher)?.ranked).toEqual([items[1].id])
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('keeps the ids of items added and removed after the build over worker shards', async () => {
    StandInWorker.all = []
    vi.stubGlobal('Worker', StandInWorker)
    try {
      let items = Array.from({ length: 30 }, (_, i) => item(`Note ${i}`, `body ${i}`))
      const keeper = new IndexKeeper({ shards: 3, workers: true })
      await keeper.sync(items)
      expect(keeper.index.inWorkers()).toBe(true)
      const fresh = item('Fresh', 'quokka')
      items = [...items.slice(1), fresh]
      await keeper.sync(items)
      const answer = (await keeper.index.query('quokk'))!
      expect(answer.ranked).toEqual([fresh.id])
      expect((await keeper.index.query('okka'))!.substring).toEqual([fresh.id])
      const body = (await keeper.index.query('body'))!
      expect(new Set(body.ranked)).toEqual(new Set(items.slice(0, 29).map((n) => n.id)))
    } finally {
      vi.unstubAllGlobals()
    }
  })
})

describe('date and list hits', () => {
  it('reads a contact\u2019s lock on every query, and an edited item\u2019s new day from the new list', () => {
    const c = item('Ann', JSON.stringify({ first: 'Ann', dates: [{ label: 'birthday', value: '1990-07-14' }] }), { type: 'contact', pinProtected: 1, createdAt: '2020-01-01T10:00:00.000Z' })
    const j = item('Entry', 'text', { type: 'journal', trackers: { journalDate: '2026-05-01' } })
    const list = [c, j]
    const now = new Date(2026, 2, 1)
    expect([...dateIds('2026-07-14', list, () => true, now)]).toEqual([])
    expect([...dateIds('2026-07-14', list, () => false, now)]).toEqual([c.id])
    expect([...dateIds('2026-05-01', list, () => false, now)]).toEqual([j.id])
    const moved = { ...j, trackers: { journalDate: '2026-06-02' } }
    const next = [c, moved]
    expect([...dateIds('2026-05-01', next, () => false, now)]).toEqual([])
    expect([...dateIds('2026-06-02', next, () => false, now)]).toEqual([j.id])
  })

  it('a day index built ahead in slices answers as one a query builds, while it is built and after', async () => {
    // Enough items for several slices.
    const list = Array.from({ length: 60_000 }, (_, i) => {
      const day = new Date(Date.UTC(2024, 0, 1) + (i % 900) * 86_400_000).toISOString()
      return i % 7 === 0 ? item(`j${i}`, 'text', { type: 'journal', createdAt: day, trackers: { journalDate: day.slice(0, 10) } }) : item(`n${i}`, '', { createdAt: day })
    })
    const queries = ['2024-03', '2025-12-31', '2026-06', '2031']
    const expected = queries.map((q) => [...dateIds(q, [...list])].sort())
    expect(expected[0].length).toBeGreaterThan(0)
    // A query while the slices still run builds its own: no half-built index answers it.
    const during = [...list]
    let duringDone = false
    prepareDayIndex(during, () => (duringDone = true))
    expect(duringDone).toBe(false)
    expect(queries.map((q) => [...dateIds(q, during)].sort())).toEqual(expected)
    const ahead = [...list]
    await new Promise<void>((resolve) => prepareDayIndex(ahead, resolve))
    expect(queries.map((q) => [...dateIds(q, ahead)].sort())).toEqual(expected)
    await vi.waitFor(() => expect(duringDone).toBe(true))
    expect(queries.map((q) => [...dateIds(q, during)].sort())).toEqual(expected)
  })

  it('lists each hit once: ranked first, then substring and date hits in list order, none outside the list', () => {
    const list = ['a', 'b', 'c', 'd', 'e', 'f'].map((t) => item(t))
    const [a, b, c, d, e, f] = list
    const answer = { ranked: [e.id, 'gone', b.id, e.id], substring: [f.id, b.id, d.id, 'gone', d.id], phrase: null, fromWorkers: false }
    expect(searchList(list, answer, new Set([a.id, d.id, e.id])).map((n) => n.title)).toEqual(['e', 'b', 'a', 'd', 'f'])
    expect(searchList(list, { ...answer, phrase: new Set([f.id, e.id, 'gone']) }, new Set([c.id])).map((n) => n.title)).toEqual(['e', 'c', 'f'])
  })

  it('places an answer in the index\u2019s numbers as its ids would be placed, in views, with dates and phrases, over shards and a rebuild', async () => {
    const words = ['basil', 'garden', 'fence', 'bread', 'quick', 'brown', 'fox', 'café', '東京', 'الكتاب']
    let n = 0
    const items = Array.from({ length: 90 }, (_, i) => {
      const w = (k: number) => words[(i * 7 + k * 3 + (n++ % 5)) % words.length]
      return item(`${w(1)} ${w(2)}`, `${w(3)} ${w(4)} ${w(5)}\n${w(6)} ${w(1)}`, {
        tags: i % 4 ? [] : [w(2)], type: i % 6 ? 'note' : 'journal', trackers: i % 6 ? undefined : { journalDate: `2026-10-${String(1 + (i % 28)).padStart(2, '0')}` },
      })
    })
    const keeper = new IndexKeeper({ shards: 3, workers: false })
    keeper.buildNow(searchableItems(items, locked))
    // An item the index has not seen yet is still listed by its date.
    const unseen = item('Unseen', 'nothing', { type: 'journal', trackers: { journalDate: '2026-10-03' } })
    const views = [items, [...items].reverse(), items.filter((_, i) => i % 3 !== 1), [unseen, ...items.slice(0, 40)]]
    const queries = ['basil', 'bas', 'garden fence', 'fox basil', 'brown fox', 'cafe', 'ar', 'sil', 'en f', '2026-10', '2026-10-03', '東京', 'nothing']
    const compare = async () => {
      for (const q of queries) {
        const answer = await keeper.index.query(q)
        expect(answer?.keys, q).toBeDefined()
        for (const view of views) {
          const dates = dateIds(q, view, locked)
          const byIds = { ranked: answer!.ranked, substring: answer!.substring, phrase: answer!.phrase, fromWorkers: false }
          const got = searchList(view, answer!, dates).map((x) => x.id)
          expect(got, q).toEqual(searchList(view, byIds, dates).map((x) => x.id))
          expect(new Set(got).size, q).toBe(got.length)
        }
      }
    }
    await compare()
    // A new numbering (the index thrown away and built again in another order) must not reuse places made for the old one.
    keeper.index.dispose()
    keeper.index.buildSync([...items].reverse().map(searchDoc))
    await compare()
    expect((await keeper.index.query('basil'))!.ranked.length).toBeGreaterThan(10)
  })
})
