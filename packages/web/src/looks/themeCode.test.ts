import { describe, expect, it } from 'vitest'
import { cleanThemeName, parseThemeCode, writeThemeCode } from './themeCode'

const SEEDS = 'FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,1E40AF'
const code = (name: string, tail = '') => `ml1:${name}:${SEEDS}${tail}`
const at = (...cps: number[]) => String.fromCodePoint(...cps)

describe('theme codes', () => {
  const valid: [string, string][] = [
    ['three parts', code('A')],
    ['an unknown entry', code('A', ':zebra=stripes-9')],
    ['by of 39 characters', code('A', ':by=' + 'a'.repeat(39))],
    ['by with single hyphens', code('A', ':by=a-b-c')],
    ['logo', code('A', ':logo=original')],
    ['every override', code('A', ':list=000000,paper=111111,well=222222,soft=333333,hover=444444,fill=555555,fillhover=666666,danger=777777,warning=888888,success=999999,label=AAAAAA')],
    ['32 code points', code('x'.repeat(32))],
    ['ZWJ between Arabic letters', code('ب' + at(0x200d) + 'ت')],
    ['variation selector after an ideograph', code('葛' + at(0xe0100))],
    ['keycap', code('1' + at(0xfe0f, 0x20e3))],
  ]
  it.each(valid)('reads %s', (_, c) => {
    expect(parseThemeCode(c)).not.toBeNull()
  })

  it('reads a 32-code-point emoji name with ZWJ sequences and a flag tag sequence', () => {
    const family = at(0x1f468, 0x200d, 0x1f469, 0x200d, 0x1f467) // 5
    const rainbow = at(0x1f3f3, 0xfe0f, 0x200d, 0x1f308) // 4
    const scotland = at(0x1f3f4, 0xe0067, 0xe0062, 0xe0073, 0xe0063, 0xe0074, 0xe007f) // 7
    const heart = at(0x2764, 0xfe0f) // 2
    const full = family + rainbow + scotland + heart + family + rainbow + at(0x1f600, 0x1f601, 0x1f602, 0x1f603, 0x1f604)
    expect(Array.from(full)).toHaveLength(32)
    expect(parseThemeCode(code(full))?.name).toBe(full)
    expect(parseThemeCode(code(full + 'x'))).toBeNull()
  })

  const invalid: [string, string][] = [
    ['an empty fourth part', code('A', ':')],
    ['a comma in the name', code('A,B')],
    ['33 characters', code('x'.repeat(33))],
    ['a list of five digits', code('A', ':list=FFFFF')],
    ['by beginning with a hyphen', code('A', ':by=-ab')],
    ['by of 40 characters', code('A', ':by=' + 'a'.repeat(40))],
    ['by with a double hyphen', code('A', ':by=a--b')],
    ['a key twice', code('A', ':list=FFFFFF,list=000000')],
    ['an upper-case key', code('A', ':LIST=FFFFFF')],
    ['logo=Original', code('A', ':logo=Original')],
    ['an empty entry', code('A', ':list=FFFFFF,')],
    ['an entry without value', code('A', ':zebra=')],
    ['an unknown key of 13 letters', code('A', ':abcdefghijklm=x')],
    ['an unknown value of 41 characters', code('A', ':zebra=' + 'x'.repeat(41))],
    ['five parts', code('A', ':list=FFFFFF:x')],
    ['two parts', 'ml1:A'],
    ['another version', 'ml2:A:' + SEEDS],
    ['five seeds', 'ml1:A:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A'],
    ['a seed with #', 'ml1:A:#FFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,1E40AF'],
    ['a blank name', code('   ')],
    ['a line break', code('A') + '\n'],
    ['ZWJ between Latin letters', code('a' + at(0x200d) + 'b')],
    ['ZWNJ between Latin letters', code('a' + at(0x200c) + 'b')],
    ['a lone tag character', code('A' + at(0xe0067))],
    ['a tag run without its end', code(at(0x1f3f4, 0xe0067, 0xe0062))],
    ['U+FE0F after A', code('A' + at(0xfe0f))],
    ['a supplement selector after a letter', code('A' + at(0xe0100))],
    ['a soft hyphen', code('A' + at(0xad) + 'B')],
    ['a right-to-left override', code(at(0x202e) + 'AB')],
    ['a Hangul filler', code('A' + at(0x3164))],
    ['a Braille blank', code(at(0x2800))],
    ['a control character', code('A' + at(0x7))],
  ]
  it.each(invalid)('refuses %s', (_, c) => {
    expect(parseThemeCode(c)).toBeNull()
  })

  it('reads 512 characters and refuses 513', () => {
    // Unknown entries of the allowed shape, then one whose value fills to the length.
    const entries = Array.from({ length: 10 }, (_, i) => `k${String.fromCharCode(97 + i)}=` + 'y'.repeat(40))
    const head = code('A', ':' + entries.join(',') + ',last=')
    const at512 = head + 'z'.repeat(512 - head.length)
    expect(512 - head.length).toBeGreaterThan(0)
    expect(512 - head.length).toBeLessThan(40)
    expect(at512).toHaveLength(512)
    expect(parseThemeCode(at512)).not.toBeNull()
    expect(parseThemeCode(at512 + 'z')).toBeNull()
  })

  it('reads lower-case seeds and writes them upper case', () => {
    const def = parseThemeCode('ml1:A:ffffff,f5f5f5,e5e5e5,0a0a0a,6a6a6a,1e40af:list=fafaf9')
    expect(def?.seeds).toEqual(['#FFFFFF', '#F5F5F5', '#E5E5E5', '#0A0A0A', '#6A6A6A', '#1E40AF'])
    expect(writeThemeCode(def!)).toBe('ml1:A:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,1E40AF:list=FAFAF9')
  })

  it('writes entries in canonical order, unknown ones kept before by', () => {
    const def = parseThemeCode(code('A', ':by=someone,zebra=stripes,logo=original,label=123456,list=ABCDEF'))!
    expect(writeThemeCode(def)).toBe(code('A', ':list=ABCDEF,label=123456,logo=original,zebra=stripes,by=someone'))
  })

  it('writes a cleaned name and stays stable', () => {
    const codes = [
      code('  My   theme '),
      code('Cafe\u0301'),
      code('A', ':by=x,zebra=y,soft=010203'),
      'ml1:Midnight:0B0B0B,000000,262626,E6E6E6,8A8A8A,E0A458',
    ]
    for (const c of codes) {
      const once = writeThemeCode(parseThemeCode(c)!)
      expect(writeThemeCode(parseThemeCode(once)!)).toBe(once)
    }
    expect(parseThemeCode(code('  My   theme '))?.name).toBe('My theme')
    expect(parseThemeCode(code('Cafe\u0301'))?.name).toBe('Caf\u00e9')
  })

  it('cleans names and refuses bad ones', () => {
    expect(cleanThemeName(' a\t\nb ')).toBe('a b')
    expect(cleanThemeName('')).toBeNull()
    expect(cleanThemeName('a:b')).toBeNull()
  })
})
