import { describe, expect, it } from 'vitest'
import { hideableViews, orderedViews, railViews, startViewChoices, startViewOf, viewRows, viewShown } from './toolbarSettingsTab'

const rows = viewRows('supported')
const ids = (views: { id: string }[]) => views.map((v) => v.id)
const STOCK = ['dashboard', 'home', 'starred', 'all', 'tasks', 'drawings', 'vault', 'files', 'journal', 'calendar', 'markdown', 'contacts', 'bookmarks', 'archive']

describe('the order of views', () => {
  it.each<[string, string[], string[]]>([
    ['no order: stock', [], STOCK],
    ['dashboard and home always lead; views before a named one keep their place', ['home', 'archive', 'dashboard'], STOCK],
    [
      'views follow the named view before them',
      ['tasks', 'all'],
      ['dashboard', 'home', 'starred', 'tasks', 'drawings', 'vault', 'files', 'journal', 'calendar', 'markdown', 'contacts', 'bookmarks', 'archive', 'all'],
    ],
    [
      'an unnamed view follows the nearest earlier named one',
      ['calendar', 'all', 'starred'],
      ['dashboard', 'home', 'calendar', 'markdown', 'contacts', 'bookmarks', 'archive', 'all', 'tasks', 'drawings', 'vault', 'files', 'journal', 'starred'],
    ],
    ['unknown and repeated names are ignored', ['calendar', 'nope', 'all', 'calendar', 'starred'], ['dashboard', 'home', 'calendar', 'markdown', 'contacts', 'bookmarks', 'archive', 'all', 'tasks', 'drawings', 'vault', 'files', 'journal', 'starred']],
  ])('%s', (_, order, expected) => {
    expect(ids(orderedViews(order, rows))).toEqual(expected)
  })

  it('has no Markdown view where folders are unavailable', () => {
    expect(ids(viewRows('unsupported'))).not.toContain('markdown')
    expect(rows.find((r) => r.id === 'journal')!.label).toBe('shell:tagsRail.journals')
  })

  it('rail, hideable and start choices', () => {
    expect(ids(railViews([], rows))).toEqual(STOCK.filter((v) => v !== 'home'))
    expect(ids(hideableViews([], rows))).toEqual(STOCK.filter((v) => !['home', 'starred', 'markdown', 'dashboard'].includes(v)))
    expect(ids(startViewChoices([], ['tasks'], rows))).toEqual(STOCK.filter((v) => !['markdown', 'archive', 'tasks'].includes(v)))
  })

  it.each<[string, string[], string]>([
    ['home', [], 'home'],
    ['markdown', [], 'home'],
    ['trash', [], 'home'],
    ['archive', [], 'home'],
    ['tasks', ['tasks'], 'home'],
    ['tasks', [], 'tasks'],
    ['calendar', ['tasks'], 'calendar'],
  ])('the start view for %s with %j hidden is %s', (view, hidden, start) => {
    expect(startViewOf(view, hidden)).toBe(start)
  })

  it('virtual views show only when shown or current', () => {
    expect(viewShown('starred', [], [], null)).toBe(false)
    expect(viewShown('starred', [], ['starred'], null)).toBe(true)
    expect(viewShown('archive', [], [], 'archive')).toBe(true)
    expect(viewShown('tasks', ['tasks'], [], null)).toBe(false)
    expect(viewShown('tasks', ['tasks'], [], 'tasks')).toBe(true)
    expect(viewShown('files', [], [], null)).toBe(true)
  })
})
