import { describe, expect, it } from 'vitest'
import { isDelimiterRow, isTableMetaLine, readTableFillComment, readTableWidthComment, tableCells, tableFillComment, tableWidthComment } from './tableDelimiterRow'
import { delimiterRow, isFormula, minColumnWidth, normalizeWidths, snapStep, widthsFromDelimiterRow } from './tableFormula'

describe('reading widths from a delimiter row', () => {
  it.each<[string, string, number[] | null]>([
    ['| a | b |', '| --- | --- |', null],
    ['| a | b |', '| -- | ------ |', [25, 75]],
    ['| a | b |', '|:--|-----:|', [29, 71]],
    ['| a | b | c |', '| - | --- | ----- |', [11, 33, 56]],
    ['| a | b | c |', '| - | -- | --- |', null],
    ['| name | value |', '| ---- | ----- |', null],
    ['| name | value |', '| -- | ------------ |', [14, 86]],
    ['| a | b |', '| x | --- |', null],
    ['| a |', '| -- |', null],
  ])('%s over %s', (header, delimiter, widths) => {
    expect(widthsFromDelimiterRow(header, delimiter)).toEqual(widths)
  })

  it('colons are not counted', () => {
    expect(widthsFromDelimiterRow('| a | b |', '| :--: | ------: |')).toEqual([25, 75])
  })
})

describe('writing a delimiter row', () => {
  it.each<[string, number[] | null, string]>([
    ['| a | b |', null, '| --- | --- |'],
    ['| a | b |', [30, 70], '| --- | ------- |'],
    ['| a | b |', [25, 75], '| --- | --------- |'],
    ['| a | b | c |', [20, 30, 50], '| ---- | ------ | ---------- |'],
    // A row that would only mirror the header's lengths is doubled until it cannot.
    ['| aaa | bbbbbbb |', [30, 70], '| ------ | -------------- |'],
  ])('%s with %j', (header, widths, row) => {
    const out = delimiterRow(header, widths)
    expect(out).toBe(row)
    if (widths) expect(widthsFromDelimiterRow(header, out)).toEqual(widths)
  })

  it('marks centred and right-aligned columns', () => {
    expect(delimiterRow('| a | b | c |', null, ['center', 'right', 'left'])).toBe('| :---: | ---: | --- |')
  })
})

describe('column width arithmetic', () => {
  it.each([
    [2, 10, 5],
    [5, 10, 5],
    [6, 9, 5],
    [10, 5, 5],
    [11, 5, 5],
    [21, 3, 1],
    [25, 2, 1],
  ])('%i columns: minimum %i %%, step %i %%', (n, min, step) => {
    expect(minColumnWidth(n)).toBe(min)
    expect(snapStep(n)).toBe(step)
    expect(snapStep(n, true)).toBe(1)
  })

  it.each<[(number | null)[], number[] | null]>([
    [[1, 3], [25, 75]],
    [[1, 1, 1], null],
    [[33, 33, 34], null],
    [[1, 99], [10, 90]],
    [[1, 1, 98], [10, 10, 80]],
    [[null, 50, 100], [33, 22, 45]],
    [[null, 1, 3], [33, 17, 50]],
    [[0, -1, 3], null],
    [[5], null],
    [[0, 0], null],
    [[1, 2, 3, 4, 5, 6, 7], [8, 8, 10, 14, 17, 20, 23]],
  ])('%j → %j', (input, out) => {
    const result = normalizeWidths(input)
    expect(result).toEqual(out)
    if (result) expect(result.reduce((a, b) => a + b, 0)).toBe(100)
  })

  it('keeps every column at the minimum', () => {
    const widths = normalizeWidths([1, 1, 1, 1, 96])!
    expect(widths.every((w) => w >= minColumnWidth(5))).toBe(true)
    expect(widths.reduce((a, b) => a + b, 0)).toBe(100)
  })
})

describe('the table comments', () => {
  it.each<[string, number | null]>([
    ['<!-- table-width: 60% -->', 60],
    ['<!--table-width:20%-->', 20],
    ['<!-- table-width: 10% -->', null],
    ['<!-- table-width: 100% -->', null],
    ['<!-- table-width: 1000% -->', null],
    ['<!-- table-width: 60 -->', null],
  ])('%s', (line, width) => expect(readTableWidthComment(line)).toBe(width))

  it('writes and reads fills by row and by cell', () => {
    const comment = tableFillComment([
      [null, 'green'],
      ['red', 'red'],
      ['blue', null],
    ])
    expect(comment).toBe('<!-- table-fill: r0c1=green r1=red r2c0=blue -->')
    expect(readTableFillComment(comment!)).toEqual([
      { row: 0, col: 1, color: 'green' },
      { row: 1, col: null, color: 'red' },
      { row: 2, col: 0, color: 'blue' },
    ])
    expect(tableFillComment([[null, null]])).toBeNull()
  })

  it('ignores fill entries out of form', () => {
    expect(readTableFillComment('<!-- table-fill: r1=red x=y r12345=blue r1c1234=red r1=Red r2=abcdefghijklmnopq -->')).toEqual([
      { row: 1, col: null, color: 'red' },
    ])
  })

  it('recognises the meta lines and delimiter rows', () => {
    expect(isTableMetaLine(tableWidthComment(40))).toBe(true)
    expect(isTableMetaLine('<!-- table-fill: r1=red -->')).toBe(true)
    expect(isTableMetaLine('<!-- other -->')).toBe(false)
    expect(isDelimiterRow('| --- | :-: |')).toBe(true)
    expect(isDelimiterRow('--- | ---')).toBe(true)
    expect(isDelimiterRow('| a | --- |')).toBe(false)
    expect(isDelimiterRow('-----')).toBe(false)
    expect(tableCells('| a \\| b | c |')).toEqual(['a \\| b', 'c'])
  })

  it('a formula is "=" and more', () => {
    expect([isFormula('=SUM(A1:A3)'), isFormula(' =1 '), isFormula('='), isFormula('x=1')]).toEqual([true, true, false, false])
  })
})
