import { describe, expect, it } from 'vitest'
import { fittingButtons, stripFade, stripMask } from './formatBarFit'

describe('fitting bar buttons', () => {
  it.each<[string, number[], number, number]>([
    ['everything fits exactly (gaps of 2 px)', [30, 30, 30], 94, 3],
    ['one pixel short: the "More" button takes 38 px + a gap', [30, 30, 30], 93, 1],
    ['room for two beside the reserve', [30, 30, 30, 30], 30 + 2 + 30 + 2 + 38, 2],
    ['nothing fits', [50], 10, 0],
    ['no buttons', [], 100, 0],
  ])('%s', (_, widths, room, count) => {
    expect(fittingButtons(widths, room)).toBe(count)
  })
})

describe('the touch strip', () => {
  it.each<[string, number, number, number, string]>([
    ['all of it shows', 0, 300, 300, 'none'],
    ['at the start with more after', 0, 300, 700, 'end'],
    ['in the middle', 200, 300, 700, 'both'],
    ['at the end', 400, 300, 700, 'start'],
    ['right to left, scrolled (negative offsets)', -200, 300, 700, 'both'],
    ['right to left, at the end', -400, 300, 700, 'start'],
  ])('%s', (_, scrolled, visible, total, fade) => {
    expect(stripFade(scrolled, visible, total)).toBe(fade)
  })

  it('fades only the sides with more content, mirrored right to left', () => {
    expect(stripMask('none', false)).toBeUndefined()
    expect(stripMask('end', false)).toBe('linear-gradient(to right, #000 0, #000 calc(100% - 24px), transparent 100%)')
    expect(stripMask('start', true)).toBe('linear-gradient(to left, transparent 0, #000 24px, #000 100%)')
    expect(stripMask('both', false)).toBe('linear-gradient(to right, transparent 0, #000 24px, #000 calc(100% - 24px), transparent 100%)')
  })
})
