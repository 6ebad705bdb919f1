import { describe, expect, it } from 'vitest'
import { committedValue, parseStepperText, stepDecimals, steppedValue } from './NumberStepper'

describe('number stepper', () => {
  it('reads a comma as the decimal point and refuses what is not a number', () => {
    expect(parseStepperText(' 1,26 ')).toBe(1.26)
    expect(parseStepperText('-3')).toBe(-3)
    expect(parseStepperText('.5')).toBe(0.5)
    for (const bad of ['', 'abc', '1.2.3', '1e5', '12345678901', 'Infinity', '--1']) expect(parseStepperText(bad)).toBeNull()
  })

  it('counts the decimals of a step', () => {
    expect([1, 0.5, 0.25, 0.001, 1e-7, 2.5e-3].map(stepDecimals)).toEqual([0, 1, 2, 3, 7, 4])
  })

  it.each([
    // typed, rules, committed
    [1.26, { min: 0, step: 0.5 }, 1.3],
    [1.26, { min: 0, step: 0.5, freeDecimals: true }, 1.26],
    [-4, { min: 0, step: 1 }, 0],
    [250, { min: 0, max: 100, step: 5 }, 100],
    [2.345, { step: 0.01 }, 2.35],
    [7.6, { step: 1 }, 8],
  ])('commits %s with %o as %s', (typed, rules, expected) => {
    expect(committedValue(typed, rules)).toBe(expected)
  })

  it.each([
    // current, direction, rules, result
    [1.3, 1, { min: 0, step: 0.5 }, 2], // 1.8 lands on the grid at 2
    [1.3, -1, { min: 0, step: 0.5 }, 1], // 0.8 → 1
    [0.1 + 0.2, 1, { step: 0.1 }, 0.4], // float noise does not leak out
    [3, 1, { min: 1, step: 2 }, 5], // the grid counts from min
    [4, 1, { min: 1, step: 2 }, 7], // 6 lies halfway between 5 and 7 on the grid from 1: it rounds up
    [100, 1, { min: 0, max: 100, step: 5 }, 100],
    [0, -1, { min: 0, step: 5 }, 0],
    [1.3, 1, { min: 0, step: 0.5, freeDecimals: true }, 1.8],
    [null, 1, { step: 1, start: 10 }, 11],
    [null, 1, { step: 1, quickValues: [5, 10, 15] }, 11],
    [null, 1, { step: 1, quickValues: [5, 10, 15, 20] }, 11],
    [null, -1, { step: 1, min: 3 }, 3],
    [null, 1, { step: 1 }, 1],
  ] as const)('steps %s by %s with %o to %s', (current, direction, rules, expected) => {
    expect(steppedValue(current, direction, rules)).toBe(expected)
  })
})
