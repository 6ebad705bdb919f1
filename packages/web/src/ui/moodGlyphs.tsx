// The journal's mood marks: a face (a square in the mood colour with the number)
// and a dot. The digits take whichever of dark and white contrasts more with the fill.
import { moodAnchor, PALETTE_COLORS } from '@/store/trackers'

export const MOOD_DARK_TEXT = '#1f2937'
export const MOOD_LIGHT_TEXT = '#ffffff'

/** Red for 1 and 2, orange for 3 and 4, yellow for 5 and 6, green for 7 and 8, blue for 9 and 10. */
export function moodColor(mood: number): string {
  if (mood <= 2) return PALETTE_COLORS.red
  if (mood <= 4) return PALETTE_COLORS.orange
  if (mood <= 6) return PALETTE_COLORS.yellow
  if (mood <= 8) return PALETTE_COLORS.green
  return PALETTE_COLORS.blue
}

/** WCAG relative luminance of a "#rrggbb" (or "#rgb") colour. */
export function relativeLuminance(hex: string): number {
  let h = hex.replace('#', '')
  if (h.length === 3) h = [...h].map((c) => c + c).join('')
  if (!/^[0-9a-f]{6}$/i.test(h)) throw new Error(`not a hex colour: ${hex}`)
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(h.slice(i, i + 2), 16) / 255
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

/** WCAG contrast ratio of two colours (1 to 21). */
export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

/** The text colour on a fill: dark or white, whichever has the higher contrast ratio. */
export function textColorOn(fill: string): string {
  return contrastRatio(fill, MOOD_DARK_TEXT) > contrastRatio(fill, MOOD_LIGHT_TEXT) ? MOOD_DARK_TEXT : MOOD_LIGHT_TEXT
}

export const moodTextColor = (mood: number): string => textColorOn(moodColor(mood))

/** The mood step nearest to a value; the lower step wins a tie. */
export const nearestMoodStep = (value: number): number => moodAnchor(value).value

export function MoodFace({ mood, size = 24 }: { mood: number; size?: number }) {
  return (
    <span
      className="ml-mood-face inline-flex shrink-0 items-center justify-center font-semibold tabular-nums select-none"
      data-mood={mood}
      style={{
        width: size,
        height: size,
        borderRadius: Math.round(size * 0.28),
        background: moodColor(mood),
        color: moodTextColor(mood),
        fontSize: size / 2,
        lineHeight: 1,
      }}
    >
      {mood}
    </span>
  )
}

export const MoodFaceLarge = ({ mood }: { mood: number }) => <MoodFace mood={mood} size={28} />
export const MoodFaceSmall = ({ mood }: { mood: number }) => <MoodFace mood={mood} size={16} />

export function MoodDot({ mood }: { mood: number }) {
  return <span aria-hidden="true" className="ml-mood-dot inline-block size-2 shrink-0 rounded-full" style={{ background: moodColor(mood) }} />
}
