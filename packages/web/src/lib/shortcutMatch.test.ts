import { describe, expect, it } from 'vitest'
import { SHORTCUTS, bindingText, bindingsFor, isShortcut, keySystem, sectionLabel, shortcutLabel, type KeySystem, type ShortcutAction } from './shortcutMatch'

type Ev = Parameters<typeof isShortcut>[0]
const ev = (key: string, code: string, mods: Partial<Ev> = {}): Ev => ({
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

describe('SHORTCUTS', () => {
  it('names the 69 actions', () => {
    expect(Object.keys(SHORTCUTS)).toHaveLength(69)
  })

  it.each<[ShortcutAction, KeySystem, string]>([
    ['find', 'pc', 'Ctrl+F'],
    ['find', 'mac', '⌘F'],
    ['findReplace', 'pc', 'Ctrl+H'],
    ['findReplace', 'mac', '⌥⌘F'],
    ['previousInList', 'mac', '⌃⌘↑'],
    ['previousInList', 'pc', 'Alt+↑'],
    ['moveToTrash', 'mac', '⌘⌫'],
    ['deleteAsk', 'pc', 'Ctrl+Shift+Backspace'],
    ['escape', 'pc', 'Esc'],
    ['insertDateTime', 'pc', 'Ctrl+:'],
    ['headings', 'pc', 'Ctrl+Shift+1'],
    ['headings', 'mac', '⌥⌘1'],
    ['nextTab', 'pc', ''],
  ])('%s on %s is shown as %j outside the desktop application', (action, system, text) => {
    expect(shortcutLabel(action, system)).toBe(text)
  })

  it('shows only aliases when nothing else applies, and sections by number', () => {
    expect(bindingsFor('redo', 'pc').map((x) => bindingText(x, 'pc'))).toEqual(['Ctrl+Shift+Z'])
    expect(sectionLabel(3, 'pc')).toBe('')
    expect(keySystem('MacIntel')).toBe('mac')
    expect(keySystem('Linux x86_64')).toBe('pc')
  })
})

describe('matching key events', () => {
  it.each<[string, Ev, ShortcutAction, KeySystem, boolean]>([
    ['Ctrl+F', ev('f', 'KeyF', { ctrlKey: true }), 'find', 'pc', true],
    ['Cmd+F on a PC', ev('f', 'KeyF', { metaKey: true }), 'find', 'pc', false],
    ['Ctrl+Shift+F is not find', ev('F', 'KeyF', { ctrlKey: true, shiftKey: true }), 'find', 'pc', false],
    ['Ctrl+F on a Cyrillic layout', ev('а', 'KeyF', { ctrlKey: true }), 'find', 'pc', true],
    ['Cmd+F on a Mac', ev('f', 'KeyF', { metaKey: true }), 'find', 'mac', true],
    ['Ctrl+F on a Mac', ev('f', 'KeyF', { ctrlKey: true }), 'find', 'mac', false],
    ['while composing', ev('f', 'KeyF', { ctrlKey: true, isComposing: true }), 'find', 'pc', false],
    ['key code 229', ev('f', 'KeyF', { ctrlKey: true, keyCode: 229 }), 'find', 'pc', false],
    ['already handled', ev('f', 'KeyF', { ctrlKey: true, defaultPrevented: true }), 'find', 'pc', false],
    ['auto-repeat without repeat', ev('f', 'KeyF', { ctrlKey: true, repeat: true }), 'find', 'pc', false],
    ['auto-repeat with repeat', ev('j', 'KeyJ', { repeat: true }), 'listDown', 'pc', true],
    ['Ctrl+Shift+1 gives "!"', ev('!', 'Digit1', { ctrlKey: true, shiftKey: true }), 'headings', 'pc', true],
    ['Ctrl+Alt+1 alias', ev('1', 'Digit1', { ctrlKey: true, altKey: true }), 'headings', 'pc', true],
    ['Ctrl+; for the date', ev(';', 'Semicolon', { ctrlKey: true }), 'insertDate', 'pc', true],
    ['Ctrl+Shift+; gives ":"', ev(':', 'Semicolon', { ctrlKey: true, shiftKey: true }), 'insertDateTime', 'pc', true],
    ['Cmd+Shift+; on a Mac', ev(';', 'Semicolon', { metaKey: true, shiftKey: true }), 'insertDateTime', 'mac', true],
    ['Ctrl+ö on a German layout is Ctrl+;', ev('ö', 'Semicolon', { ctrlKey: true }), 'insertDate', 'pc', true],
    ['AltGr is no shortcut', ev('[', 'Digit8', { ctrlKey: true, altKey: true }), 'historyBack', 'pc', false],
    ['Alt+Left', ev('ArrowLeft', 'ArrowLeft', { altKey: true }), 'historyBack', 'pc', true],
    ['Escape', ev('Escape', 'Escape'), 'escape', 'pc', true],
    ['Ctrl+K opens the switcher', ev('k', 'KeyK', { ctrlKey: true }), 'quickSwitcher', 'pc', true],
    ['Meta+K on a PC', ev('k', 'KeyK', { metaKey: true }), 'quickSwitcher', 'pc', false],
    ['Cmd+Shift+/ on a Mac is not help', ev('?', 'Slash', { metaKey: true, shiftKey: true }), 'help', 'mac', false],
    ['"?" on a Mac', ev('?', 'Slash', { shiftKey: true }), 'help', 'mac', true],
    ['"?" on a PC', ev('?', 'Slash', { shiftKey: true }), 'help', 'pc', true],
    ['Ctrl+л on a Cyrillic layout', ev('л', 'KeyK', { ctrlKey: true }), 'quickSwitcher', 'pc', true],
    ['Cmd+л on a Mac', ev('л', 'KeyK', { metaKey: true }), 'quickSwitcher', 'mac', true],
    ['Ctrl+N held down', ev('n', 'KeyN', { ctrlKey: true, repeat: true }), 'newNote', 'pc', false],
    ['Ctrl+Alt+0', ev('0', 'Digit0', { ctrlKey: true, altKey: true }), 'normalText', 'pc', true],
    ['Ctrl+Alt+0 is no zoom reset', ev('0', 'Digit0', { ctrlKey: true, altKey: true }), 'zoomReset', 'pc', false],
    ['Ctrl+Alt+C', ev('c', 'KeyC', { ctrlKey: true, altKey: true }), 'codeBlock', 'pc', true],
    ['Ctrl+[', ev('[', 'BracketLeft', { ctrlKey: true, repeat: true }), 'historyBack', 'pc', true],
    ['Alt+Down', ev('ArrowDown', 'ArrowDown', { altKey: true }), 'nextInList', 'pc', true],
    ['Ctrl+Alt+Down is no list step', ev('ArrowDown', 'ArrowDown', { ctrlKey: true, altKey: true }), 'nextInList', 'pc', false],
    ['a digit on the number pad', ev('7', 'Numpad7', { ctrlKey: true, shiftKey: true }), 'numberedList', 'pc', true],
  ])('%s', (_, event, action, system, expected) => {
    expect(isShortcut(event, action, false, system)).toBe(expected)
  })

  it('AltGr+Q giving "@" on a German layout matches nothing', () => {
    const altGr = ev('@', 'KeyQ', { ctrlKey: true, altKey: true, getModifierState: (k: string) => k === 'AltGraph' })
    const alone = ev('@', 'KeyQ', { getModifierState: (k: string) => k === 'AltGraph' })
    for (const e of [altGr, alone]) {
      expect((Object.keys(SHORTCUTS) as ShortcutAction[]).filter((a) => isShortcut(e, a, false, 'pc'))).toEqual([])
    }
  })

  it('shows the insert-link binding for each system', () => {
    expect(shortcutLabel('insertLink', 'pc')).toBe('Ctrl+Shift+K')
    expect(shortcutLabel('insertLink', 'mac')).toBe('⇧⌘K')
    expect(shortcutLabel('moveToTrash', 'pc')).toBe('Ctrl+Backspace')
    expect(bindingsFor('moveToTrash', 'pc').length).toBe(1)
  })

  it('a Mac Option binding without Command waits while typing unless allowed', () => {
    const e = ev('n', 'KeyN', { altKey: true, shiftKey: true })
    expect(isShortcut(e, 'newNote', true, 'mac')).toBe(true)
  })
})
