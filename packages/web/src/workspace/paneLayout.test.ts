import { describe, expect, it } from 'vitest'
import {
  EDITOR_DOCK, NOTES_LIST, SIDEBAR, dockDrawn, dockMax, isGridLayout, listCollapsedNow, listDrawn, readFlag, readWidth,
  sidebarDock, sidebarDrawn,
} from './paneLayout'

describe('stored layout values', () => {
  it.each([
    ['900', NOTES_LIST, 620], ['abc', NOTES_LIST, 288], [null, NOTES_LIST, 288], ['150', NOTES_LIST, 200], ['300.7', NOTES_LIST, 300],
    ['', SIDEBAR, 240], ['500', SIDEBAR, 420], ['-5', SIDEBAR, 200], ['2000', EDITOR_DOCK, 1600], ['x', EDITOR_DOCK, 830],
  ])('width %j of %o reads %i', (raw, bounds, expected) => {
    expect(readWidth(raw, bounds)).toBe(expected)
  })

  it.each([
    ['1', true], ['true', true], ['0', false], ['false', false], ['yes', null], [null, null], ['TRUE', null],
  ])('flag %j reads %s (null: the default)', (raw, expected) => {
    expect(readFlag(raw, true)).toBe(expected ?? true)
    expect(readFlag(raw, false)).toBe(expected ?? false)
  })
})

describe('drawn widths', () => {
  it.each([
    // [stored, window, sidebar drawn, list drawn]
    [420, 1600, 420, 620],
    [420, 1000, 300, 400],
    [240, 1280, 240, 512],
  ])('stored %i in a %i px window', (stored, win, sidebar, list) => {
    expect(sidebarDrawn(stored, win)).toBe(sidebar)
    expect(listDrawn(620, win)).toBe(list)
  })

  it('docks the editor within what the grid and the sidebar leave', () => {
    // window 1600, sidebar 240 expanded: the dock may take 1600 - 24 - 320 - 240 = 1016 px.
    expect(sidebarDock(false, 240, 1600)).toBe(240)
    expect(dockMax(1600, 240)).toBe(1016)
    expect(dockDrawn(830, 1600, 240)).toBe(830)
    expect(dockDrawn(1600, 1600, 240)).toBe(1016)
    // Collapsed, the sidebar is the 52 px rail; a narrow grid shrinks gridMin.
    expect(sidebarDock(true, 400, 1400)).toBe(52)
    expect(dockMax(1400, 52)).toBe(1004)
    // The sidebar's part is clamped by what the window leaves: 1400 - 824 = 576 is more than 420.
    expect(sidebarDock(false, 500, 1400)).toBe(420)
    expect(dockDrawn(100, 1400, 52)).toBe(480)
  })
})

describe('layout rules', () => {
  it.each([
    ['calendar', 'grid', 1600, false], ['dashboard', 'list', 800, true], ['all', 'auto', 1399, false],
    ['all', 'auto', 1400, true], ['all', 'grid', 900, true], ['all', 'list', 1600, false],
  ] as const)('%s in mode %s at %i px: grid %s', (view, mode, width, grid) => {
    expect(isGridLayout(view, mode, width)).toBe(grid)
  })

  it.each([
    [false, 'calendar', 900, true], [false, 'calendar', 1024, false], [false, 'calendar', 700, false],
    [true, 'all', 700, false], [true, 'all', 900, true], [false, 'all', 900, false],
  ] as const)('user %s, view %s at %i px: collapsed %s', (user, view, width, collapsed) => {
    expect(listCollapsedNow(user, view, width)).toBe(collapsed)
  })
})
