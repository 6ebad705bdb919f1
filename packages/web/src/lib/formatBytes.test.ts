import { expect, it } from 'vitest'
import { formatBytes } from './formatBytes'

it.each([
  [0, '0 B'],
  [999, '999 B'],
  [1_000, '1.0 KB'],
  [1_500, '1.5 KB'],
  [999_949, '999.9 KB'],
  [1_250_000, '1.3 MB'],
  [2_500_000_000, '2.50 GB'],
])('formatBytes(%d) = %s', (n, text) => {
  expect(formatBytes(n)).toBe(text)
})
