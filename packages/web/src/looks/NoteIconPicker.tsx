// The icon of one item: each pick is written at once, Cancel writes back what
// was seen, and closing after a pick reports it.
import { useRef } from 'react'
import { itemLookKey, restoreLook, setItemLook } from '@/store/itemLooks'
import { LookPicker } from './LookPicker'
import type { UserSettings } from '@/store/userSettingsShape'

export function NoteIconPicker({ noteId, name, settings, mutateSettings, onSaved, onClose }: {
  noteId: string
  name: string
  settings: UserSettings
  mutateSettings: (change: (s: UserSettings) => UserSettings) => void
  onSaved?: () => void
  onClose: () => void
}) {
  const picked = useRef(false)
  const key = itemLookKey(noteId)
  return (
    <LookPicker
      target={{ kind: 'note', lookKey: key, name }}
      styles={settings.itemStyles}
      onPick={(pick) => {
        if (pick.icon === undefined) return
        picked.current = true
        mutateSettings((s) => {
          const itemStyles = setItemLook(s.itemStyles, key, { icon: pick.icon })
          return itemStyles === s.itemStyles ? s : { ...s, itemStyles }
        })
      }}
      onCancel={(seen) => {
        picked.current = false
        mutateSettings((s) => {
          const itemStyles = restoreLook(s.itemStyles, key, { icon: seen.icon, color: s.itemStyles[key]?.color?.v ?? null })
          return itemStyles === s.itemStyles ? s : { ...s, itemStyles }
        })
      }}
      onClose={() => {
        if (picked.current) onSaved?.()
        onClose()
      }}
    />
  )
}
