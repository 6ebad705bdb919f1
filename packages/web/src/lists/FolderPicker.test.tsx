// @vitest-environment jsdom
// The folder picker in note mode: spaces as sections, the none option, the marked folder and search.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import type { FolderRecord } from '@/store/folders'
import { expansion } from './folderTreeModel'
import { FolderPicker, type FolderPickerProps } from './FolderPicker'

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  expansion.reset()
})
afterEach(cleanup)

const folder = (id: string, name: string, parentId: string | null): FolderRecord => ({ id, name, parentId, order: 0 })
const folders = [folder('p', 'Home stuff', null), folder('w', 'Office', null), folder('w1', 'Reports', 'w')]
const itemStyles = { 'f:w': { space: { v: 'work', at: '2026-01-01T00:00:00.000Z' } } }

function picker(over: Partial<FolderPickerProps> = {}) {
  const onPick = vi.fn()
  render(
    <FolderPicker
      mode={{ kind: 'note', current: 'w1' }}
      folders={folders}
      itemStyles={itemStyles}
      spaces={{ on: true, filter: null }}
      onPick={onPick}
      onCreate={async () => null}
      onClose={() => {}}
      {...over}
    />,
  )
  return { onPick, root: screen.getByTestId('folder-picker') }
}

describe('FolderPicker in note mode', () => {
  it('shows Personal and Work sections, "Unfiled" in Personal, and marks the current folder', () => {
    const { root, onPick } = picker()
    const personal = within(root).getByRole('region', { name: 'Personal' })
    const work = within(root).getByRole('region', { name: 'Work' })
    expect(within(personal).getByText('Home stuff')).toBeTruthy()
    expect(within(personal).getByText('Unfiled')).toBeTruthy()
    expect(within(work).getByText('Office')).toBeTruthy()
    expect(within(work).getByText('Reports').closest('[role="treeitem"]')?.getAttribute('aria-selected')).toBe('true')
    fireEvent.click(within(personal).getByText('Unfiled'))
    expect(onPick).toHaveBeenCalledWith(null)
  })

  it('opened for a move to a space shows only that section', () => {
    const { root } = picker({ spaces: { on: true, filter: null, only: 'work' }, mode: { kind: 'note', current: null } })
    expect(within(root).queryByText('Home stuff')).toBeNull()
    expect(within(root).getByText('Office')).toBeTruthy()
  })

  it('search lists matching folders flat with their paths', async () => {
    const { root, onPick } = picker()
    fireEvent.change(screen.getByPlaceholderText('Search folders'), { target: { value: 'rep' } })
    fireEvent.click(await within(root).findByText('Office / Reports'))
    expect(onPick).toHaveBeenCalledWith('w1')
  })
})
