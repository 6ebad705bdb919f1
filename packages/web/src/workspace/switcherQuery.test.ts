import { describe, expect, it } from 'vitest'
import { type SwitcherSources, switcherGroups, switcherMode } from './switcherQuery'

const item = (id: string, title: string, updatedAt = '2026-01-01T00:00:00Z') => ({ id, title, updatedAt })
const command = (id: string, label: string) => ({ id, label, shortcut: '' })

const sources = (over: Partial<SwitcherSources> = {}): SwitcherSources => ({
  items: [],
  recent: [],
  tags: [],
  commands: [],
  ...over,
})

const rowsOf = (input: string, s: SwitcherSources) =>
  switcherGroups(input, s).groups.map((g) => [g.id, g.rows.map((r) => (r.kind === 'item' ? r.id : r.kind === 'tag' ? `#${r.tag}` : r.id))])

describe('switcherMode', () => {
  it.each([
    ['>zen', true, 'command', 'zen'],
    ['#work', true, 'tag', 'work'],
    ['#work', false, 'jump', '#work'],
    ['  milk  ', true, 'jump', 'milk'],
    ['+milk', true, 'jump', 'milk'], // no quick add yet: its prefix is jumped over
  ] as const)('%j', (input, tags, mode, text) => {
    expect(switcherMode(input, { tags })).toEqual({ mode, text })
  })
})

describe('switcher rows', () => {
  it('ranks a title prefix above a match inside a word, and an exact title above a longer one', () => {
    const s = sources({ items: [item('inside', 'Scabbard'), item('longer', 'Cab rides'), item('prefix', 'Cab'), item('word', 'Taxi cab')] })
    expect(rowsOf('cab', s)).toEqual([['items', ['prefix', 'longer', 'word', 'inside']]])
  })

  it('without text shows the recent items first, then the newest, at most 30', () => {
    const items = Array.from({ length: 40 }, (_, i) => item(`n${i}`, `Note ${i}`, `2026-01-${String(i % 28 + 1).padStart(2, '0')}T00:00:00Z`))
    const groups = switcherGroups('', sources({ items, recent: ['n3', 'n1'] })).groups
    expect(groups.map((g) => g.id)).toEqual(['recent'])
    const ids = groups[0].rows.map((r) => (r.kind === 'item' ? r.id : ''))
    expect(ids).toHaveLength(30)
    expect(ids.slice(0, 4)).toEqual(['n3', 'n1', 'n27', 'n26'])
  })

  it('shows at most 3 commands for two letters, and every match after ">"', () => {
    const commands = ['Abacus', 'Abbey', 'Able', 'About', 'Cab'].map((l, i) => command(`cmd:${i}`, l))
    const s = sources({ commands })
    expect(rowsOf('ab', s)).toEqual([['commands', ['cmd:0', 'cmd:1', 'cmd:2']]])
    expect(rowsOf('>ab', s)).toEqual([['commands', ['cmd:0', 'cmd:1', 'cmd:2', 'cmd:3', 'cmd:4']]])
    expect(rowsOf('>', s)).toEqual([['commands', ['cmd:0', 'cmd:1', 'cmd:2', 'cmd:3', 'cmd:4']]])
    expect(rowsOf('', s)).toEqual([])
  })

  it('shows tags by level: 3 among the items, 30 after "#", none for an unknown tag', () => {
    const tags = ['work', 'homework', 'workshop', 'work-trip', 'network'].map((tag, i) => ({ tag, count: i + 1 }))
    const s = sources({ tags, items: [item('a', 'Work plan')] })
    expect(rowsOf('work', s)).toEqual([
      ['items', ['a']],
      ['tags', ['#work', '#workshop', '#work-trip']],
    ])
    expect(rowsOf('#work', s)).toEqual([['tags', ['#work', '#workshop', '#work-trip', '#homework', '#network']]])
    expect(rowsOf('#', s)[0][1]).toHaveLength(5)
    expect(rowsOf('#nosuchtag', s)).toEqual([])
  })

  it('finds accented, Katakana and Arabic titles and leaves tags out when they are not offered', () => {
    const s = sources({ tags: undefined, items: [item('cafe', 'Café'), item('kana', 'ひらがな'), item('ar', 'قرأت الكتاب')] })
    expect(rowsOf('cafe', s)).toEqual([['items', ['cafe']]])
    expect(rowsOf('ヒラ', s)).toEqual([['items', ['kana']]])
    expect(rowsOf('كتاب', s)).toEqual([['items', ['ar']]])
    expect(rowsOf('#cafe', s)).toEqual([])
  })
})
