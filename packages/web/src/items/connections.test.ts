// The connections index: which notes link where, what is counted instead of listed, what names
// no note, what names several; and the memory of scanned bodies, so that a rebuild scans only
// the items whose body changed.
import { describe, expect, it, vi } from 'vitest'
import { type ConnectionItem, connectionsOf, createConnectionsIndexer, hasConnections } from './connections'
import { linkKey, outgoingLinks } from '@/store/noteLinks'

// The real link keys, counted: the index's work on a target is the keys it makes.
vi.mock('@/store/noteLinks', async (original) => {
  const real = await original<typeof import('@/store/noteLinks')>()
  return { ...real, linkKey: vi.fn(real.linkKey) }
})

const note = (id: string, title: string, body = '', extra: Partial<ConnectionItem> = {}): ConnectionItem => ({
  id, title, body, source: true, protected: false, ...extra,
})

const plain = (items: ConnectionItem[]) => {
  const index = createConnectionsIndexer()(items)
  return {
    incoming: Object.fromEntries(index.incoming),
    protectedIncoming: Object.fromEntries(index.protectedIncoming),
    outgoing: Object.fromEntries(index.outgoing),
  }
}

describe('connections index', () => {
  it.each([
    {
      name: 'a link makes an outgoing and an incoming entry, each target once',
      items: [note('a', 'A', '[[B]] and [[b]] and [[B#Part]]'), note('b', 'B')],
      want: { incoming: { b: ['a'] }, protectedIncoming: {}, outgoing: { a: { ids: ['b'], missing: [] } } },
    },
    {
      name: 'two notes titled "Trip" count neither, and the link is not missing either',
      items: [note('a', 'A', 'See [[Trip]]'), note('t1', 'Trip'), note('t2', 'trip')],
      want: { incoming: {}, protectedIncoming: {}, outgoing: {} },
    },
    {
      name: 'a missing target is kept once per key in its first spelling, a heading part aside',
      items: [note('a', 'A', '[[Paris]] [[paris#Day 1]] [[ PARIS ]] [[Rome|the city]]')],
      want: { incoming: {}, protectedIncoming: {}, outgoing: { a: { ids: [], missing: ['Paris', 'Rome'] } } },
    },
    {
      name: 'a link to itself and one to its own heading count nothing',
      items: [note('a', 'A', '[[A]] [[#Intro]]')],
      want: { incoming: {}, protectedIncoming: {}, outgoing: {} },
    },
    {
      name: 'a PIN-protected source is counted for its target, not listed',
      items: [note('p', 'Secret', '[[B]]', { protected: true }), note('q', 'Other secret', '[[B]]', { protected: true }), note('a', 'A', '[[B]]'), note('b', 'B')],
      want: { incoming: { b: ['a'] }, protectedIncoming: { b: 2 }, outgoing: { p: { ids: ['b'], missing: [] }, q: { ids: ['b'], missing: [] }, a: { ids: ['b'], missing: [] } } },
    },
    {
      name: 'only Markdown-kind items are sources, any item is a target',
      items: [note('c', 'Ann', '[[A]]', { source: false }), note('a', 'A', '[[Ann]]')],
      want: { incoming: { c: ['a'] }, protectedIncoming: {}, outgoing: { a: { ids: ['c'], missing: [] } } },
    },
    {
      name: 'an exact title wins over an equal link key; a title holding "#" is a note, not a heading',
      items: [note('a', 'A', '[[Trip]] [[Trip#Day 1]]'), note('t', 'Trip'), note('k', '[Trip]'), note('d', 'Trip#Day 1')],
      want: { incoming: { t: ['a'], d: ['a'] }, protectedIncoming: {}, outgoing: { a: { ids: ['t', 'd'], missing: [] } } },
    },
    {
      name: 'embeds and links in code are no links',
      items: [note('a', 'A', '![[B]] `[[B]]`\n\n```\n[[B]]\n```'), note('b', 'B')],
      want: { incoming: {}, protectedIncoming: {}, outgoing: {} },
    },
  ])('$name', ({ items, want }) => {
    expect(plain(items)).toEqual(want)
  })

  it('connectionsOf and hasConnections: incoming, hidden, outgoing or missing each make a note connected', () => {
    const index = createConnectionsIndexer()([
      note('a', 'A', '[[B]] [[Nowhere]]'), note('b', 'B'), note('p', 'P', '[[C]]', { protected: true }), note('c', 'C'), note('m', 'M', '[[Gone]]'), note('z', 'Z'),
    ])
    expect(connectionsOf(index, 'b')).toEqual({ incoming: ['a'], hidden: 0, outgoing: { ids: [], missing: [] } })
    expect(connectionsOf(index, 'c')).toEqual({ incoming: [], hidden: 1, outgoing: { ids: [], missing: [] } })
    expect(['a', 'b', 'c', 'm', 'z'].map((id) => hasConnections(connectionsOf(index, id)))).toEqual([true, true, true, true, false])
  })

  it('rescans only the items whose body changed; titles are resolved again on every build', () => {
    const scan = vi.fn(outgoingLinks)
    const build = createConnectionsIndexer(scan)
    const items = [note('a', 'A', 'to [[Old]]'), note('b', 'B', 'to [[A]]'), note('c', 'C', 'no links'), note('d', 'D', 'to [[A]]')]
    build(items)
    // Bodies without "[[" are never scanned.
    expect(scan.mock.calls.map(([body]) => body)).toEqual(['to [[Old]]', 'to [[A]]', 'to [[A]]'])

    scan.mockClear()
    // C takes the title the link of A names, and D's body changes: only D is scanned.
    const next = [items[0], items[1], { ...items[2], title: 'Old' }, { ...items[3], body: 'now to [[B]]' }]
    const index = build(next)
    expect(scan.mock.calls).toEqual([['now to [[B]]']])
    expect(index.outgoing.get('a')).toEqual({ ids: ['c'], missing: [] })
    expect(index.incoming.get('b')).toEqual(['d'])
    expect(index.incoming.get('a')).toEqual(['b'])

    // An item that left the list is forgotten: when it comes back it is scanned again.
    scan.mockClear()
    build(next.slice(0, 3))
    expect(scan).not.toHaveBeenCalled()
    build(next)
    expect(scan.mock.calls).toEqual([['now to [[B]]']])
  })

  it('a target full of "#" costs a few keys, not one per "#", and still splits where a note is named', () => {
    const hashes = '#'.repeat(999)
    const items = [
      note('a', 'A', `[[x${hashes}]] [[Trip#Day 1#Evening]] [[Trip ##C# notes#Intro]]`),
      note('t', 'Trip'),
      note('c', 'Trip ##C# notes'),
    ]
    const build = createConnectionsIndexer()
    vi.mocked(linkKey).mockClear()
    const index = build(items)
    expect(index.outgoing.get('a')).toEqual({ ids: ['t', 'c'], missing: ['x'] })
    expect(vi.mocked(linkKey).mock.calls.length).toBeLessThan(40)
  })
})
