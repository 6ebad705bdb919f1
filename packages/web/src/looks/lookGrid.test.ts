// Grid keys over sections of 10 and 5 icons in 8 columns: rows [0–7], [8–9], [10–14].
import { describe, expect, it } from 'vitest'
import { gridMove } from './lookGrid'

describe('gridMove', () => {
  it.each([
    ['Down from the first row keeps the column', 3, 'ArrowDown', 9],
    ['Down into a shorter row takes its nearest icon', 6, 'ArrowDown', 9],
    ['Down crosses into the next section', 8, 'ArrowDown', 10],
    ['Down from a short row keeps the column in the next section', 9, 'ArrowDown', 11],
    ['Up crosses back into the section before', 14, 'ArrowUp', 9],
    ['Up from the first row returns to the search field', 2, 'ArrowUp', 'search'],
    ['Down on the last row stays', 12, 'ArrowDown', 12],
    ['Right moves on in reading order', 7, 'ArrowRight', 8],
    ['Left stops at the first icon', 0, 'ArrowLeft', 0],
    ['Home goes to the first icon', 12, 'Home', 0],
    ['End goes to the last icon', 1, 'End', 14],
    ['other keys are not handled', 1, 'a', null],
  ] as const)('%s', (_name, from, key, want) => {
    expect(gridMove([10, 5], 8, from, key)).toBe(want)
  })

  it('swaps left and right in right-to-left layouts', () => {
    expect(gridMove([10, 5], 8, 3, 'ArrowLeft', true)).toBe(4)
    expect(gridMove([10, 5], 8, 3, 'ArrowRight', true)).toBe(2)
  })
})
