import { describe, expect, it } from 'vitest'
import { samePhrase } from './samePhrase'

const PHRASE = 'abandon math mimic master filter design carbon crystal rookie group knife young'

describe('samePhrase', () => {
  it.each([
    ['identical', PHRASE, PHRASE, true],
    ['outer spaces', `  ${PHRASE}\n`, PHRASE, true],
    ['runs of spaces and tabs inside', PHRASE.replaceAll(' ', ' \t  '), PHRASE, true],
    ['capitals', PHRASE.toUpperCase(), PHRASE, true],
    ['one word differs', PHRASE.replace('young', 'yield'), PHRASE, false],
    ['one word missing', PHRASE.replace(' young', ''), PHRASE, false],
    ['longer', `${PHRASE} extra`, PHRASE, false],
    ['empty against a phrase', '', PHRASE, false],
    ['words joined', PHRASE.replace('math mimic', 'mathmimic'), PHRASE, false],
    ['same length, other bytes', 'aaaa', 'aaab', false],
    ['non-ASCII of equal character count but other byte length', 'é', 'e', false],
  ])('%s', (_case, a, b, same) => {
    expect(samePhrase(a, b)).toBe(same)
    expect(samePhrase(b, a)).toBe(same)
  })
})
