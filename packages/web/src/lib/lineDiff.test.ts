import { describe, expect, it } from 'vitest'
import { diffLines } from './lineDiff'

const parts = (a: string[], b: string[], maxEdits?: number) =>
  diffLines(a, b, maxEdits).map((p) => `${p.added ? '+' : p.removed ? '-' : '='}${p.value.join(',')}`)

describe('diffLines', () => {
  it.each<[string, string[], string[], string[]]>([
    ['one line changed in the middle', ['a', 'b', 'c'], ['a', 'B', 'c'], ['=a', '-b', '+B', '=c']],
    ['a line added at the end', ['a', 'b'], ['a', 'b', 'c'], ['=a,b', '+c']],
    ['a line removed at the start', ['a', 'b'], ['b'], ['-a', '=b']],
    ['the same', ['a', 'b'], ['a', 'b'], ['=a,b']],
    ['both empty', [], [], []],
    ['a shared line between changes', ['a', 'x', 'b'], ['c', 'x', 'd'], ['-a', '+c', '=x', '-b', '+d']],
  ])('%s', (_name, a, b, want) => {
    expect(parts(a, b)).toEqual(want)
  })

  it('takes a middle past the edit bound as replaced whole, the shared start and end kept', () => {
    expect(parts(['s', 'a', 'x', 'b', 'e'], ['s', 'c', 'x', 'd', 'e'], 2)).toEqual(['=s', '-a,x,b', '+c,x,d', '=e'])
  })

  it('diffs two 20,000-line bodies that differ throughout as replaced whole', () => {
    const a = Array.from({ length: 20_000 }, (_, i) => `mine ${i}`)
    const b = Array.from({ length: 20_000 }, (_, i) => `theirs ${i}`)
    const out = diffLines(['top', ...a, 'end'], ['top', ...b, 'end'])
    expect(out.map((p) => [p.added ? '+' : p.removed ? '-' : '=', p.count])).toEqual([['=', 1], ['-', 20_000], ['+', 20_000], ['=', 1]])
  })
})
