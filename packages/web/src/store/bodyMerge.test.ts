import { describe, expect, it } from 'vitest'
import { mergeBodies } from './bodyMerge'

const base = '# Herbs\n- [ ] basil\n- [ ] mint\n- [ ] sage'

describe('mergeBodies', () => {
  it.each([
    ['a tick beside typing on another line', base.replace('[ ] basil', '[x] basil'), base.replace('sage', 'sage, two pots'), '# Herbs\n- [x] basil\n- [ ] mint\n- [ ] sage, two pots', true],
    ['a tick on the very line being typed', base.replace('[ ] mint', '[x] mint'), base.replace('mint', 'mint and thyme'), '# Herbs\n- [ ] basil\n- [x] mint and thyme\n- [ ] sage', true],
    ['a quick add while typing at the end', `${base}\n- [ ] dill`, `${base}\n- [ ] parsley`, `${base}\n- [ ] parsley\n- [ ] dill`, true],
    ['a quick add while typing in the middle', `${base}\n- [ ] dill`, base.replace('# Herbs', '# Herbs for May'), '# Herbs for May\n- [ ] basil\n- [ ] mint\n- [ ] sage\n- [ ] dill', true],
    ['the same change on both sides', base.replace('mint', 'mint!'), base.replace('mint', 'mint!'), base.replace('mint', 'mint!'), true],
    ['one line rewritten on both sides', base.replace('mint', 'peppermint'), base.replace('mint', 'spearmint'), base.replace('- [ ] mint', '- [ ] spearmint\n- [ ] peppermint'), false],
  ])('%s', (_name, theirs, ours, text, clean) => {
    expect(mergeBodies(base, ours, theirs)).toEqual({ text, clean })
  })

  it('answers one side when the other did not move', () => {
    expect(mergeBodies(base, base, 'x')).toEqual({ text: 'x', clean: true })
    expect(mergeBodies(base, 'y', base)).toEqual({ text: 'y', clean: true })
  })

  it('merges bodies of 20,000 lines that one side rewrote throughout: nothing of either side lost', () => {
    const old = Array.from({ length: 20_000 }, (_, i) => `line ${i}`)
    const theirs = old.map((l) => `${l}, rewritten`)
    const ours = [...old]
    ours[10_000] = 'typed here'
    const merged = mergeBodies(old.join('\n'), ours.join('\n'), theirs.join('\n'))
    expect(merged.clean).toBe(false)
    const got = new Set(merged.text.split('\n'))
    expect([...theirs, 'typed here'].filter((l) => !got.has(l))).toEqual([])
    // The other side alone moved: its body, whole.
    expect(mergeBodies(old.join('\n'), old.join('\n'), theirs.join('\n'))).toEqual({ text: theirs.join('\n'), clean: true })
  })
})
