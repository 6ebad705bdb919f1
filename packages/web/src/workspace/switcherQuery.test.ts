import { describe, expect, it, vi } from 'vitest'
import { segmentsOf } from '@/lib/segments'
import { type AppendCandidate, type SwitcherItem, type SwitcherRow, type SwitcherSources, appendItemsOf, appendSplit, keepAsText, LIMITS, snippetOf, switcherGroups, switcherMode, withSyntax } from './switcherQuery'
import { quickAddParse } from './quickAddParse'

// Tuesday 6 October 2026, 10:00.
const parseOn = (text: string, type?: 'event' | 'note' | 'task' | 'journal') => quickAddParse(text, { today: '2026-10-06', now: '10:00', type })

const item = (id: string, title: string, updatedAt = '2026-01-01T00:00:00Z') => ({ id, title, updatedAt })
const command = (id: string, label: string) => ({ id, label, shortcut: '' })

const sources = (over: Partial<SwitcherSources> = {}): SwitcherSources => ({
  items: [],
  recent: [],
  tags: [],
  commands: [],
  ...over,
})

const name = (r: SwitcherRow): string => {
  switch (r.kind) {
    case 'tag':
      return `#${r.tag}`
    case 'createTag':
      return `new #${r.tag}`
    case 'append':
      return `${r.id}${r.blocked ? ` (${r.blocked})` : ''}: ${r.items.join('|')}`
    case 'appendNew':
      return `new list ${r.title}: ${r.items.join('|')}`
    case 'appendNone':
      return 'none'
    case 'create':
      return `${r.type}${r.lead ? '*' : ''}: ${r.title}`
    case 'example':
      return `example ${r.n}`
    case 'syntax':
      return `syntax ${r.id}`
    default:
      return r.id
  }
}

const rowsOf = (input: string, s: SwitcherSources) => switcherGroups(input, s).groups.map((g) => [g.id, g.rows.map(name)])

describe('switcherMode', () => {
  it.each([
    ['>zen', true, 'command', 'zen'],
    ['#work', true, 'tag', 'work'],
    ['#work', false, 'jump', '#work'],
    ['  milk  ', true, 'jump', 'milk'],
    ['+milk', true, 'create', 'milk'],
    ['add milk', true, 'create', 'milk'],
    ['Add  milk', true, 'create', 'milk'],
    ['address', true, 'jump', 'address'],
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

describe('the append syntax', () => {
  it.each([
    ['milk, eggs >> Groceries', { items: ['milk', 'eggs'], target: 'Groceries' }],
    ['a >> b >> c', { items: ['a >> b'], target: 'c' }],
    ['"x >> y"', null],
    ['“buy a, b” >> List', { items: ['buy a, b'], target: 'List' }],
    ['milk、 eggs， tea،  bread >>', { items: ['milk', 'eggs', 'tea', 'bread'], target: '' }],
    [' , >> List', null],
    ['«a >> b» >> c', { items: ['a >> b'], target: 'c' }],
  ] as const)('%s', (text, want) => {
    expect(appendSplit(text)).toEqual(want)
  })

  it('splits what to add at commas outside quotes and collapses white space', () => {
    expect(appendItemsOf('  oat   milk ,"a, b",,')).toEqual(['oat milk', 'a, b'])
  })
})

describe('add and create rows', () => {
  const list = (id: string, title: string, over: Partial<AppendCandidate> = {}): AppendCandidate => ({ id, title, kind: 'task', blocked: null, ...over })
  const quick = (over: Partial<SwitcherSources> = {}) => sources({ parse: parseOn, ...over })

  it('"milk, eggs >> Groceries" without such a list offers a new task list with 2 tasks', () => {
    const s = quick({ appendTargets: [list('l1', 'Chores')] })
    expect(rowsOf('milk, eggs >> Groceries', s)).toEqual([['addTo', ['new list Groceries: milk|eggs']]])
  })

  it('adds to the exact list first; a blocked exact one still leads with a new list', () => {
    const s = quick({ appendTargets: [list('g2', 'Groceries weekly'), list('g1', 'Groceries'), list('n1', 'Grocery ideas', { kind: 'note' })] })
    expect(rowsOf('milk >> groceries', s)).toEqual([['addTo', ['g1: milk', 'g2: milk']]])
    const blocked = quick({ appendTargets: [list('g1', 'Groceries', { blocked: 'readOnly' })] })
    expect(rowsOf('milk >> groceries', blocked)).toEqual([['addTo', ['new list groceries: milk', 'g1 (readOnly): milk']]])
  })

  it('without a target offers today\'s journal entry, then the open task lists, or says there is none', () => {
    const s = quick({
      appendTargets: [list('t1', 'Chores'), list('t2', 'Locked', { blocked: 'pin' }), list('j1', 'Today', { kind: 'journal', today: true }), list('n1', 'Note', { kind: 'note' })],
      recent: ['t1'],
    })
    expect(rowsOf('call mum >>', s)).toEqual([['addTo', ['j1: call mum', 't1: call mum']]])
    expect(rowsOf('call mum >>', quick({ appendTargets: [] }))).toEqual([['addTo', ['none']]])
  })

  it('">>" inside quotes is no split, and an item titled with the whole input is no split either', () => {
    const s = quick({ items: [item('x', 'a >> b')] })
    expect(rowsOf('"milk >> eggs"', s).map(([id]) => id)).toEqual(['create'])
    expect(rowsOf('a >> b', s)).toEqual([['items', ['x']]])
  })

  it('create mode leads with the note, then the other types; jump mode offers them last', () => {
    const s = quick({ items: [item('a', 'Plan the trip')] })
    expect(rowsOf('+Plan', s)).toEqual([
      ['create', ['note*: Plan', 'event: Plan', 'task: Plan', 'journal: Plan']],
      ['items', ['a']],
    ])
    expect(rowsOf('plan', s).map(([id]) => id)).toEqual(['items', 'create'])
    // Without quick add there is neither a create mode nor create rows.
    expect(rowsOf('+plan', sources({ items: [item('a', 'Plan the trip')] }))).toEqual([['items', ['a']]])
  })

  it('a sentence with a day leads with the event; each row is read again as its type', () => {
    const rows = switcherGroups('+Dentist fri 3pm 1h before', quick()).groups.find((g) => g.id === 'create')!.rows
    expect(rows.map(name)).toEqual(['event*: Dentist', 'note: Dentist', 'task: Dentist', 'journal: Dentist'])
    const lead = rows[0].kind === 'create' ? rows[0].parse : null
    expect(lead).toMatchObject({ day: '2026-10-09', time: '15:00', alerts: [{ before: 60 }] })
    expect(lead?.parts.map((p) => p.text)).toEqual(['fri', '3pm', '1h before'])
    // Only events repeat: as a note the repeat words stay in the title.
    const repeat = switcherGroups('+Review every friday', quick()).groups.find((g) => g.id === 'create')!.rows.map(name)
    expect(repeat).toEqual(['event*: Review', 'note: Review every friday', 'task: Review every friday', 'journal: Review every friday'])
  })

  it.each([
    ['+task Packing list thu 6pm', 'task*: Packing list'],
    ['+Groceries #home', 'note*: Groceries'],
    ['+Plan the trip', 'note*: Plan the trip'],
  ])('%s leads with %s', (input, lead) => {
    expect(switcherGroups(input, quick()).groups.find((g) => g.id === 'create')!.rows.map(name)[0]).toBe(lead)
  })

  it('a day given by the opener makes the event lead', () => {
    expect(switcherGroups('+Plan', quick({ defaultDay: true })).groups.find((g) => g.id === 'create')!.rows.map(name)[0]).toBe('event*: Plan')
  })

  it('an empty create input shows the examples with their reading and the syntax rows', () => {
    const s = quick({ examples: ['Dentist fri 3pm 1h before', 'Exam in 3 days #school'], syntax: [{ id: 'day', insert: 'fri' }, { id: 'place', insert: '#' }] })
    const groups = switcherGroups('+', s).groups
    expect(groups.map((g) => g.id)).toEqual(['examples', 'syntax'])
    const first = groups[0].rows[0]
    expect(first.kind === 'example' && first.parse?.day).toBe('2026-10-09')
    expect(switcherGroups('+milk', s).groups.map((g) => g.id)).not.toContain('examples')
  })

  it.each([
    ['+Dentist fri 3pm', 'fri', '+Dentist "fri" 3pm'],
    ['+"fri" fri', 'fri', '+"fri" "fri"'],
    ['+Dentist', 'fri', '+Dentist'],
  ])('keeping %s as text quotes %s', (input, piece, out) => {
    expect(keepAsText(input, piece)).toBe(out)
    if (out !== input) expect(quickAddParse(out.slice(1), { today: '2026-10-06' }).title).toContain('fri')
  })

  it.each([
    ['+Dentist', 'fri', '+Dentist fri '],
    ['+Dentist ', '#', '+Dentist #'],
    ['+', '@', '+@'],
  ])('a syntax row appends to %j', (input, insert, out) => expect(withSyntax(input, insert)).toBe(out))

  it('after "#" a tag nobody carries gives only its create row', () => {
    const s = sources({ tags: [{ tag: 'work', count: 2 }], cleanTag: (t) => t.trim().replace(/\s+/g, '-') })
    expect(rowsOf('#garden plans', s)).toEqual([['tags', ['new #garden-plans']]])
    expect(rowsOf('#Work', s)).toEqual([['tags', ['#work']]])
  })
})

describe('snippets of "In the text" rows', () => {
  const long = `${'a'.repeat(50)} needle ${'b'.repeat(50)}`
  it.each([
    ['the first line that holds a word', 'Intro\nBuy milk today\nmilk again', 'milk', ['Buy ', 'milk', ' today']],
    ['marks inside the word do not hide it', 'Some **mi**lk here', 'milk', ['Some ', 'milk', ' here']],
    ['a table row shows its cells, its delimiter row never', '| Item | Qty |\n|---|---|\n| Oat milk | 2 |', 'milk', ['Oat ', 'milk', ' · 2']],
    ['a spoiler shows as dots', 'Secret ||plot|| and the twist', 'twist', ['Secret ••• and the ', 'twist', '']],
    ['words of one character are passed over', 'x marks\nthe cake', 'x cake', ['the ', 'cake', '']],
    ['a later word when the first is in no line', 'Tea and biscuits', 'coffee biscuits', ['Tea and ', 'biscuits', '']],
    ['40 characters of context a side, "..." where cut', long, 'needle', [`...${'a'.repeat(39)} `, 'needle', ` ${'b'.repeat(39)}...`]],
    ['context counted in clusters', `${'👍🏽'.repeat(45)} key`, 'key', [`...${'👍🏽'.repeat(39)} `, 'key', '']],
    ['an accented word found without its accents', 'Le café du coin', 'cafe', ['Le ', 'café', ' du coin']],
  ] as const)('%s', (_, body, text, [before, hit, after]) => {
    expect(snippetOf(body, text)).toEqual({ before, hit, after })
  })

  // A line of pasted data: the platform segmenter costs the square of the text it is handed.
  it.each([
    ['Latin words', 'lorem ipsum '.repeat(5000), 'needle', 'lorem ipsum '.repeat(5000)],
    ['Hebrew with points', '\u05e9\u05c1\u05b8\u05dc '.repeat(12000), '\u05d7\u05d9\u05e4\u05d5\u05e9', '\u05e9\u05c1\u05b8\u05dc '.repeat(12000)],
    ['stacked combining marks', 'z\u0335\u0321\u0322 '.repeat(15000), 'zalgo', 'z\u0335\u0321\u0322 '.repeat(15000)],
  ])('a hit deep in a line of %s is cut around, the line segmented in windows', (_, head, text, tail) => {
    const clusters = (t: string) => Array.from(segmentsOf(new Intl.Segmenter(undefined, { granularity: 'grapheme' }), t), (s) => s.segment)
    const want = {
      before: `...${clusters(head).slice(-LIMITS.snippetContext).join('')}`,
      hit: text,
      after: `${clusters(tail).slice(0, LIMITS.snippetContext).join('')}...`,
    }
    const seen: number[] = []
    const segment = Intl.Segmenter.prototype.segment
    const spy = vi.spyOn(Intl.Segmenter.prototype, 'segment').mockImplementation(function (this: Intl.Segmenter, s: string) {
      seen.push(s.length)
      return segment.call(this, s)
    })
    let got: ReturnType<typeof snippetOf>
    try {
      got = snippetOf(`intro\n${head}${text}${tail}`, text)
    } finally {
      spy.mockRestore()
    }
    expect(got).toEqual(want)
    expect(seen.length).toBeGreaterThan(0)
    expect(Math.max(...seen)).toBeLessThanOrEqual(1000)
  })

  it('is none when no line holds a word of the text', () => {
    expect(snippetOf('Only [a link](https://milk.example)', 'milk')).toBeNull()
    expect(snippetOf('Nothing here', 'milk')).toBeNull()
  })
})

describe('"In the text" and best-match rows', () => {
  const body = (id: string, title: string, text: string | null, type = 'note'): SwitcherItem => ({ ...item(id, title), type, body: text })
  const answer = (text: string, ids: string[]) => ({ inText: { text, ids } })

  it('shows body hits after the items, skipping listed, locked, missing and lineless ones, at most 5', () => {
    const items = [
      body('t', 'Milk run', 'milk'),
      body('locked', 'Locked', null),
      body('noline', 'Linked', '[x](https://milk.example)'),
      body('login', 'Dairy login', '{}', 'login'),
      ...['a', 'b', 'c', 'd', 'e'].map((id) => body(id, `Note ${id}`, `Buy milk ${id}`)),
    ]
    const s = sources({ items, ...answer('milk', ['t', 'locked', 'gone', 'noline', 'login', 'a', 'b', 'c', 'd', 'e']) })
    expect(rowsOf('milk', s)).toEqual([
      ['items', ['t']],
      ['inText', ['login', 'a', 'b', 'c', 'd']],
    ])
    const rows = switcherGroups('milk', s).groups[1].rows
    // Other kinds show their type and date instead of a line.
    expect(rows[0]).toMatchObject({ kind: 'inText', id: 'login', snippet: null, type: 'login' })
    expect(rows[1]).toMatchObject({ snippet: { before: 'Buy ', hit: 'milk', after: ' a' } })
  })

  it('looks at no more than 60 index ids', () => {
    const items = Array.from({ length: 61 }, (_, i) => body(`n${i}`, `N${i}`, i === 60 ? 'milk' : 'nothing'))
    expect(rowsOf('milk', sources({ items, ...answer('milk', items.map((x) => x.id)) }))).toEqual([])
    const hit = [items[60], ...items.slice(0, 60)]
    expect(rowsOf('milk', sources({ items, ...answer('milk', hit.map((x) => x.id)) }))).toEqual([['inText', ['n60']]])
  })

  it('gives no rows for two characters, nor for an answer to another text', () => {
    const items = [body('a', 'Alpha', 'mi mi milk')]
    expect(rowsOf('mi', sources({ items, ...answer('mi', ['a']) }))).toEqual([])
    expect(rowsOf('milk', sources({ items, ...answer('mil', ['a']) }))).toEqual([])
    expect(rowsOf('milk', sources({ items, ...answer('milk', ['a']) }))).toEqual([['inText', ['a']]])
    expect(rowsOf('>milk', sources({ items, ...answer('milk', ['a']) }))).toEqual([])
  })

  it('puts commands that start with the text first, unless an item title does too', () => {
    const commands = [command('c1', 'Toggle zen mode'), command('c2', 'Zen'), command('c3', 'Zenith view'), command('c4', 'Zeno'), command('c5', 'Frozen')]
    // "zen" starts four labels: the exact one first, three at most; the commands group keeps the rest.
    expect(rowsOf('zen', sources({ commands }))).toEqual([
      ['best', ['c2', 'c3', 'c4']],
      ['commands', ['c1', 'c5']],
    ])
    // An item title that starts with it keeps all but the exact label out of the best match.
    const withItem = sources({ commands, items: [item('n', 'Zen garden')] })
    expect(rowsOf('zen', withItem)).toEqual([
      ['best', ['c2']],
      ['items', ['n']],
      ['commands', ['c3', 'c4', 'c1']],
    ])
    // Below three characters there is no best match.
    expect(rowsOf('ze', sources({ commands }))[0][0]).toBe('commands')
  })
})

describe('theme rows', () => {
  const theme = (choice: string, mode: 'light' | 'dark', label: string, inUse = false) =>
    ({ choice, mode, label, inUse, swatch: ['#FFFFFF', '#1E40AF', '#0A0A0A'] as const })
  const THEMES = [
    theme('default', 'light', 'Default'), theme('warm-cream', 'light', 'Cream'), theme('slate', 'light', 'Slate', true),
    theme('sage', 'light', 'Sage'), theme('custom:abcdefabcdef', 'light', 'Sandstone'),
    theme('default', 'dark', 'Default', true), theme('soft-dark', 'dark', 'Soft'), theme('navy-depths', 'dark', 'Navy'),
    theme('oled', 'dark', 'OLED'), theme('custom:midnightink0', 'dark', 'Midnight'),
  ]
  const src = sources({ themes: THEMES, themeWords: ['Themes', 'theme'], items: [item('n1', 'Sage advice')] })
  const groupsOf = (input: string) => switcherGroups(input, src).groups
  const themeIds = (input: string) => groupsOf(input).find((g) => g.id === 'themes')?.rows.map((r) => (r.kind === 'theme' ? `${r.theme.mode}:${r.theme.choice}` : '')) ?? []

  it.each([
    ['the word asks: every row, after the best match, in use first', 'theme', 10, 0],
    ['the start of the word of 4 characters asks', 'them', 10, 0],
    ['the plural asks', 'themes', 10, 0],
    ['a space limits the asked rows to six', 'themes ', 6, 0],
  ])('%s', (_, input, count, at) => {
    const groups = groupsOf(input)
    const index = groups.findIndex((g) => g.id === 'themes')
    expect(index).toBe(at)
    expect(groups[index].rows).toHaveLength(count)
    expect(themeIds(input).slice(0, 2)).toEqual(['light:slate', 'dark:default'])
  })

  it('the word and a name: the matching rows only', () => {
    expect(themeIds('theme san')).toEqual(['light:custom:abcdefabcdef'])
  })

  it('a name matches near the end, at most six; short texts and three letters of the word do not ask', () => {
    const ids = groupsOf('sage').map((g) => g.id)
    expect(ids.indexOf('themes')).toBeGreaterThan(ids.indexOf('items'))
    expect(ids.at(-1)).toBe('themes')
    expect(themeIds('sage')).toEqual(['light:sage'])
    expect(themeIds('sa')).toEqual([])
    // "the" is too short to ask for themes; it matches no theme name either.
    expect(themeIds('the')).toEqual([])
  })

  it('offers no theme rows in command or tag mode, nor without themes', () => {
    expect(themeIds('>theme')).toEqual([])
    expect(themeIds('#theme')).toEqual([])
    expect(switcherGroups('theme', sources()).groups.some((g) => g.id === 'themes')).toBe(false)
  })
})
