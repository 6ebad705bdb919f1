import { describe, expect, it } from 'vitest'
import { fittingButtons } from './formatBarFit'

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
