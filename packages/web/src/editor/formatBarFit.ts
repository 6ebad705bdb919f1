// How many bar buttons fit a width: buttons with 2 px gaps; when not all fit,
// 38 px are kept for the "More formatting" button.
export const BAR_GAP = 2
export const MORE_RESERVE = 38

/** The number of leading buttons (of the given widths) that fit into `room` pixels. */
export function fittingButtons(widths: readonly number[], room: number): number {
  const fit = (space: number) => {
    let used = 0
    for (let i = 0; i < widths.length; i++) {
      used += widths[i] + (i ? BAR_GAP : 0)
      if (used > space) return i
    }
    return widths.length
  }
  const all = fit(room)
  if (all === widths.length) return all
  return fit(room - MORE_RESERVE - BAR_GAP)
}

/** The fade of a scrolling strip: at the side (or sides) where more content lies. */
export function stripFade(scrolled: number, visible: number, total: number): 'none' | 'start' | 'end' | 'both' {
  const start = Math.abs(scrolled) > 1
  const end = Math.abs(scrolled) + visible < total - 1
  return start && end ? 'both' : start ? 'start' : end ? 'end' : 'none'
}

/** The mask that fades a strip's sides with more content (24 px), for a left-to-right or right-to-left bar. */
export function stripMask(fade: ReturnType<typeof stripFade>, rtl: boolean): string | undefined {
  if (fade === 'none') return undefined
  const start = fade === 'start' || fade === 'both' ? 'transparent 0, #000 24px' : '#000 0'
  const end = fade === 'end' || fade === 'both' ? '#000 calc(100% - 24px), transparent 100%' : '#000 100%'
  return `linear-gradient(to ${rtl ? 'left' : 'right'}, ${start}, ${end})`
}
