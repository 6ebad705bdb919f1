import { describe, expect, it } from 'vitest'
import { VIEW_ROWS, hideableViews, isHiddenVirtualView, orderedViews, railViews, startViewChoices, startViewOf, viewShown } from './toolbarSettingsTab'

const ids = (views: { view: string }[]) => views.map((v) => v.view)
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
    expect(ids(orderedViews(order))).toEqual(expected)
  })

  it('lists every view in stock order with its label under shell:tagsRail', () => {
    expect(ids([...VIEW_ROWS])).toEqual(STOCK)
    expect(VIEW_ROWS.find((r) => r.view === 'journal')!.label).toBe('journals')
  })

  it('rail, hideable and start choices', () => {
    expect(ids(railViews([]))).toEqual(STOCK.filter((v) => v !== 'home'))
    expect(ids(hideableViews([]))).toEqual(STOCK.filter((v) => !['home', 'starred', 'markdown', 'dashboard'].includes(v)))
    expect(ids(startViewChoices([], ['tasks']))).toEqual(STOCK.filter((v) => !['markdown', 'archive', 'tasks'].includes(v)))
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

  it('a hidden view shows only while current; a hidden virtual view is left out unless current', () => {
    expect(viewShown('tasks', ['tasks'], 'all')).toBe(false)
    expect(viewShown('tasks', ['tasks'], 'tasks')).toBe(true)
    expect(viewShown('files', [], 'all')).toBe(true)
    expect(isHiddenVirtualView('starred', ['starred'], 'all')).toBe(true)
    expect(isHiddenVirtualView('starred', ['starred'], 'starred')).toBe(false)
    expect(isHiddenVirtualView('archive', [], 'all')).toBe(false)
    expect(isHiddenVirtualView('tasks', ['tasks'], 'all')).toBe(false)
  })
})
