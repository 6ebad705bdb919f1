import { describe, expect, it, vi } from 'vitest'
import { HOTKEY_GROUPS, hotkeyGroups } from './hotkeyGroups'
import type { ShortcutAction } from '@/lib/shortcutMatch'
import { SHORTCUTS } from '@/lib/shortcutMatch'

const host = vi.hoisted(() => ({ desktop: true }))
vi.mock('@/native/bridge', () => ({ isDesktop: () => host.desktop }))

const textOf = (system: 'pc' | 'mac', id: string) => hotkeyGroups(system).flatMap((g) => g.rows).find((r) => r.id === id)?.text

describe('the shortcut help rows', () => {
  it.each([
    ['pc', 'insertLink', 'Ctrl+Shift+K'],
    ['mac', 'insertLink', '⇧⌘K'],
    ['pc', 'history', 'Ctrl+[ / Alt+← / Ctrl+] / Alt+→'],
    ['pc', 'sections', 'Ctrl+1–Ctrl+9'],
    ['pc', 'headings', 'Ctrl+Shift+1–Ctrl+Shift+6'],
    ['mac', 'headings', '⌥⌘1–⌥⌘6'],
    ['pc', 'callout', 'Ctrl+Shift+C / [!'],
    ['pc', 'delete', 'Ctrl+Backspace / Ctrl+Shift+Backspace'],
    ['pc', 'selectRange', 'Shift+Click'],
    ['pc', 'openInTab', 'Alt+Click'],
    ['pc', 'tabs', 'Ctrl+Tab / Ctrl+Shift+Tab'],
    ['pc', 'help', '?'],
  ] as const)('%s %s: %s', (system, id, text) => {
    host.desktop = true
    expect(textOf(system, id)).toBe(text)
  })

  it('leaves out rows whose keys belong to the desktop application outside it', () => {
    host.desktop = false
    expect([textOf('pc', 'zoom'), textOf('pc', 'closeTab'), textOf('pc', 'sections')]).toEqual([undefined, 'Alt+Shift+W', undefined])
    host.desktop = true
  })

  it('lists every action of the table in exactly one row, but select all', () => {
    const listed = HOTKEY_GROUPS.flatMap((g) => g.rows.flatMap((r) => r.actions))
    expect(new Set(listed).size).toBe(listed.length)
    expect(Object.keys(SHORTCUTS).filter((a) => !listed.includes(a as ShortcutAction))).toEqual(['selectAll'])
  })
})
