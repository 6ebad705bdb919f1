// @vitest-environment jsdom
// The frame mounted over the real repository: its regions, the reload screen, the start-up
// order with a note link, and the panes' layout at the window's breakpoints.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import i18next from 'i18next'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { ensureLanguage } from '@/i18n/i18n'
import { setActiveSpace, setFolderSpace } from '@/account/spaces'
import { randomBytes } from '@marrowleaf/crypto'
import { db } from '@/store/db'
import { localDataKey, setLocalDataKey } from '@/store/localSeal'
import { createNote, listNotes, type NoteRecord } from '@/store/notesRepo'
import { updateSettings } from '@/store/userSettings'
import { PENDING_SHORTCUT_KEY } from '@/lib/noteShortcut'
import { LocalNoteCount, Workspace } from './NotesView'
import { FIRST_SCREEN_ROWS, type WorkspaceSlots } from '@/workspace/workspaceStore'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

beforeEach(async () => {
  sessionStorage.clear()
  window.innerWidth = 1600
  window.innerHeight = 900
})

afterEach(() => cleanup())

const note = (title: string) => createNote(title, 'text', [], false, 'note', null, { counted: false })

function mount(slots: Partial<WorkspaceSlots> = {}, startView: 'home' | 'dashboard' | 'all' = 'home') {
  return render(<Workspace slots={slots} startView={startView} usage={null} />)
}

const region = (name: string) => document.querySelector(`[data-region="${name}"]`) as HTMLElement | null
const rowTitles = () => [...document.querySelectorAll('[data-region="list"] [data-item-id]')].map((r) => r.getAttribute('aria-label'))

function resizeTo(width: number) {
  act(() => {
    window.innerWidth = width
    window.dispatchEvent(new Event('resize'))
  })
}

describe('the frame', () => {
  it('draws the sidebar, the list and the editor, and a view chosen in the sidebar changes the list', async () => {
    await note('Plain')
    await createNote('Milk', '- [ ] milk', [], false, 'task', null, { counted: false })
    mount()
    await waitFor(() => expect(rowTitles().sort()).toEqual(['Milk', 'Plain']))
    expect(region('sidebar')).not.toBeNull()
    expect(region('editor')).not.toBeNull()
    fireEvent.click(within(region('sidebar')!).getByText('Tasks'))
    await waitFor(() => expect(rowTitles()).toEqual(['Milk']))
    expect(screen.getByTestId('footer-stats').textContent).toBe('1 list · 1 open task')
  })

  it('counts the items of the space shown in the footer, also right after the space changes', async () => {
    updateSettings((s) => ({ ...s, spaces: true, folders: [{ id: 'w', name: 'Office', parentId: null, order: 0 }], itemStyles: setFolderSpace(s.itemStyles, 'w', 'work') }))
    setActiveSpace('all')
    try {
      await note('Home')
      for (const title of ['Office A', 'Office B']) await createNote(title, 'text', [], false, 'note', 'w', { counted: false })
      mount({}, 'all')
      await waitFor(() => expect(rowTitles()).toHaveLength(3))
      await waitFor(() => expect(screen.getByTestId('footer-stats').textContent).toMatch(/^3 notes/))
      act(() => setActiveSpace('work'))
      await waitFor(() => expect(rowTitles().sort()).toEqual(['Office A', 'Office B']))
      expect(screen.getByTestId('footer-stats').textContent).toMatch(/^2 notes/)
    } finally {
      setActiveSpace('all')
    }
  })

  it('counts the rows the search lists, bodies found through the index included, words with them', async () => {
    await createNote('Groceries', 'buy apricots and figs', [], false, 'note', null, { counted: false })
    await createNote('Apricot jam', 'two jars', [], false, 'note', null, { counted: false })
    await note('Unrelated')
    mount({}, 'all')
    await waitFor(() => expect(rowTitles()).toHaveLength(3))
    await waitFor(() => expect(screen.getByTestId('footer-stats').textContent).toBe('3 notes · 7 Words'))
    fireEvent.change(within(region('list')!).getByRole('searchbox'), { target: { value: 'figs' } })
    await waitFor(() => expect(rowTitles()).toEqual(['Groceries']))
    expect(screen.getByTestId('footer-stats').textContent).toBe('1 note · 4 Words')
    fireEvent.change(within(region('list')!).getByRole('searchbox'), { target: { value: 'apricot' } })
    await waitFor(() => expect(rowTitles().sort()).toEqual(['Apricot jam', 'Groceries']))
    expect(screen.getByTestId('footer-stats').textContent).toBe('2 notes · 6 Words')
  })

  it('counts the rows of the store once the list pane is hidden, not the rows it showed last', async () => {
    for (const title of ['One', 'Two']) await note(title)
    mount({}, 'all')
    await waitFor(() => expect(rowTitles()).toHaveLength(2))
    await waitFor(() => expect(screen.getByTestId('footer-stats').textContent).toMatch(/^2 notes/))
    fireEvent.contextMenu(region('editor')!)
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Hide Notes List' }))
    await waitFor(() => expect(region('list')).toBeNull())
    await createNote('Three', 'text', [], false, 'note', null, { counted: false })
    fireEvent.click(within(screen.getByTestId('workspace-footer')).getByRole('button', { name: /^New/ }))
    await waitFor(() => expect(screen.getByTestId('footer-stats').textContent).toMatch(/^4 notes/))
  })

  it('says how many notes the device holds from the first screen on, not how many rows are read so far', async () => {
    // As a new page finds them: sealed rows, none of them opened yet.
    const total = FIRST_SCREEN_ROWS * 3
    const stamp = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString()
    await db.notes.bulkPut(
      Array.from({ length: total }, (_, i) => ({
        id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, title: `Note ${i}`, body: `Body ${i}`, tags: [],
        createdAt: stamp(i), updatedAt: stamp(i), editedAt: stamp(i), dirty: 0 as const, deleted: 0 as const, trashed: 0 as const,
        starred: 0 as const, locked: 0 as const, pinProtected: 0 as const, type: 'note', folderId: null,
      })),
    )
    const key = localDataKey()!
    setLocalDataKey(randomBytes(32))
    setLocalDataKey(key)
    key.fill(0)
    const seen = new Set<string>()
    const observer = new MutationObserver(() => {
      const text = document.querySelector('[data-testid="local-notes"]')?.textContent
      if (text) seen.add(text)
    })
    observer.observe(document.body, { childList: true, subtree: true, characterData: true })
    try {
      render(<Workspace startView="all" usage={null} footerEnd={<LocalNoteCount />} />)
      await waitFor(() => expect(rowTitles().length).toBeGreaterThan(0))
      await waitFor(() => expect(screen.getByTestId('footer-stats').textContent).toMatch(new RegExp(`^${total} notes`)))
    } finally {
      observer.disconnect()
    }
    expect([...seen]).toEqual([`${total} notes on this device`])
  })

  it.each([
    { language: 'en', address: 'https://marrowleaf.app/help' },
    { language: 'de', address: 'https://marrowleaf.app/de/help' },
  ])('Help opens the website\u2019s help page of the language shown ($language); a system that cannot open it says so', async ({ language, address }) => {
    const host = installNativeDouble()
    let refuse = false
    host.handle('plugin:opener|open_url', (args: { url: string }) => {
      if (refuse) throw new Error(`failed to open ${args.url}: no application to open it`)
      host.opened.push(args.url)
      return null
    })
    await ensureLanguage(language)
    await i18next.changeLanguage(language)
    try {
      await note('Plain')
      mount()
      await waitFor(() => expect(rowTitles()).toEqual(['Plain']))
      const help = within(region('sidebar')!).getByRole('link', { name: i18next.t('shell:tagsRail.help') })
      expect(help.getAttribute('href')).toBe(address)
      fireEvent.click(help)
      await waitFor(() => expect(host.opened).toEqual([address]))
      expect(screen.queryByTestId('frame-toast')).toBeNull()
      refuse = true
      fireEvent.click(help)
      expect((await screen.findByTestId('frame-toast')).textContent).toBe(i18next.t('shell:outsideLinks.openFailed', { address, interpolation: { escapeValue: false } }))
      expect(screen.getByTestId('frame-toast').textContent).toContain(address)
    } finally {
      await i18next.changeLanguage('en')
      uninstallNativeDouble()
    }
  })

  it('covers itself with the reload screen while the read fails; Reload reads again and asks for a sync', async () => {
    await note('Kept')
    let failing = true
    let reads = 0
    const requestSync = vi.fn()
    const refresh = () => (++reads, failing ? Promise.reject(new Error('connection lost')) : listNotes())
    mount({ sync: { refresh, requestSync, runSync: async () => {} } })
    const alert = await screen.findByRole('alert')
    expect(alert.textContent).toContain('Could not load your notes. The local database connection was interrupted. This can happen after the app has been in the background for a while.')
    expect(region('list')).toBeNull()
    const reload = () => within(screen.getByRole('alert')).getByRole('button', { name: 'Reload' }) as HTMLButtonElement
    const before = reads
    fireEvent.click(reload())
    await waitFor(() => expect(reads).toBe(before + 1))
    await waitFor(() => expect(reload().disabled).toBe(false))
    expect(requestSync).not.toHaveBeenCalled()
    failing = false
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Reload' }))
    await waitFor(() => expect(rowTitles()).toEqual(['Kept']))
    expect(screen.queryByRole('alert')).toBeNull()
    expect(requestSync).toHaveBeenCalledTimes(1)
  })

  it('opens a start-up link to an item that only the first sync brings, without reporting it missing', async () => {
    const id = crypto.randomUUID()
    sessionStorage.setItem(PENDING_SHORTCUT_KEY, JSON.stringify({ id, at: Date.now() }))
    const runSync = async () => {
      await db.notes.put({ ...(await note('From the server')), id } as NoteRecord)
    }
    mount({ sync: { refresh: listNotes, requestSync: () => {}, runSync } })
    await waitFor(() => expect(screen.getByTestId('editor').getAttribute('data-id')).toBe(id))
    expect(screen.queryByTestId('frame-toast')).toBeNull()
  })

  it('reports a start-up link to an item that is nowhere once the first sync is done', async () => {
    sessionStorage.setItem(PENDING_SHORTCUT_KEY, JSON.stringify({ id: crypto.randomUUID(), at: Date.now() }))
    mount()
    expect((await screen.findByTestId('frame-toast')).textContent).toBe('This item is not here. It may be in the trash, or in another account.')
  })
})

describe('the layout', () => {
  const cases: [string, () => Promise<void>][] = [
    ['the sidebar starts collapsed below 1280 px, follows the breakpoint and is not stored', async () => {
      window.innerWidth = 1279
      mount()
      await waitFor(() => expect(region('sidebar')?.dataset.collapsed).toBe('true'))
      resizeTo(1280)
      expect(region('sidebar')?.dataset.collapsed).toBeUndefined()
      expect(Object.keys(localStorage).filter((k) => k.includes('sidebar') && !k.endsWith('Width'))).toEqual([])
    }],
    ['stored list widths are clamped to their bounds and the window share', async () => {
      localStorage.setItem('marrowleaf.ui.notesListWidth', '900')
      mount()
      await waitFor(() => expect(region('list')?.style.width).toBe('620px'))
      cleanup()
      localStorage.setItem('marrowleaf.ui.notesListWidth', 'abc')
      mount()
      await waitFor(() => expect(region('list')?.style.width).toBe('288px'))
      cleanup()
      window.innerWidth = 1000
      localStorage.setItem('marrowleaf.ui.notesListWidth', '500')
      mount()
      await waitFor(() => expect(region('list')?.style.width).toBe('400px'))
    }],
    ['the calendar collapses the list between 768 and 1023 px without storing it; "all" brings it back', async () => {
      window.innerWidth = 900
      mount()
      await waitFor(() => expect(region('list')).not.toBeNull())
      fireEvent.click(screen.getByRole('button', { name: 'Open menu' }))
      fireEvent.click(within(screen.getByTestId('drawer')).getByText('Calendar'))
      await waitFor(() => expect(region('list')).toBeNull())
      fireEvent.click(screen.getByRole('button', { name: 'Open menu' }))
      fireEvent.click(within(screen.getByTestId('drawer')).getByText('Notes'))
      await waitFor(() => expect(region('list')).not.toBeNull())
      expect(localStorage.getItem('marrowleaf.ui.notesListCollapsed')).toBeNull()
    }],
    ['a narrow window\'s header names the view and switches views from its menu, without "Pinned" and "Archive"', async () => {
      window.innerWidth = 900
      mount({}, 'all')
      const button = await screen.findByTestId('narrow-view-menu')
      expect(button.textContent).toBe('Notes')
      fireEvent.click(button)
      const menu = await screen.findByRole('menu')
      const labels = within(menu).getAllByRole('menuitemcheckbox').map((i) => i.textContent)
      expect(labels).toContain('Tasks')
      expect(labels).not.toContain('Pinned')
      expect(labels).not.toContain('Archive')
      fireEvent.click(within(menu).getByText('Tasks'))
      await waitFor(() => expect(screen.getByTestId('narrow-view-menu').textContent).toBe('Tasks'))
    }],
    ['the narrow header\'s view button, pressed while its menu is open, closes the menu rather than opening it anew', async () => {
      window.innerWidth = 900
      mount({}, 'all')
      const button = await screen.findByTestId('narrow-view-menu')
      fireEvent.click(button)
      await screen.findByRole('menu')
      fireEvent.pointerDown(button)
      fireEvent.click(button)
      expect(screen.queryByRole('menu')).toBeNull()
      fireEvent.click(button)
      expect(await screen.findByRole('menu')).not.toBeNull()
    }],
    ['below 768 px one pane shows, and the stored collapse is not read', async () => {
      await note('Only')
      window.innerWidth = 700
      localStorage.setItem('marrowleaf.ui.notesListCollapsed', '1')
      mount({}, 'all')
      await waitFor(() => expect(rowTitles()).toEqual(['Only']))
      expect(region('editor')).toBeNull()
      fireEvent.click(document.querySelector('[data-region="list"] [data-item-id]')!)
      await waitFor(() => expect(region('editor')).not.toBeNull())
      expect(region('list')).toBeNull()
    }],
  ]
  it.each(cases)('%s', async (_name, run) => {
    await run()
  })
})
