import { describe, expect, it } from 'vitest'
import { sortTags } from './tagOrder'

describe('sortTags', () => {
  it('orders numbers by value and ignores case and accents', () => {
    const input = ['tag10', 'Zeta', 'tag2', 'alpha', 'tag1']
    expect(sortTags(input)).toEqual(['alpha', 'tag1', 'tag2', 'tag10', 'Zeta'])
    expect(input[0]).toBe('tag10') // a copy, not sorted in place
  })

  it('treats Éte and ete as equal', () => {
    const collated = sortTags(['f', 'Éte', 'd', 'ete'])
    expect(collated.slice(1, 3).sort()).toEqual(['ete', 'Éte'].sort())
    expect([collated[0], collated[3]]).toEqual(['d', 'f'])
  })
})
