import { describe, expect, it } from 'vitest'
import { cellNumber, columnIndex, columnLetters, evaluateGrid, formatValue, parseNumber, sortOrder, type FormulaResult } from './tableFormula'

/** The result of the formula in the last row's first cell, under the given rows. */
function resultOf(above: string[][], formula: string): FormulaResult {
  const rows = [...above, [formula]]
  return evaluateGrid(rows)[rows.length - 1][0]
}
const value = (v: number) => ({ value: v })
const ERR: FormulaResult = { error: true }

describe('formulas', () => {
  it.each<[string, string[][], string, FormulaResult]>([
    ['a range skips text', [['1'], ['2'], ['x']], '=SUM(A1:A3)', value(3)],
    ['a range skips the own cell', [['1'], ['2']], '=SUM(A1:A5)', value(3)],
    ['a direct reference to text is an error', [['1'], ['2'], ['x']], '=A3', ERR],
    ['an empty cell counts 0', [[''], ['4']], '=A1+A2', value(4)],
    ['outside the table', [['1']], '=B1', ERR],
    ['division by zero', [], '=1/0', ERR],
    ['square root of a negative', [], '=SQRT(-1)', ERR],
    ['ROUND to two places', [], '=ROUND(3.14159, 2)', value(3.14)],
    ['ROUND half away from zero', [], '=ROUND(1.005, 2)', value(1.01)],
    ['ROUND digits are truncated', [], '=ROUND(2.567, 1.9)', value(2.6)],
    ['ROUND digits outside 0 to 15', [], '=ROUND(1, 16)', ERR],
    ['ROUND negative digits', [], '=ROUND(1, -1)', ERR],
    ['LOG base 10', [], '=LOG(1000)', value(3)],
    ['LOG base 2', [], '=LOG(8, 2)', value(3)],
    ['LOG base 1', [], '=LOG(8, 1)', ERR],
    ['LOG base 0', [], '=LOG(8, 0)', ERR],
    ['LOG of zero', [], '=LOG(0)', ERR],
    ['precedence and unary minus', [], '=2+3*-2', value(-4)],
    ['parentheses', [], '=(2+3)*2', value(10)],
    ['.5 is a number', [], '=.5*4', value(2)],
    ['constants with and without ()', [], '=PI()+TAU-3*PI', value(0)],
    ['PHI', [], '=ROUND(PHI, 3)', value(1.618)],
    ['MEDIAN of an even count', [['4'], ['1'], ['3'], ['2']], '=MEDIAN(A1:A4)', value(2.5)],
    ['MIN of nothing', [['x']], '=MIN(A1:A1)', ERR],
    ['SUM of nothing', [], '=SUM()', value(0)],
    ['COUNT counts numbers only', [['1'], ['a'], [''], ['$1,200']], '=COUNT(A1:A4)', value(2)],
    ['AVERAGE mixes ranges and expressions', [['2'], ['4']], '=AVERAGE(A1:A2, 9)', value(5)],
    ['currency and groups in a cell', [['€ 1,234.5']], '=A1*2', value(2469)],
    ['a range outside a function', [['1'], ['2']], '=A1:A2', ERR],
    ['a range inside a fixed function', [['1'], ['2']], '=ABS(A1:A2)', ERR],
    ['text after the formula', [], '=1 2', ERR],
    ['an unknown function', [], '=FOO(1)', ERR],
    ['a name without arguments', [], '=SUM', ERR],
    ['a character outside the language', [], '=1+"2"', null],
    ['a lone "="', [], '=', null],
    ['plain text', [], 'hello', null],
    ['lower-case names and references', [['5']], '=abs(-a1)', value(5)],
  ])('%s: %s', (_, above, formula, expected) => {
    expect(resultOf(above, formula)).toEqual(expected)
  })

  it('a reference cycle makes every formula on it an error, and only those', () => {
    const grid = evaluateGrid([['=A1', '=B1+1', '=A1+1', '5', '=D1*2']])
    expect(grid[0]).toEqual([ERR, ERR, ERR, null, value(10)])
    const pair = evaluateGrid([['=B1', '=A1'], ['=A1+1', '3']])
    expect(pair).toEqual([[ERR, ERR], [ERR, null]])
  })

  it('a cycle through a range is an error', () => {
    expect(evaluateGrid([['=A2'], ['=SUM(A1:A3)'], ['1']])).toEqual([[ERR], [ERR], [null]])
  })

  it('a formula counts another formula\'s result', () => {
    expect(evaluateGrid([['2', '=A1*3', '=SUM(A1:B1)']])[0]).toEqual([null, value(6), value(8)])
  })

  it('RAND stays the same for the same cell and text', () => {
    const a = evaluateGrid([['=RAND()', '=RAND()+RAND()']])
    const b = evaluateGrid([['=RAND()', '=RAND()+RAND()']])
    expect(a).toEqual(b)
    const v = (a[0][0] as { value: number }).value
    expect(v).toBeGreaterThanOrEqual(0)
    expect(v).toBeLessThan(1)
  })

  it.each<[string, string[][]]>([
    ['parentheses nested 20,000 deep', [['=' + '('.repeat(20000) + '1' + ')'.repeat(20000)]]],
    ['50,000 signs in a row', [['=' + '-'.repeat(50000) + '1']]],
    ['a chain of 20,000 references', Array.from({ length: 20000 }, (_, i) => [i === 19999 ? '1' : `=A${i + 2}`])],
  ])('%s is an error, not a crash', (_, rows) => {
    expect(evaluateGrid(rows)[0][0]).toEqual(ERR)
  })

  it('a chain of 400 references and parentheses 400 deep still count', () => {
    const chain = Array.from({ length: 400 }, (_, i) => [i === 399 ? '7' : `=A${i + 2}`])
    expect(evaluateGrid(chain)[0][0]).toEqual(value(7))
    expect(resultOf([], '=' + '('.repeat(400) + '2' + ')'.repeat(400))).toEqual(value(2))
  })

  // A big grid: on a loaded two-core machine this alone can take longer than the default bound.
  it('aggregates over 300,000 values', { timeout: 60_000 }, () => {
    const rows = [['=MIN(A2:Z10001, A2:Z10001)+MAX(A2:Z10001, A2:Z10001)+COUNT(A2:Z10001, A2:Z10001, A2:Z10001)'], ...Array.from({ length: 10000 }, () => Array<string>(26).fill('2'))]
    expect(evaluateGrid(rows)[0][0]).toEqual(value(4 + 3 * 260000))
  })

  it('reads columns in bijective base 26', () => {
    expect(['A', 'Z', 'AA', 'AZ', 'BA', 'ZZ', 'AAA'].map(columnIndex)).toEqual([0, 25, 26, 51, 52, 701, 702])
    expect([0, 25, 26, 701, 702].map(columnLetters)).toEqual(['A', 'Z', 'AA', 'ZZ', 'AAA'])
    expect(resultOf([['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12', '13', '14', '15', '16', '17', '18', '19', '20', '21', '22', '23', '24', '25', '26', '27']], '=AA1')).toEqual(value(27))
  })

  it.each<[string, number | null]>([
    ['1,234,567', 1234567],
    ['-12.5', -12.5],
    ['$5', 5],
    ['5 £', 5],
    ['1,23', null],
    ['12,3456', null],
    ['$$5', null],
    ['5%', null],
  ])('the cell number of %s', (text, n) => {
    expect(cellNumber(text)).toBe(n)
  })
})

describe('shown values', () => {
  it.each<[number, string, string]>([
    [1234.5, 'en', '1,234.5'],
    [1234.5, 'de', '1.234,5'],
    [1 / 3, 'en', '0.3333'],
    [0.1 + 0.2, 'en', '0.3'],
    [-0.00000000001, 'en', '0'],
  ])('%d in %s', (n, lang, text) => {
    expect(formatValue(n, lang)).toBe(text)
  })
})

describe('numbers for sorting', () => {
  it.each<[string, string, number | null]>([
    ['1,5', 'en', 1.5],
    ['1,500', 'en', 1500],
    ['1,500', 'de', 1.5],
    ['1.500', 'de', 1500],
    ['1.500', 'en', 1.5],
    ['1,234,567', 'de', 1234567],
    ['1.234,56', 'en', 1234.56],
    ['1,234.56', 'de', 1234.56],
    ['12,34,567', 'en', null],
    ['USD 1,200', 'en', 1200],
    ['1 200 EUR', 'fr', 1200],
    ['\u22125', 'en', -5],
    ['\u20135%', 'en', -5],
    ['+7‰', 'en', 7],
    ["1'000", 'de', 1000],
    ['€3.50', 'en', 3.5],
    ['apple', 'en', null],
    ['1.234.567', 'en', 1234567],
    ['1.2.3', 'en', null],
    ['1.2.34', 'en', null],
    ['', 'en', null],
    ['.', 'en', null],
  ])('%s in %s', (text, lang, n) => {
    expect(parseNumber(text, lang)).toBe(n)
  })

  it('sorts numbers before text, empty values last, equal values stable', () => {
    const values = ['10', '9', '', 'apple', '1,5']
    expect(sortOrder(values, 'en').map((i) => values[i])).toEqual(['1,5', '9', '10', 'apple', ''])
    expect(sortOrder(values, 'en', true).map((i) => values[i])).toEqual(['apple', '10', '9', '1,5', ''])
    const same = ['b', 'B', 'a']
    expect(sortOrder(same, 'en')).toEqual([2, 0, 1])
    expect(sortOrder(['item 10', 'item 9'], 'en')).toEqual([1, 0])
  })
})
