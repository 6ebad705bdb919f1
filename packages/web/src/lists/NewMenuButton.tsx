// The list header's "+" that opens a menu of what can be made in the view, not one new item.
import { Plus } from '@phosphor-icons/react'
import { ContextMenu, type ContextMenuItem, useContextMenu } from '@/ui/ContextMenu'

export function NewMenuButton({ label, items }: { label: string; items: () => ContextMenuItem[] }) {
  const menu = useContextMenu()
  return (
    <>
      <button
        type="button"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={!!menu.state}
        onClick={(e) => menu.toggle(e, items(), true, undefined, true)}
        className="rounded-md p-1.5 hover:bg-fg/10"
      >
        <Plus size={18} aria-hidden="true" />
      </button>
      <ContextMenu state={menu.state} onClose={menu.close} />
    </>
  )
}
