// The line that shows where a dragged entry will land.
export function DropIndicator({ edge, inset = 0 }: { edge: 'top' | 'bottom' | 'start' | 'end'; inset?: number }) {
  const vertical = edge === 'top' || edge === 'bottom'
  const pos = vertical
    ? { [edge]: -1, insetInlineStart: inset, insetInlineEnd: inset, height: 2 }
    : { [edge === 'start' ? 'insetInlineStart' : 'insetInlineEnd']: -1, top: inset, bottom: inset, width: 2 }
  return <span aria-hidden="true" className="ml-drop-indicator pointer-events-none absolute z-10 rounded-full bg-accent" style={pos} />
}
