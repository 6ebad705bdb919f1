// @vitest-environment jsdom
// The delete confirmation names the folders as they are called, whatever their names hold.
import { cleanup, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import type { FolderRecord } from '@/store/folders'
import { FolderDeleteDialog } from './FolderDeleteDialog'

beforeAll(async () => {
  await bootLanguage
})
afterEach(cleanup)

describe('FolderDeleteDialog', () => {
  it.each(['<b>Evil</b> & <i>x</i>', '{{parent}}', '<0>zero</0>', '<script>x</script>', 'a<br/>b', 'Plain'])(
    'a folder named %s is named literally, and so is its parent',
    (name) => {
      const folders: FolderRecord[] = [
        { id: 'p', name: `${name} parent`, parentId: null, order: 0 },
        { id: 'x', name, parentId: 'p', order: 0 },
      ]
      render(<FolderDeleteDialog folder={folders[1]} folders={folders} onConfirm={() => {}} onClose={() => {}} />)
      expect(screen.getByRole('dialog').querySelector('p')?.textContent).toBe(
        `“${name}” will be deleted. Its notes and subfolders move to “${name} parent”. No notes are deleted.`,
      )
    },
  )
})
