// @vitest-environment jsdom
// The switcher dialog over a store on the real repository: tags, commands and its keys.
import 'fake-indexeddb/auto'
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { indexKeeperFor } from '@/lists/searchIndex'
import { createNote } from '@/store/notesRepo'
import { QuickSwitcher } from './QuickSwitcher'
import type { FrameKeys } from './workspaceKeys'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

afterEach(cleanup)

async function mount(initial = '') {
  await createNote('Work plan', '', ['work'], false, 'note', null, { counted: false })
  await createNote('Weekend', '', ['work', 'home'], false, 'note', null, { counted: false })
  const store = createWorkspaceStore()
  await store.refresh()
  await store.closeEditor()
  const frame: FrameKeys = { zen: false, setZen: (on) => void (frame.zen = on), toggleSidebar: () => {}, searchField: () => null }
  let closed = 0
  render(<QuickSwitcher store={store} frame={frame} initial={initial} onClose={() => closed++} />)
  const input = screen.getByTestId('quick-switcher-input') as HTMLInputElement
  const rows = () => screen.queryAllByTestId('quick-switcher-row').map((r) => r.textContent)
  return { store, frame, input, rows, closed: () => closed }
}

describe('QuickSwitcher', () => {
  it('opens with its search field as the first row, under no empty title band, and closes on Escape', async () => {
    const { input, closed } = await mount()
    const dialog = screen.getByRole('dialog', { name: 'Find an item, or type > for commands and # for tags' })
    expect(dialog.contains(input)).toBe(true)
    // Nothing above the field: it is the first thing the dialog draws.
    let first: Element | null = dialog
    while (first && first !== input) first = first.firstElementChild
    expect(first).toBe(input)
    expect(within(dialog).queryByRole('heading')).toBeNull()
    expect(within(dialog).queryByRole('button', { name: 'Close' })).toBeNull()
    fireEvent.keyDown(input, { key: 'Escape' })
    expect(closed()).toBe(1)
  })

  it('after "#" lists the tags with their counts, offers to create an unknown one, and goes to the chosen one', async () => {
    const { store, input, rows, closed } = await mount()
    fireEvent.change(input, { target: { value: '#' } })
    expect(rows()).toEqual(['#home1 item', '#work2 items'])
    // A name no item carries is offered for creating, after the matches.
    fireEvent.change(input, { target: { value: '#wo' } })
    expect(rows()).toEqual(['#work2 items', 'Create tag #wo'])
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(closed()).toBe(1)
    await waitFor(() => expect(store.getState().tagFilter).toBe('work'))
    fireEvent.change(input, { target: { value: '#zzz' } })
    expect(rows()).toEqual(['Create tag #zzz'])
    fireEvent.keyDown(input, { key: 'Enter' })
    await waitFor(() => expect(store.getState().tagFilter).toBe('zzz'))
  })

  it('moves with the arrows, wrapping, and ignores Enter while an input method composes', async () => {
    const { store, input, rows } = await mount()
    fireEvent.change(input, { target: { value: 'w' } })
    expect(rows().slice(0, 2)).toEqual(['Weekend', 'Work plan'])
    const selected = () => screen.getAllByTestId('quick-switcher-row').findIndex((r) => r.getAttribute('aria-selected') === 'true')
    expect(selected()).toBe(0)
    fireEvent.keyDown(input, { key: 'ArrowUp' })
    expect(selected()).toBe(rows().length - 1)
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    expect(selected()).toBe(1)
    fireEvent.keyDown(input, { key: 'Enter', isComposing: true })
    fireEvent.keyDown(input, { key: 'Enter', keyCode: 229 })
    expect(store.getState().selectedId).toBeNull()
    fireEvent.keyDown(input, { key: 'Enter' })
    const work = store.getState().items.find((n) => n.title === 'Work plan')!
    await waitFor(() => expect(store.getState().selectedId).toBe(work.id))
  })

  it('runs a command and offers "Clear filters" only with a filter', async () => {
    const { store, frame, input, rows } = await mount('>')
    expect(rows().some((r) => r?.startsWith('Clear filters'))).toBe(false)
    fireEvent.change(input, { target: { value: '>zen' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(frame.zen).toBe(true)
    await store.selectTag('home')
    fireEvent.change(input, { target: { value: '>clear' } })
    await waitFor(() => expect(rows()).toEqual(['Clear filters']))
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(store.getState().tagFilter).toBeNull()
    fireEvent.change(input, { target: { value: '>nothing like it' } })
    expect(screen.getByText('No matching command')).toBeTruthy()
  })

  it('shows body hits of the search index "In the text" with the line around the hit, and opens the chosen one', async () => {
    const { store, input } = await mount()
    const hit = await createNote('Shopping', 'Intro line\nBuy **oat** milk and bread\n', [], false, 'note', null, { counted: false })
    await createNote('Oatmeal recipe', 'Soak the oat flakes', [], false, 'note', null, { counted: false })
    await store.refresh()
    const group = (name: string) => screen.queryByRole('group', { name })
    fireEvent.change(input, { target: { value: 'oa' } })
    // Two characters ask the index nothing.
    expect(group('In the text')).toBeNull()
    fireEvent.change(input, { target: { value: 'oat milk' } })
    await waitFor(() => expect(group('In the text')).not.toBeNull(), { timeout: 10_000 })
    const row = within(group('In the text')!).getByRole('option')
    expect(row.textContent).toBe('ShoppingBuy oat milk and bread')
    expect(row.querySelector('mark')?.textContent).toBe('oat')
    fireEvent.change(input, { target: { value: 'oat' } })
    // A title hit is listed among the items and not again in the text.
    await waitFor(() => expect(within(group('In the text')!).getAllByRole('option').map((r) => r.textContent)).toEqual(['ShoppingBuy oat milk and bread']))
    fireEvent.click(within(group('In the text')!).getByRole('option'))
    await waitFor(() => expect(store.getState().selectedId).toBe(hit.id))
  })

  it('finds a vault item "In the text" by its plain fields, never by a secret, a damaged body\'s included', async () => {
    const { store, input } = await mount()
    await createNote('Bank', JSON.stringify({ url: 'https://bank.example', username: 'annlee', password: 'hunter2secret', totp: 'JBSWY3DPEHPK3PXP' }), [], false, 'login', null, { counted: false })
    await createNote('Travel card', JSON.stringify({ cardholderName: 'Ann', cardNumber: '4111111111111111', cvv: '737' }), [], false, 'card', null, { counted: false })
    // Cut short by a failed write on another device.
    await createNote('Old login', '{"username":"olduser","password":"oldsecretpw', [], false, 'login', null, { counted: false })
    await store.refresh()
    // The texts the index has answered, so each check below reads the answer to its own text.
    const index = indexKeeperFor(store).index
    const ask = index.query.bind(index)
    const answered: string[] = []
    vi.spyOn(index, 'query').mockImplementation(async (q) => {
      const got = await ask(q)
      if (got) answered.push(q)
      return got
    })
    const group = (name: string) => screen.queryByRole('group', { name })
    fireEvent.change(input, { target: { value: 'annlee' } })
    await waitFor(() => expect(within(group('In the text')!).getAllByRole('option').map((r) => r.textContent?.startsWith('Bank'))).toEqual([true]), { timeout: 10_000 })
    for (const secret of ['hunter2secret', 'JBSWY3DP', '4111111111111111', '737', 'oldsecretpw', 'olduser']) {
      fireEvent.change(input, { target: { value: secret } })
      await waitFor(() => expect(answered).toContain(secret), { timeout: 10_000 })
      await act(async () => {})
      expect(group('In the text'), secret).toBeNull()
    }
  })
})
