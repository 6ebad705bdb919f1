// Confirming a folder's deletion, with or without its subfolders.
import { useState } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { folderSubtree, type FolderRecord } from '@/store/folders'
import { CheckboxField } from '@/ui/Checkbox'
import { ConfirmModal } from '@/ui/ConfirmModal'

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
            <Trans t={t} i18nKey={key} values={{ folder: folder.name, parent: parent?.name ?? '' }} components={{ b: <strong /> }} />
          </p>
          {descendants > 0 && (
            <CheckboxField label={t('folders.deleteSubfolders', { count: descendants })} checked={branch} onChange={setBranch} />
          )}
        </div>
      }
    />
  )
}
