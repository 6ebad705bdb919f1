import { renderToStaticMarkup } from 'react-dom/server'
import { describe, expect, it } from 'vitest'
import {
  MOOD_DARK_TEXT, MOOD_LIGHT_TEXT, MoodFace, contrastRatio, moodColor, moodTextColor, nearestMoodStep, relativeLuminance,
  textColorOn,
} from './moodGlyphs'
import { PALETTE_COLORS as PALETTE } from '@/store/trackers'

describe('mood glyphs', () => {
  it('colours moods in pairs: red, orange, yellow, green, blue', () => {
    const colours = Array.from({ length: 10 }, (_, i) => moodColor(i + 1))
    expect(colours).toEqual([
      PALETTE.red, PALETTE.red, PALETTE.orange, PALETTE.orange, PALETTE.yellow, PALETTE.yellow,
      PALETTE.green, PALETTE.green, PALETTE.blue, PALETTE.blue,
    ])
  })

  it('computes luminance and contrast as WCAG does', () => {
    expect(relativeLuminance('#ffffff')).toBeCloseTo(1, 6)
    expect(relativeLuminance('#000')).toBe(0)
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 6)
    expect(contrastRatio('#ffffff', '#000000')).toBeCloseTo(21, 6)
    // A known pair: #777777 on white is 4.48:1.
    expect(contrastRatio('#777777', '#ffffff')).toBeCloseTo(4.48, 2)
    expect(() => relativeLuminance('blue')).toThrow()
  })

  it('picks the text colour with the higher contrast, not a fixed one per mood', () => {
    // Yellow (mood 5) gets dark digits, blue (mood 10) white ones.
    expect(moodTextColor(5)).toBe(MOOD_DARK_TEXT)
    expect(moodTextColor(10)).toBe(MOOD_LIGHT_TEXT)
    for (let mood = 1; mood <= 10; mood++) {
      const fill = moodColor(mood)
      const chosen = moodTextColor(mood)
      const other = chosen === MOOD_DARK_TEXT ? MOOD_LIGHT_TEXT : MOOD_DARK_TEXT
      expect(contrastRatio(fill, chosen)).toBeGreaterThan(contrastRatio(fill, other))
    }
    expect(textColorOn('#fafafa')).toBe(MOOD_DARK_TEXT)
    expect(textColorOn('#101010')).toBe(MOOD_LIGHT_TEXT)
  })

  it.each([
    [1, 1], [2, 1], [3, 3], [4, 3], [6, 5], [8, 7], [8.5, 7], [9, 10], [0, 1], [12, 10],
  ])('nearest step of %s is %s (ties go to the lower)', (value, step) => {
    expect(nearestMoodStep(value)).toBe(step)
  })

  it('draws the face with the fill, the digits colour and half-size text', () => {
    const html = renderToStaticMarkup(<MoodFace mood={5} size={28} />)
    expect(html).toContain('background:#f08c00')
    expect(html).toContain(`color:${MOOD_DARK_TEXT}`)
    expect(html).toContain('font-size:14px')
    expect(html).toContain('>5<')
  })
})
