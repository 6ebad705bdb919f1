// @vitest-environment jsdom
// Item kinds, blank items, drawing scenes, display titles and journal days.
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { SITE_ORIGIN } from '@/lib/demo'
import {
  EDITOR_KIND,
  EMPTY_BODIES,
  EMPTY_TASK_BODY,
  KANBAN_PREF_KEY,
  type ItemLike,
  currentWeekKey,
  currentWeekTitle,
  derivedTitle,
  drawingSceneText,
  drawingSceneWithData,
  emptyPreviewLabel,
  fileTypeLabel,
  hasDefaultTitle,
  isBlankItem,
  isEmptyKanban,
  isValidDay,
  itemTitle,
  journalDateText,
  journalTitle,
  moveJournalEntry,
  newKanbanBody,
  parseDrawingScene,
  reflectionEntry,
  serializeDrawingScene,
  trackersForType,
} from './notesViewUtils'

beforeAll(() => bootLanguage)
afterEach(() => localStorage.clear())

const T0 = '2026-10-20T09:00:00.000Z'
const T1 = '2026-10-20T09:05:00.000Z'
const item = (over: Partial<ItemLike>): ItemLike => ({ title: '', body: '', tags: [], createdAt: T0, updatedAt: T0, ...over })

describe('item kinds and empty bodies', () => {
  it('maps the eleven types to their editor', () => {
    expect(EDITOR_KIND).toEqual({
      note: 'markdown', task: 'markdown', journal: 'markdown', event: 'markdown', file: 'markdown',
      link: 'form', contact: 'form', login: 'form', card: 'form', 'ssh-key': 'form', drawing: 'form',
    })
  })

  it('writes the empty bodies exactly', () => {
    expect(EMPTY_BODIES.login).toBe('{"url":"","username":"","password":"","notes":""}')
    expect(EMPTY_BODIES.card).toBe('{"cardholderName":"","cardNumber":"","expMonth":"","expYear":"","cvv":"","billingZip":"","notes":""}')
    expect(EMPTY_BODIES['ssh-key']).toBe('{"label":"","privateKey":"","publicKey":"","passphrase":"","notes":""}')
    expect(EMPTY_BODIES.contact).toBe('{}')
    expect(EMPTY_TASK_BODY).toBe('- [ ] &nbsp;\n\n&nbsp;')
    expect(JSON.parse(EMPTY_BODIES.drawing)).toEqual({ type: 'excalidraw', version: 2, source: SITE_ORIGIN, elements: [], appState: {}, files: {} })
  })
})

describe('kanban bodies', () => {
  it('has three default columns', () => {
    expect(newKanbanBody()).toBe(
      '> [!kanban]+\n' +
        '> > [!column|purple]+ To do\n> > - [ ] &nbsp;\n>\n' +
        '> > [!column|blue]+ In progress\n> > - [ ] &nbsp;\n>\n' +
        '> > [!column|green]+ Done\n> > - [ ] &nbsp;\n\n&nbsp;',
    )
  })

  it('takes four columns and valid stored colours from the last preset', () => {
    localStorage.setItem(KANBAN_PREF_KEY, JSON.stringify({ count: 4, colors: ['red', '#fff', 'teal'] }))
    const body = newKanbanBody()
    expect(body).toBe(
      '> [!kanban]+\n' +
        '> > [!column|red]+ To do\n> > - [ ] &nbsp;\n>\n' +
        '> > [!column|blue]+ In progress\n> > - [ ] &nbsp;\n>\n' +
        '> > [!column|teal]+ Review\n> > - [ ] &nbsp;\n>\n' +
        '> > [!column|green]+ Done\n> > - [ ] &nbsp;\n\n&nbsp;',
    )
    expect(isEmptyKanban(body)).toBe(true)
  })

  it('counts a board empty only when every column holds only the empty task', () => {
    const body = newKanbanBody()
    expect(isEmptyKanban(body)).toBe(true)
    expect(isEmptyKanban(body.replace('> > - [ ] &nbsp;', '> > - [ ] Ship it'))).toBe(false)
    expect(isEmptyKanban(body.replace('\n\n&nbsp;', '\n\n&nbsp;\nmore'))).toBe(false)
    expect(isEmptyKanban(body.replace('>\n> > [!column|green]+ Done\n> > - [ ] &nbsp;', '>'))).toBe(false)
    expect(isEmptyKanban(EMPTY_TASK_BODY)).toBe(false)
  })
})

describe('isBlankItem', () => {
  const cases: [string, Partial<ItemLike>, boolean][] = [
    ['unknown type is never blank', { type: 'recipe' }, false],
    ['untouched note', {}, true],
    ['note with only nbsp', { body: '&nbsp;\n&nbsp;' }, true],
    ['note with a title', { title: 'Idea' }, false],
    ['note with a tag', { tags: ['x'] }, false],
    ['note with text', { body: 'hello' }, false],
    ['contact "{}" without title', { type: 'contact', body: '{}' }, true],
    ['contact with a name', { type: 'contact', body: '{"first":"Ada"}' }, false],
    ['login with its empty body', { type: 'login', body: EMPTY_BODIES.login }, true],
    ['login with a user name', { type: 'login', body: '{"url":"","username":"ada","password":"","notes":""}' }, false],
    ['event from the calendar with a day and alerts', { type: 'event', trackers: { journalDate: '2026-10-20', alerts: [10] } }, true],
    ['the same event with a time', { type: 'event', trackers: { journalDate: '2026-10-20', alerts: [10], time: '09:00' } }, false],
    ['an event with a day that was updated', { type: 'event', updatedAt: T1, trackers: { journalDate: '2026-10-20' } }, false],
    ['event with a title', { type: 'event', title: 'Lunch' }, false],
    ['new task list with its automatic title', { type: 'task', title: 'Tasks', body: EMPTY_TASK_BODY }, true],
    ['task list with one typed task', { type: 'task', title: 'Tasks', body: '- [ ] Buy milk\n\n&nbsp;' }, false],
    ['task list holding an empty kanban board', { type: 'task', title: 'Board', body: newKanbanBody() }, true],
    ['task list updated once', { type: 'task', body: EMPTY_TASK_BODY, updatedAt: T1 }, false],
    ['journal entry with its automatic title', { type: 'journal', title: 'Tuesday, October 20, 2026' }, true],
    ['journal entry with a mood', { type: 'journal', trackers: { mood: 3 } }, false],
    ['journal entry with a blank mood text', { type: 'journal', trackers: { notes: '  ' } }, true],
    ['journal entry with a tag', { type: 'journal', tags: ['x'] }, false],
    ['empty drawing', { type: 'drawing', body: EMPTY_BODIES.drawing }, true],
    ['drawing with a deleted element only', { type: 'drawing', body: '{"type":"excalidraw","elements":[{"id":"a","isDeleted":true}]}' }, true],
    ['drawing with a live element', { type: 'drawing', body: '{"type":"excalidraw","elements":[{"id":"a"}]}' }, false],
    ['unreadable drawing', { type: 'drawing', body: '{"type":"drawing"}' }, false],
    ['drawing with a title', { type: 'drawing', title: 'Plan', body: '' }, false],
  ]
  it.each(cases)('%s', (_name, over, want) => {
    expect(isBlankItem(item(over))).toBe(want)
  })
})

describe('drawing scenes', () => {
  const stored = {
    type: 'excalidraw',
    version: 'x',
    custom: { keep: true },
    elements: [
      { id: 'a', type: 'text', text: ' Hello ', originalText: 'Hello\nworld' },
      { id: 'b', type: 'image', fileId: 'f1' },
      { id: 'c', type: 'image', fileId: 'f2', isDeleted: true },
      { id: 'd', type: 'text', text: 'gone', isDeleted: true },
    ],
    appState: { gridSize: 20, viewBackgroundColor: '#fff' },
    files: {
      f1: { id: 'f1', mimeType: 'image/png', created: 1, src: 'ml:img/1' },
      f2: { id: 'f2', mimeType: 'image/png', created: 2, src: 'ml:img/2' },
      f3: { id: 'f3', mimeType: 'image/png' },
    },
  }

  it('reads a stored scene normalised', () => {
    const scene = parseDrawingScene(JSON.stringify(stored))!
    expect(scene.version).toBe(2)
    expect(scene.source).toBe(SITE_ORIGIN)
    expect(scene.custom).toEqual({ keep: true })
    expect(scene.elements.map((e) => e.id)).toEqual(['a', 'b'])
    expect(scene.appState).toEqual({ gridSize: 20 })
    expect(Object.keys(scene.files)).toEqual(['f1', 'f2'])
    expect(drawingSceneText(scene)).toBe('Hello\nworld')
  })

  it.each([
    ['blank body', '  ', 'empty'],
    ['not JSON', '{nope', null],
    ['an array', '[]', null],
    ['another type', '{"type":"drawing"}', null],
  ])('reads %s', (_name, body, want) => {
    const scene = parseDrawingScene(body)
    if (want === 'empty') expect(scene).toEqual(JSON.parse(EMPTY_BODIES.drawing))
    else expect(scene).toBeNull()
  })

  it('round-trips, keeping a stored source the editor does not know now', () => {
    const scene = parseDrawingScene(JSON.stringify(stored))!
    const editorFiles = {
      f1: { id: 'f1', mimeType: 'image/png', created: 1, dataURL: 'data:image/png;base64,AAAA' },
      f9: { id: 'f9', mimeType: 'image/png', created: 9, dataURL: 'data:x' },
    }
    const elements = [
      ...scene.elements,
      { id: 'e', type: 'image', fileId: 'f1' },
      { id: 'f', type: 'image', fileId: 'f9' },
      { id: 'g', type: 'line', isDeleted: true },
    ]
    const body = serializeDrawingScene(scene, elements, { gridSize: 10, gridModeEnabled: true, zoom: 2 }, editorFiles, () => null)
    expect(JSON.stringify(JSON.parse(body))).toBe(body)
    const again = JSON.parse(body)
    expect(again.elements.map((e: { id: string }) => e.id)).toEqual(['a', 'b', 'e', 'f'])
    expect(again.appState).toEqual({ gridSize: 10, gridModeEnabled: true })
    expect(again.custom).toEqual({ keep: true })
    // f1 keeps its stored source; f9 has none anywhere and goes; f2 belongs to a deleted element.
    expect(again.files).toEqual({ f1: { id: 'f1', mimeType: 'image/png', created: 1, src: 'ml:img/1' } })
    expect(parseDrawingScene(body)).toEqual(JSON.parse(body))
  })

  it.each(['__proto__', 'constructor', 'toString', 'src'])('keeps a picture whose file id is "%s" through parse, save and export', (fileId) => {
    const body = `{"type":"excalidraw","elements":[{"id":"p","type":"image","fileId":"${fileId}"},{"id":"q","type":"image","fileId":"other"}],` +
      `"files":{"${fileId}":{"id":"${fileId}","mimeType":"image/png","src":"ml:img/odd"}}}`
    const scene = parseDrawingScene(body)!
    expect(Object.keys(scene.files)).toEqual([fileId])
    const saved = JSON.parse(serializeDrawingScene(scene, scene.elements, {}, {}, () => null))
    // "other" has no record anywhere and goes; nothing is read through the prototype.
    expect(saved.files).toEqual(JSON.parse(`{"${fileId}":{"id":"${fileId}","mimeType":"image/png","src":"ml:img/odd"}}`))
    const exported = JSON.parse(drawingSceneWithData(scene, new Map([[fileId, 'data:x']])))
    expect(Object.keys(exported.files)).toEqual([fileId])
  })

  it('takes a newly known source', () => {
    const scene = parseDrawingScene(JSON.stringify(stored))!
    const body = serializeDrawingScene(scene, scene.elements, {}, {}, (id) => (id === 'f1' ? 'ml:img/new' : null))
    expect(JSON.parse(body).files.f1.src).toBe('ml:img/new')
  })

  it('exports pictures with their data URLs', () => {
    const scene = parseDrawingScene(JSON.stringify(stored))!
    const text = drawingSceneWithData(scene, new Map([['f1', 'data:image/png;base64,AAAA']]))
    expect(text).toContain('\n  "type"')
    expect(JSON.parse(text).files).toEqual({ f1: { id: 'f1', mimeType: 'image/png', created: 1, dataURL: 'data:image/png;base64,AAAA' } })
  })
})

describe('trackersForType', () => {
  it.each([
    ['journal without day gets it', { mood: 1 }, 'journal', { type: 'journal', trackers: { mood: 1, journalDate: '2026-10-20' } }],
    ['event keeps its repeat', { journalDate: '2026-10-01', repeat: { every: 'week' } }, 'event', { type: 'event' }],
    ['note loses repeat', { journalDate: '2026-10-01', repeat: { every: 'week' } }, 'note', { type: 'note', trackers: { journalDate: '2026-10-01' } }],
    ['nothing to change', undefined, 'note', { type: 'note' }],
  ])('%s', (_name, trackers, type, want) => {
    expect(trackersForType(trackers, type, '2026-10-20')).toEqual(want)
  })
})

describe('display titles', () => {
  const link = (url: string, title = '') => item({ type: 'link', title, body: JSON.stringify({ url }) })
  const cases: [string, ItemLike, boolean, string][] = [
    ['own title trimmed', item({ title: '  Plan  ' }), false, 'Plan'],
    ['fence then heading', item({ body: '```js\n# Plan\n```' }), false, 'Plan'],
    ['tilde fence and blank lines skipped', item({ body: '\n~~~\n\n**Bold** start' }), false, 'Bold start'],
    ['line without plain text skipped', item({ body: '![](ml:img/x)\n&nbsp;\nSecond' }), false, 'Second'],
    ['backtick line with a further backtick is text', item({ body: '```a`b' }), false, '```a`b'],
    ['PIN-locked note: nothing of its body', item({ body: '# Secret' }), true, 'Untitled'],
    ['PIN-locked note: its own title, trimmed', item({ title: '  Secret plan ', body: 'x' }), true, 'Secret plan'],
    ['PIN-locked contact: no name from its body', item({ type: 'contact', body: '{"first":"Ada"}' }), true, 'Unnamed contact'],
    ['bookmark host', link('https://www.example.org/page'), false, 'example.org'],
    ['contact name', item({ type: 'contact', body: '{"first":"Ada","last":"Lovelace"}' }), false, 'Ada Lovelace'],
    ['unnamed contact', item({ type: 'contact', body: '{}' }), false, 'Unnamed contact'],
    ['login', item({ type: 'login', body: EMPTY_BODIES.login }), false, 'Untitled login'],
    ['card', item({ type: 'card' }), false, 'Untitled card'],
    ['ssh key', item({ type: 'ssh-key' }), false, 'Untitled key'],
    ['drawing text is no title', item({ type: 'drawing', body: '{"type":"excalidraw","elements":[{"text":"x"}]}' }), false, 'Untitled'],
  ]
  it.each(cases)('%s', (_name, it_, locked, want) => {
    expect(itemTitle(it_, locked)).toBe(want)
  })

  it('cuts a derived title to 80 characters at a grapheme boundary', () => {
    const title = derivedTitle(item({ body: 'a'.repeat(79) + '👍🏽' + 'b' }))
    expect(title).toBe('a'.repeat(79))
  })

  it.each([
    ['bookmark titled with its host', link('https://www.example.org/x', 'example.org'), true],
    ['bookmark titled otherwise', link('https://example.org/x', 'Example'), false],
    ['contact with the English default', item({ type: 'contact', title: 'Unnamed contact' }), true],
    ['login with the English default', item({ type: 'login', title: 'Untitled login' }), true],
    ['note titled Untitled', item({ title: 'Untitled' }), false],
    ['empty title', item({ type: 'login' }), false],
  ])('hasDefaultTitle: %s', (_name, it_, want) => {
    expect(hasDefaultTitle(it_)).toBe(want)
  })

  it.each([
    ['file', 'File'], ['login', 'Empty'], ['link', 'Empty'], ['contact', ''], ['drawing', ''], ['note', 'No content'], ['journal', 'No content'],
  ])('empty preview of a %s', (type, want) => {
    expect(emptyPreviewLabel({ type })).toBe(want)
  })

  it.each([
    ['AUDIO/ogg', 'Audio'], ['video/mp4', 'Video'], ['image/png', 'Image'], ['application/pdf', 'PDF'], ['message/rfc822', 'Email'],
    ['application/zip', 'Archive'], ['application/x-7z-compressed', 'Archive'], ['application/msword', 'Document'],
    ['application/vnd.ms-excel', 'Spreadsheet'], ['text/plain', 'File'],
  ])('file type of %s', (mime, want) => {
    expect(fileTypeLabel(mime)).toBe(want)
  })
})

describe('journal days and titles', () => {
  const oct31 = new Date(2026, 9, 31, 12)

  it.each([
    ['2026-02-28', true], ['2026-02-29', false], ['2024-02-29', true], ['2026-13-01', false], ['2026-1-01', false], [20261001, false],
  ])('valid day %s', (day, want) => {
    expect(isValidDay(day)).toBe(want)
  })

  it('writes the journal title formats', () => {
    const weekday = new Intl.DateTimeFormat('en', { weekday: 'short' }).format(oct31)
    expect(journalDateText(oct31, 'iso')).toBe('2026-10-31')
    expect(journalDateText(oct31, 'iso-weekday')).toBe(`2026-10-31 ${weekday}`)
    expect(journalTitle(oct31, 'iso-weekday', ' Diary ', 'en')).toBe(`2026-10-31 ${weekday} Diary`)
    expect(journalTitle(oct31, 'long', '', 'en')).toBe('Saturday, October 31, 2026')
    expect(journalTitle(oct31, 'iso', '', 'en', 'q[')).toBe('2026-10-31')
  })

  it('finds this week\'s reflection by its day even when renamed, or undated by its title', () => {
    const now = new Date(2026, 9, 28, 15) // a Wednesday
    expect(currentWeekKey(now)).toBe('2026-10-26')
    expect(currentWeekTitle(now)).toBe('Monday, October 26, 2026')
    expect(currentWeekKey(new Date(2026, 10, 1, 10))).toBe('2026-10-26') // Sunday counts as the seventh day
    const renamed = item({ type: 'journal', title: 'My week', trackers: { journalDate: '2026-10-26' } })
    const byTitle = item({ type: 'journal', title: 'Monday, October 26, 2026' })
    expect(reflectionEntry([item({ type: 'journal', trashed: 1, trackers: { journalDate: '2026-10-26' } }), renamed], now)).toBe(renamed)
    expect(reflectionEntry([byTitle], now)).toBe(byTitle)
    expect(reflectionEntry([item({ type: 'note', title: 'Monday, October 26, 2026' })], now)).toBeUndefined()
  })

  describe('moveJournalEntry', () => {
    const settings = { format: 'long', suffix: 'Journal', locale: 'en' }
    const created = new Date(2026, 9, 20, 10).toISOString()
    const entry = (over: Partial<ItemLike>) => item({ type: 'journal', createdAt: created, updatedAt: created, trackers: { journalDate: '2026-10-20', mood: 4 }, ...over })
    const cases: [string, ItemLike, string, object, ReturnType<typeof moveJournalEntry>][] = [
      ['automatic long title follows to the day before, backfilled', entry({ title: 'Tuesday, October 20, 2026' }), '2026-10-19', {},
        { trackers: { journalDate: '2026-10-19', mood: 4, backfilled: true }, title: 'Monday, October 19, 2026 Journal' }],
      ['title of another format with the suffix follows', entry({ title: '2026-10-20 Journal' }), '2026-10-22', {},
        { trackers: { journalDate: '2026-10-22', mood: 4 }, title: 'Thursday, October 22, 2026 Journal' }],
      ['later day removes backfilled', entry({ title: 'Mine', trackers: { journalDate: '2026-10-18', backfilled: true } }), '2026-10-21', {},
        { trackers: { journalDate: '2026-10-21' } }],
      ['title written by hand stays', entry({ title: 'Trip to the coast' }), '2026-10-19', {}, { trackers: { journalDate: '2026-10-19', mood: 4, backfilled: true } }],
      ['keepTitle', entry({ title: 'Tuesday, October 20, 2026' }), '2026-10-21', { keepTitle: true }, { trackers: { journalDate: '2026-10-21', mood: 4 } }],
      ['read-only keeps its title', entry({ title: 'Tuesday, October 20, 2026', locked: 1 }), '2026-10-21', {}, { trackers: { journalDate: '2026-10-21', mood: 4 } }],
      ['undated entry moves from its creation day', entry({ trackers: undefined, title: 'Tuesday, October 20, 2026' }), '2026-10-21', {},
        { trackers: { journalDate: '2026-10-21' }, title: 'Wednesday, October 21, 2026 Journal' }],
      ['same day', entry({}), '2026-10-20', {}, null],
      ['invalid day', entry({}), '2026-02-30', {}, null],
      ['not a journal entry', entry({ type: 'note' }), '2026-10-21', {}, null],
    ]
    it.each(cases)('%s', (_name, it_, day, options, want) => {
      expect(moveJournalEntry(it_, day, settings, options)).toEqual(want)
    })

    it('follows a pattern title', () => {
      const patterned = { ...settings, pattern: '[Day] D MMMM YY' }
      const title = journalTitle(new Date(2026, 9, 20, 12), 'long', 'Journal', 'en', patterned.pattern)
      expect(title).toBe('Day 20 October 26')
      const moved = moveJournalEntry(entry({ title }), '2026-10-21', patterned)
      expect(moved?.title).toBe('Day 21 October 26')
    })
  })
})
