// The drawing's context menu: the editor builds its own menu on a right-click, this reads its
// entries and shows them in the application's context menu instead, each with its label, its
// shortcut and its check mark and an icon by its action; choosing one clicks the editor's own.
// Entries of features the host keeps off (library, zen and view mode, statistics, element links,
// copy as SVG) are left out.
import {
  ArrowsClockwise,
  BoundingBox,
  ClipboardText,
  Copy,
  Crop,
  FlipHorizontal,
  FlipVertical,
  FrameCorners,
  GridFour,
  type Icon,
  Image as ImageIcon,
  Link,
  LockSimple,
  MagnetStraight,
  PaintBrush,
  PaintBucket,
  PencilLine,
  Scissors,
  SelectionAll,
  Stack,
  TextAa,
  Trash,
} from '@phosphor-icons/react'
import { type ReactNode, type RefObject, useEffect } from 'react'
import { ContextMenu, type ContextMenuItem, useContextMenu } from '@/ui/ContextMenu'

export const LEFT_OUT_ACTIONS = new Set(['addToLibrary', 'zenMode', 'viewMode', 'stats', 'copyElementLink', 'linkToElement', 'copyAsSvg'])

const ICONS: Readonly<Record<string, Icon>> = {
  cut: Scissors,
  copy: Copy,
  paste: ClipboardText,
  copyAsPng: ImageIcon,
  selectAll: SelectionAll,
  gridMode: GridFour,
  objectsSnapMode: MagnetStraight,
  toggleFrameRendering: FrameCorners,
  crop: Crop,
  copyStyles: PaintBrush,
  pasteStyles: PaintBucket,
  group: BoundingBox,
  ungroup: BoundingBox,
  bindText: TextAa,
  unbindText: TextAa,
  createContainerFromText: TextAa,
  sendBackward: Stack,
  bringForward: Stack,
  sendToBack: Stack,
  bringToFront: Stack,
  flipHorizontal: FlipHorizontal,
  flipVertical: FlipVertical,
  toggleLinearEditor: PencilLine,
  hyperlink: Link,
  duplicateSelection: Copy,
  toggleElementLock: LockSimple,
  deleteSelectedElements: Trash,
  wrapSelectionInFrame: FrameCorners,
  removeAllElementsFromFrame: FrameCorners,
  toggleShapeSwitch: ArrowsClockwise,
}

/** One entry of the editor's menu as read from its page. */
export interface EditorMenuEntry {
  kind: 'entry' | 'separator'
  action?: string
  label?: string
  shortcut?: string
  checked?: boolean
  dangerous?: boolean
  choose?: () => void
}

/** The editor's menu as entries of the application's: left-out ones dropped, separators only between entries. */
export function drawingMenuItems(entries: readonly EditorMenuEntry[]): ContextMenuItem[] {
  const out: ContextMenuItem[] = []
  for (const e of entries) {
    if (e.kind === 'separator') {
      if (out.length > 0 && out[out.length - 1].kind !== 'separator') out.push({ kind: 'separator' })
      continue
    }
    if (!e.action || LEFT_OUT_ACTIONS.has(e.action) || !e.choose) continue
    out.push({
      label: e.label ?? e.action,
      icon: ICONS[e.action],
      shortcut: e.shortcut || undefined,
      checked: e.checked || undefined,
      destructive: e.action === 'deleteSelectedElements' || e.dangerous || undefined,
      onSelect: e.choose,
    })
  }
  while (out.length > 0 && out[out.length - 1].kind === 'separator') out.pop()
  return out
}

/** The entries of the editor's open menu element. */
export function readEditorMenu(menu: Element): EditorMenuEntry[] {
  const out: EditorMenuEntry[] = []
  for (const child of menu.children) {
    if (child.tagName === 'HR' || child.classList.contains('context-menu-item-separator')) {
      out.push({ kind: 'separator' })
      continue
    }
    const button = child.querySelector('button')
    if (!button) continue
    out.push({
      kind: 'entry',
      action: child.getAttribute('data-testid') ?? undefined,
      label: child.querySelector('.context-menu-item__label')?.textContent?.trim() ?? button.textContent?.trim() ?? '',
      shortcut: child.querySelector('.context-menu-item__shortcut')?.textContent?.trim() ?? '',
      checked: button.classList.contains('checkmark'),
      dangerous: button.classList.contains('dangerous'),
      choose: () => button.click(),
    })
  }
  return out
}

/** Watches the canvas for the editor's menu and shows it as the application's; returns the menu to render. */
export function useDrawingMenu(container: RefObject<HTMLElement | null>, closeEditorMenu: () => void): ReactNode {
  const menu = useContextMenu()
  const { open, close } = menu
  const shown = menu.state !== null
  // The editor closes its own menu on a press outside it, before the entry chosen here could
  // click it: presses on this menu do not reach the editor's listener on the document.
  useEffect(() => {
    if (!shown) return
    const keep = (e: PointerEvent) => {
      if (e.target instanceof Element && e.target.closest('[role="menu"]') && !container.current?.contains(e.target)) e.stopPropagation()
    }
    document.body.addEventListener('pointerdown', keep)
    return () => document.body.removeEventListener('pointerdown', keep)
  }, [shown, container])
  useEffect(() => {
    const root = container.current
    if (!root) return
    let at = { x: 0, y: 0 }
    const onContextMenu = (e: MouseEvent) => {
      at = { x: e.clientX, y: e.clientY }
    }
    root.addEventListener('contextmenu', onContextMenu, true)
    const observer = new MutationObserver(() => {
      const own = root.querySelector('.context-menu')
      if (!own || own.getAttribute('data-ml-read') === '1') return
      own.setAttribute('data-ml-read', '1')
      const items = drawingMenuItems(readEditorMenu(own))
      if (items.length === 0) return
      const fake = { clientX: at.x, clientY: at.y, preventDefault() {}, stopPropagation() {}, currentTarget: null, target: null }
      open(fake as never, items)
    })
    observer.observe(root, { childList: true, subtree: true })
    return () => {
      observer.disconnect()
      root.removeEventListener('contextmenu', onContextMenu, true)
    }
  }, [container, open])
  return (
    <ContextMenu
      state={menu.state}
      onClose={() => {
        close()
        closeEditorMenu()
      }}
    />
  )
}
