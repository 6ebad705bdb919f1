import { expect, it } from 'vitest'
import { basename, dirname, extname, join, normalize } from './path'

it.each([
  [normalize('/a//b/./c/../d'), '/a/b/d'],
  [normalize('a/../../b'), '../b'],
  [normalize('/../x'), '/x'],
  [normalize(''), '.'],
  [join('/home/u', 'notes', '../docs/a.md'), '/home/u/docs/a.md'],
  [dirname('/home/u/a.md'), '/home/u'],
  [dirname('/a.md'), '/'],
  [dirname('a.md'), '.'],
  [basename('/home/u/Note.md'), 'Note.md'],
  [basename('/home/u/Note.md', '.md'), 'Note'],
  [extname('/home/u/Note.tar.gz'), 'gz'],
  [extname('/home/u/.bashrc'), ''],
])('%s = %s', (got, want) => {
  expect(got).toBe(want)
})
