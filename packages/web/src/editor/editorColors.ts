// The palettes of the editor: text colours, highlight colours, cell fills,
// fonts and sizes, by their lower-case names.
export const TEXT_COLORS = [
  { name: 'Gray', value: '#868e96' },
  { name: 'Red', value: '#e03131' },
  { name: 'Orange', value: '#e8590c' },
  { name: 'Yellow', value: '#f08c00' },
  { name: 'Green', value: '#2f9e44' },
  { name: 'Teal', value: '#0c8599' },
  { name: 'Blue', value: '#1971c2' },
  { name: 'Purple', value: '#7048e8' },
  { name: 'Pink', value: '#c2255c' },
] as const

export const TEXT_COLOR_BY_NAME: Record<string, string> = Object.fromEntries(TEXT_COLORS.map((c) => [c.name.toLowerCase(), c.value]))

/** Yellow has no value: it is the plain highlight. */
export const DEFAULT_HIGHLIGHT = null
export const HIGHLIGHT_COLORS = [
  { name: 'Gray', value: 'rgba(134, 142, 150, 0.32)' },
  { name: 'Red', value: 'rgba(255, 107, 107, 0.35)' },
  { name: 'Orange', value: 'rgba(255, 146, 43, 0.35)' },
  { name: 'Yellow', value: DEFAULT_HIGHLIGHT },
  { name: 'Green', value: 'rgba(64, 192, 87, 0.35)' },
  { name: 'Teal', value: 'rgba(18, 184, 134, 0.35)' },
  { name: 'Blue', value: 'rgba(51, 154, 240, 0.35)' },
  { name: 'Purple', value: 'rgba(151, 117, 250, 0.35)' },
  { name: 'Pink', value: 'rgba(240, 101, 149, 0.35)' },
] as const

/** Table cell fills: the highlight colours, with a stronger yellow. */
export const CELL_FILLS: Record<string, string> = Object.fromEntries(
  HIGHLIGHT_COLORS.map((c) => [c.name.toLowerCase(), c.value ?? 'rgba(250, 224, 108, 0.55)']),
)

export const NOTE_FONTS = [
  { name: 'Sans', value: 'ui-sans-serif, system-ui, sans-serif' },
  { name: 'Serif', value: 'ui-serif, Georgia, Cambria, serif' },
  { name: 'Mono', value: 'ui-monospace, SFMono-Regular, Menlo, monospace' },
] as const

export const TEXT_SIZES = [
  { name: 'Small', value: '0.85em' },
  { name: 'Large', value: '1.25em' },
  { name: 'Huge', value: '1.6em' },
] as const
