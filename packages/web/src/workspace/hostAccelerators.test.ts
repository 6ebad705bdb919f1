// The desktop host's menu accelerators reach GTK before the page: none of them may be a key the
// page answers. Read from the host's own menu sources, so that a new accelerator there is checked.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it, vi } from 'vitest'
import { type Binding, SHORTCUTS, type ShortcutAction, bindingsFor } from '@/lib/shortcutMatch'

vi.mock('@/native/bridge', () => ({ isDesktop: () => true }))

const root = join(import.meta.dirname, '..', '..', '..', '..')
// The editing entries act on the page's own selection and history, as the page's keys do.
const EDITING = new Set(['Undo', 'Redo', 'Cut', 'Copy', 'Paste', 'Select All'])

/** Menu entries with an accelerator in a C++ source, as [text, accelerator]. */
function accelerators(file: string): [string, string][] {
  const text = readFileSync(join(root, file), 'utf8')
  return [...text.matchAll(/MenuItem::(?:normal|predefined_item)\(\s*[^,]+,\s*"([^"]+)"[^,)]*,\s*"([^"]+)"\s*\)/g)].map((m) => [m[1], m[2]])
}

/** A host accelerator as the key event it stands for on Linux. */
function asKey(accelerator: string): { key: string; ctrl: boolean; shift: boolean; alt: boolean } {
  const parts = accelerator.split('+')
  const key = parts.pop()!
  return { key: key.length === 1 ? key.toLowerCase() : key, ctrl: parts.includes('CmdOrCtrl') || parts.includes('Ctrl'), shift: parts.includes('Shift'), alt: parts.includes('Alt') }
}

const sameKey = (b: Binding, k: ReturnType<typeof asKey>) =>
  b.key.toLowerCase() === k.key.toLowerCase() && !!(b.mod || b.ctrl) === k.ctrl && !!b.shift === k.shift && !!b.alt === k.alt

describe('the host menu and the page keys', () => {
  const host = [...accelerators('framework/src/menu.cpp'), ...accelerators('src/setup.cpp')]
  // The application replaces the framework's Close Window with its own entry.
  const taken = host.filter(([text, acc]) => !EDITING.has(text) && !(text === 'Close Window' && acc === 'CmdOrCtrl+W'))

  it('finds the host menu\'s own accelerators', () => {
    expect(taken.map(([, acc]) => acc).sort()).toEqual(['CmdOrCtrl+M', 'CmdOrCtrl+Q', 'F11', 'Shift+CmdOrCtrl+W'].sort())
  })

  it('share no key with any binding on Linux, aliases included', () => {
    const clashes: string[] = []
    for (const action of Object.keys(SHORTCUTS) as ShortcutAction[]) {
      const all = (SHORTCUTS[action] as Binding[]).filter((b) => !b.os || b.os === 'pc')
      for (const [text, acc] of taken) if (all.some((b) => sameKey(b, asKey(acc)))) clashes.push(`${action} / ${text}`)
    }
    expect(clashes).toEqual([])
    // The check itself sees a clash where there is one.
    expect(bindingsFor('closeTab', 'pc').some((b) => sameKey(b, asKey('CmdOrCtrl+W')))).toBe(true)
  })
})
