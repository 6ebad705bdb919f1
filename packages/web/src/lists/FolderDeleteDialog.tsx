// Confirming a folder's deletion, with or without its subfolders.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { folderSubtree, type FolderRecord } from '@/store/folders'
import { CheckboxField } from '@/ui/Checkbox'
import { ConfirmModal } from '@/ui/ConfirmModal'

// The names go in after translating, as plain text: a name is the user's and
// never markup or a placeholder to fill.
const FOLDER_SLOT = '\u0001'
const PARENT_SLOT = '\u0002'
const namesInto = (text: string, folder: string, parent: string): string =>
  text.split(/([\u0001\u0002])/).map((part) => (part === FOLDER_SLOT ? folder : part === PARENT_SLOT ? parent : part)).join('')

export function FolderDeleteDialog({ folder, folders, onConfirm, onClose }: {
  folder: FolderRecord
  folders: readonly FolderRecord[]
  onConfirm: (withSubfolders: boolean) => void
  onClose: () => void
}) {
  const { t } = useTranslation('shell')
  const [branch, setBranch] = useState(false)
  const descendants = folderSubtree([...folders], folder.id).size - 1
  const parent = folder.parentId ? folders.find((f) => f.id === folder.parentId) : undefined
  const key = `folders.deleteConfirm${branch ? 'Branch' : 'Body'}${parent ? 'Nested' : 'Root'}`
  return (
    <ConfirmModal
      variant="danger"
      title={t('folders.deleteConfirmTitle')}
      confirmLabel={t('folders.delete')}
      onConfirm={() => onConfirm(branch)}
      onClose={onClose}
      body={
        <div className="flex flex-col gap-3">
          <p>
            {namesInto(t(key, { folder: FOLDER_SLOT, parent: PARENT_SLOT }), folder.name, parent?.name ?? '')}
          </p>
          {descendants > 0 && (
            <CheckboxField label={t('folders.deleteSubfolders', { count: descendants })} checked={branch} onChange={setBranch} />
          )}
        </div>
      }
    />
  )
}
