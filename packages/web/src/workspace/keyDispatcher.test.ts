import { describe, expect, it, vi } from 'vitest'
import { type KeyContext, type KeyHandlers, dispatchKey } from './keyDispatcher'
import type { KeyEventLike } from '@/lib/shortcutMatch'

// The desktop-only bindings (Ctrl+W, Ctrl+N) exist only inside the application.
const host = vi.hoisted(() => ({ desktop: false }))
vi.mock('@/native/bridge', () => ({ isDesktop: () => host.desktop }))

const ev = (key: string, code: string, mods: Partial<KeyEventLike> = {}): KeyEventLike => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  repeat: false,
  isComposing: false,
  defaultPrevented: false,
  ...mods,
})

const ctx = (over: Partial<KeyContext> = {}): KeyContext => ({ system: 'pc', typing: false, modal: false, helpOpen: false, singleKeys: true, ...over })

// Every handler acts and records its call.
function recording() {
  const calls: string[] = []
  const names = ['zen', 'newNote', 'quickSwitcher', 'commandMode', 'newMenu', 'closeTab', 'closeModal', 'closeItem', 'toggleSidebar', 'escape', 'help', 'quickAdd', 'focusSearch', 'listDown', 'listUp', 'moveToTrash', 'selectAll', 'historyBack', 'nextInList'] as const
  const handlers: KeyHandlers = Object.fromEntries(names.map((n) => [n, () => (calls.push(n), true)]))
  return { calls, handlers }
}

const ctrlK = ev('k', 'KeyK', { ctrlKey: true })
const slash = ev('/', 'Slash')
const j = ev('j', 'KeyJ')

describe('dispatchKey', () => {
  it.each<[string, KeyEventLike, Partial<KeyContext>, string | null]>([
    ['Ctrl+K opens the switcher', ctrlK, {}, 'quickSwitcher'],
    ['Ctrl+K while typing', ctrlK, { typing: true }, 'quickSwitcher'],
    ['Ctrl+K over a dialog does nothing', ctrlK, { modal: true }, null],
    ['Ctrl+K over the help replaces it', ctrlK, { modal: true, helpOpen: true }, 'quickSwitcher'],
    ['"/" focuses the search', slash, {}, 'focusSearch'],
    ['"/" while typing types', slash, { typing: true }, null],
    ['"/" with single keys off', slash, { singleKeys: false }, null],
    ['Ctrl+K with single keys off', ctrlK, { singleKeys: false }, 'quickSwitcher'],
    ['"/" over a dialog', slash, { modal: true }, null],
    ['"?" over a dialog toggles the help', ev('?', 'Slash', { shiftKey: true }), { modal: true }, 'help'],
    ['">" is command mode', ev('>', 'Period', { shiftKey: true }), {}, 'commandMode'],
    ['held J steps through the list', ev('j', 'KeyJ', { repeat: true }), {}, 'listDown'],
    ['held Ctrl+N creates nothing', ev('n', 'KeyN', { ctrlKey: true, repeat: true }), {}, null],
    ['Ctrl+Backspace while typing deletes a word', ev('Backspace', 'Backspace', { ctrlKey: true }), { typing: true }, null],
    ['Ctrl+Backspace trashes', ev('Backspace', 'Backspace', { ctrlKey: true }), {}, 'moveToTrash'],
    ['Escape over a dialog still reaches the chain', ev('Escape', 'Escape'), { modal: true }, 'escape'],
    ['Ctrl+A while typing selects text', ev('a', 'KeyA', { ctrlKey: true }), { typing: true }, null],
    ['Alt+Down', ev('ArrowDown', 'ArrowDown', { altKey: true }), {}, 'nextInList'],
    ['Ctrl+[', ev('[', 'BracketLeft', { ctrlKey: true }), {}, 'historyBack'],
    ['Meta+K on Linux', ev('k', 'KeyK', { metaKey: true }), {}, null],
    ['a plain letter with no action', ev('x', 'KeyX'), {}, null],
  ])('%s', (_, event, over, expected) => {
    const { calls, handlers } = recording()
    expect(dispatchKey(event, ctx(over), handlers)).toBe(expected)
    expect(calls).toEqual(expected ? [expected] : [])
  })

  it('answers nothing an unbuilt target would take, and a handler that did not act lets the key through', () => {
    expect(dispatchKey(ctrlK, ctx(), {})).toBeNull()
    const escape = vi.fn(() => false)
    expect(dispatchKey(ev('Escape', 'Escape'), ctx(), { escape })).toBeNull()
    expect(escape).toHaveBeenCalledOnce()
    expect(dispatchKey(j, ctx(), { listDown: () => false, focusSearch: () => true })).toBeNull()
  })

  it('Ctrl+W closes the dialog, else the tab, else the item; Alt+Shift+W only the tab', () => {
    const ctrlW = ev('w', 'KeyW', { ctrlKey: true })
    const altW = ev('W', 'KeyW', { altKey: true, shiftKey: true })
    const run = (e: KeyEventLike, over: Partial<KeyContext>, tab: boolean) => {
      const calls: string[] = []
      const acted = dispatchKey(e, ctx(over), {
        closeModal: () => (calls.push('modal'), true),
        closeTab: () => (calls.push('tab'), tab),
        closeItem: () => (calls.push('item'), true),
      })
      return [acted, calls]
    }
    expect(run(ctrlW, {}, true)).toEqual([null, []]) // outside the application Ctrl+W is the browser's
    expect(run(altW, {}, false)).toEqual([null, ['tab']])
    expect(run(altW, {}, true)).toEqual(['closeTab', ['tab']])
    expect(run(altW, { modal: true }, true)).toEqual([null, []])
    host.desktop = true
    try {
      expect(run(ctrlW, { modal: true }, true)).toEqual(['closeTab', ['modal']])
      expect(run(ctrlW, {}, true)).toEqual(['closeTab', ['tab']])
      expect(run(ctrlW, {}, false)).toEqual(['closeTab', ['tab', 'item']])
      expect(run(ctrlW, { typing: true }, false)).toEqual(['closeTab', ['tab', 'item']])
    } finally {
      host.desktop = false
    }
  })
})
