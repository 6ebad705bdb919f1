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
