import { describe, expect, it } from 'vitest'
import {
  escapeIcsText, foldIcsLine, ICS_LIMITS, IcsLimitError, icsParam, icsProp, icsProps, parseIcs, repeatFromRrule, rruleOf,
  splitIcsList, unescapeIcsText, unfoldIcsBytes,
} from './icsRepeat'

const utf8 = (text: string) => new TextEncoder().encode(text)
const octets = (text: string) => utf8(text).length

function limitError(run: () => unknown): IcsLimitError {
  try {
    run()
  } catch (e) {
    if (e instanceof IcsLimitError) return e
    throw e
  }
  throw new Error('no limit error')
}

describe('parseIcs limits', () => {
  const event = (props: number) => ['BEGIN:VEVENT', ...Array.from({ length: props }, (_, i) => `X-N:${i}`), 'END:VEVENT']

  it.each([
    [
      'the 50,001st BEGIN',
      () => 'BEGIN:X\nEND:X\n'.repeat(ICS_LIMITS.components),
      'BEGIN:X\n',
      'The calendar file holds more than 50000 entries.',
    ],
    ['a fourth nesting level', () => 'BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:VALARM\n', 'BEGIN:X\n', 'The calendar file nests components deeper than a calendar does.'],
    ['the 201st line of an entry', () => event(200).slice(0, -1).join('\r\n') + '\r\n', 'X-N:201\r\n', 'An entry in the calendar file holds more than 200 lines.'],
    // A line without ":" cannot be read and is skipped, up to the longest line.
    ['a too long line', () => 'BEGIN:X\nX-A' + 'a'.repeat(1_004_096 - 'X-A'.length), 'a', 'A line in the calendar file is larger than 1 MB.'],
    ['a too large value', () => 'BEGIN:X\nX-A:' + '€'.repeat(333_333), '€', 'A value in the calendar file is larger than 1 MB.'],
  ])('%s throws its text, one short of it reads', (_, below, breach, message) => {
    const ok = below()
    expect(() => parseIcs(ok)).not.toThrow()
    const e = limitError(() => parseIcs(ok + breach))
    expect(e.message).toBe(message)
    expect(e.name).toBe('IcsLimitError')
    expect(e.key).toMatch(/^importExport:calendarLimits\./)
  })

  it('holds a whole calendar as a tree', () => {
    const [cal] = parseIcs(['BEGIN:VCALENDAR', 'VERSION:2.0', ...event(2), 'BEGIN:VTODO', 'SUMMARY:t', 'END:VTODO', 'END:VCALENDAR'].join('\r\n'))
    expect(cal.type).toBe('VCALENDAR')
    expect(cal.children.map((c) => [c.type, c.props.length])).toEqual([['VEVENT', 2], ['VTODO', 1]])
  })
})

describe('parseIcs lines', () => {
  it('skips unreadable lines, stray END lines and lines outside any component', () => {
    const text = [
      'X-OUTSIDE:dropped',
      'BEGIN: vevent ',
      'NO COLON HERE',
      'BAD NAME:x',
      ':no name',
      'X;P:missing equals',
      'X;P="unclosed:v',
      'X;P=1',
      'X;P="a"b:quote then text',
      `X;${Array.from({ length: 65 }, (_, i) => `P${i}=1`).join(';')}:too many parameters`,
      `X-MANY;${Array.from({ length: 64 }, (_, i) => `P${i}=1`).join(';')}:64 parameters`,
      'END:VTODO',
      'summary;Language=en:Hello',
      'END:VEVENT',
      'X-AFTER:dropped',
    ].join('\n')
    const [ev] = parseIcs(text)
    expect(ev.type).toBe('VEVENT')
    expect(ev.props.map((p) => p.name)).toEqual(['X-MANY', 'SUMMARY'])
    expect(ev.props[1]).toEqual({ name: 'SUMMARY', params: { LANGUAGE: ['en'] }, value: 'Hello' })
    expect(Object.keys(ev.props[0].params)).toHaveLength(64)
  })

  it('reads quoted parameter values holding ";", ":" and ","', () => {
    const [c] = parseIcs('BEGIN:X\nATTENDEE;CN="Doe; John: ,x";MEMBER="a","b",c;ROLE=CHAIR:mailto:a@b.example\nEND:X')
    const line = icsProp(c, 'attendee')!
    expect(line.params).toEqual({ CN: ['Doe; John: ,x'], MEMBER: ['a', 'b', 'c'], ROLE: ['CHAIR'] })
    expect(line.value).toBe('mailto:a@b.example')
    expect(icsParam(line, 'cn')).toBe('Doe; John: ,x')
    expect(icsParam(line, 'none')).toBeUndefined()
  })

  it('reads a text that still begins with a byte order mark', () => {
    expect(parseIcs('\ufeffBEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n')).toEqual([
      { type: 'VCALENDAR', props: [{ name: 'VERSION', params: {}, value: '2.0' }], children: [] },
    ])
  })

  const shape = (list: ReturnType<typeof parseIcs>): unknown[] =>
    list.map((c) => [c.type, c.props.map((p) => `${p.name}=${p.value}`), ...(c.children.length ? [shape(c.children)] : [])])

  it.each([
    ['BEGIN without END', 'BEGIN:A\nBEGIN:B\nX:1', [['A', [], [['B', ['X=1']]]]]],
    ['END of another kind', 'BEGIN:A\nEND:B\nX:1\nEND:A\nY:2', [['A', ['X=1']]]],
    ['mixed line ends', 'BEGIN:A\r\nX:1\nY:2\r\n\r\n\nEND:A', [['A', ['X=1', 'Y=2']]]],
    ['NUL and lone surrogates in values', 'BEGIN:A\nX:\u0000\ud800\nEND:A', [['A', ['X=\u0000\ud800']]]],
    ['a backslash ending a value', 'BEGIN:A\nX:a\\\nEND:A', [['A', ['X=a\\']]]],
    ['odd property names', 'BEGIN:A\nX_Y:1\nÉ:2\nX.Y:3\n\u0000:4\nx-y:5\nEND:A', [['A', ['X-Y=5']]]],
    ['a quote that never closes', 'BEGIN:A\nX;P="a:b;c\nY:2\nEND:A', [['A', ['Y=2']]]],
    ['a BEGIN of any name', 'BEGIN:\nBEGIN:__proto__\nEND:__PROTO__\nX;CONSTRUCTOR=1:v\nEND:', [['', ['X=v'], [['__PROTO__', []]]]]],
  ])('reads %s without failing', (_, text, expected) => {
    expect(shape(parseIcs(text))).toEqual(expected)
  })

  it('closes every component opened inside the one that ends', () => {
    const [cal] = parseIcs('BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:VALARM\nEND:VEVENT\nX-CAL:1\nX-CAL:2\nEND:VCALENDAR')
    expect(icsProps(cal, 'X-CAL').map((p) => p.value)).toEqual(['1', '2'])
    expect(cal.children[0].children[0].type).toBe('VALARM')
  })
})

describe('folding', () => {
  it('joins continuations, dropping the one space or tab', () => {
    expect(unfoldIcsBytes(utf8('DESCRIPTION:a\r\n\tb\n c\r\n  d\r\nX:e'))).toBe('DESCRIPTION:abc d\r\nX:e')
    // A character split across the fold comes back whole.
    const e = utf8('é')
    expect(unfoldIcsBytes(new Uint8Array([...utf8('X:'), e[0], 13, 10, 32, e[1]]))).toBe('X:é')
  })

  it('folds a 76-octet line as 75 octets, CR LF, a space and the last octet', () => {
    const line = 'X'.repeat(76)
    expect(foldIcsLine(line)).toBe(`${'X'.repeat(75)}\r\n X\r\n`)
    expect(foldIcsLine('X'.repeat(75))).toBe(`${'X'.repeat(75)}\r\n`)
  })

  it.each([
    ['é at the fold', 'a'.repeat(74) + 'é' + 'b'.repeat(100)],
    ['an emoji at the fold', 'a'.repeat(73) + '😀' + 'b'],
    ['emoji only', '😀'.repeat(60)],
    ['mixed scripts', 'SUMMARY:' + 'Grüße 日本語 🇩🇪 مرحبا '.repeat(12)],
  ])('never splits a character: %s', (_, line) => {
    const folded = foldIcsLine(line)
    const physical = folded.split('\r\n').slice(0, -1)
    expect(octets(physical[0])).toBeLessThanOrEqual(75)
    for (const part of physical.slice(1)) {
      expect(part.startsWith(' ')).toBe(true)
      expect(octets(part)).toBeLessThanOrEqual(75)
    }
    expect(physical.join('')).not.toContain('\ufffd')
    expect(unfoldIcsBytes(utf8(folded))).toBe(line + '\r\n')
  })
})

describe('text values', () => {
  it('escapes and unescapes', () => {
    const text = 'a\\b; c, d\r\ne\nf\rg'
    expect(escapeIcsText(text)).toBe('a\\\\b\\; c\\, d\\ne\\nf\\ng')
    expect(unescapeIcsText(escapeIcsText(text))).toBe('a\\b; c, d\ne\nf\ng')
    expect(unescapeIcsText('x\\Ny\\:z')).toBe('x\ny\\:z')
  })

  it('splits lists at commas that are not escaped', () => {
    expect(splitIcsList('work,home\\, garden,a\\\\,b')).toEqual(['work', 'home, garden', 'a\\', 'b'])
  })
})

describe('RRULE to repeat rule', () => {
  it.each([
    // [rrule, start, shift, result]; 2024-01-01 is a Monday, 2024-03-29 the last Friday of March.
    ['FREQ=WEEKLY;BYDAY=MO,WE;INTERVAL=2', '2024-01-01', 0, { ok: true, repeat: { every: 'week', interval: 2, weekdays: [1, 3] } }],
    ['FREQ=WEEKLY;BYDAY=MO,WE;INTERVAL=2;WKST=WE', '2024-01-01', 0, { ok: false }],
    ['FREQ=WEEKLY;BYDAY=WE,TH;INTERVAL=2;WKST=WE', '2024-01-03', 0, { ok: true, repeat: { every: 'week', interval: 2, weekdays: [3, 4] } }],
    ['FREQ=WEEKLY;BYDAY=MO,WE;INTERVAL=2;WKST=XX', '2024-01-01', 0, { ok: false }],
    ['FREQ=MONTHLY;BYDAY=-1FR', '2024-03-29', 0, { ok: true, repeat: { every: 'month', interval: 1, monthly: 'weekday', nth: -1 } }],
    ['FREQ=MONTHLY;BYDAY=-1FR', '2024-03-28', 0, { ok: false }],
    ['FREQ=MONTHLY;BYDAY=5FR', '2024-03-29', 0, { ok: false }],
    ['FREQ=MONTHLY;BYMONTHDAY=29', '2024-03-29', 0, { ok: true, repeat: { every: 'month', interval: 1, monthly: 'day' } }],
    ['FREQ=MONTHLY;BYMONTHDAY=28', '2024-03-29', 0, { ok: false }],
    ['FREQ=MONTHLY;BYMONTHDAY=29;BYDAY=FR', '2024-03-29', 0, { ok: false }],
    ['FREQ=MONTHLY', '2024-03-29', 1, { ok: false }],
    ['FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29', '2024-02-29', 0, { ok: true, repeat: { every: 'year', interval: 1 } }],
    ['FREQ=YEARLY;BYMONTHDAY=29', '2024-02-29', 0, { ok: false }],
    ['FREQ=YEARLY;BYMONTH=3', '2024-02-29', 0, { ok: false }],
    ['FREQ=YEARLY;BYDAY=1MO', '2024-01-01', 0, { ok: false }],
    ['FREQ=DAILY;COUNT=5;UNTIL=20250101', '2024-01-01', 0, { ok: false }],
    ['FREQ=DAILY;COUNT=5', '2024-01-01', 0, { ok: true, repeat: { every: 'day', interval: 1, count: 5 } }],
    ['FREQ=DAILY;COUNT=1234567', '2024-01-01', 0, { ok: false }],
    ['FREQ=DAILY;UNTIL=20250101T120000z', '2024-01-01', 0, { ok: true, repeat: { every: 'day', interval: 1 }, until: '20250101T120000Z' }],
    ['FREQ=DAILY;UNTIL=2025-01-01', '2024-01-01', 0, { ok: false }],
    ['FREQ=DAILY;BYDAY=MO', '2024-01-01', 0, { ok: false }],
    ['FREQ=DAILY;INTERVAL=0', '2024-01-01', 0, { ok: false }],
    ['FREQ=DAILY;INTERVAL=1000', '2024-01-01', 0, { ok: false }],
    ['freq=daily;;interval=3;', '2024-01-01', 0, { ok: true, repeat: { every: 'day', interval: 3 } }],
    ['FREQ=DAILY;FREQ=DAILY', '2024-01-01', 0, { ok: false }],
    ['FREQ=DAILY;=1', '2024-01-01', 0, { ok: false }],
    ['FREQ=DAILY;BYSETPOS=1', '2024-01-01', 0, { ok: false }],
    ['FREQ=HOURLY', '2024-01-01', 0, { ok: false }],
    ['INTERVAL=2', '2024-01-01', 0, { ok: false }],
    // Saturday and Sunday in the event's zone are Sunday and Monday here.
    ['FREQ=WEEKLY;BYDAY=SA,SU', '2024-01-01', 1, { ok: true, repeat: { every: 'week', interval: 1, weekdays: [0, 1] } }],
    ['FREQ=WEEKLY;BYDAY=MO,2TU', '2024-01-01', 0, { ok: false }],
  ] as const)('%s from %s (shift %i)', (rrule, start, shift, expected) => {
    expect(repeatFromRrule(rrule, start, shift)).toEqual(expected)
  })
})

describe('repeat rule to RRULE', () => {
  const ymd = (day: string) => day.replaceAll('-', '')

  it.each([
    [{ every: 'day', interval: 1 }, '2024-01-01', 'FREQ=DAILY'],
    [{ every: 'week', interval: 2, weekdays: [3, 1, 3], count: 4 }, '2024-01-01', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;WKST=SU;COUNT=4'],
    [{ every: 'week', interval: 1, until: '2024-06-30' }, '2024-01-01', 'FREQ=WEEKLY;WKST=SU;UNTIL=20240630'],
    [{ every: 'month', interval: 1, monthly: 'weekday' }, '2024-03-29', 'FREQ=MONTHLY;BYDAY=-1FR'],
    [{ every: 'month', interval: 1, monthly: 'weekday' }, '2024-03-12', 'FREQ=MONTHLY;BYDAY=2TU'],
    [{ every: 'month', interval: 3, monthly: 'day' }, '2024-01-31', 'FREQ=MONTHLY;INTERVAL=3'],
    [{ every: 'year', interval: 1, count: 2, until: '2040-01-01' }, '2024-02-29', 'FREQ=YEARLY;UNTIL=20280229'],
    // COUNT holds six digits: a larger count becomes its last day.
    [{ every: 'day', interval: 1, count: 2_000_000 }, '2024-01-01', 'FREQ=DAILY;UNTIL=74991024'],
    [{ every: 'day', interval: 1, count: 3_000_000 }, '2024-01-01', 'FREQ=DAILY;UNTIL=99991231'],
  ] as const)('%j from %s → %s', (rule, start, rrule) => {
    expect(rruleOf(rule, start, ymd)).toBe(rrule)
  })

  it('writes an until override instead of the rule’s end', () => {
    expect(rruleOf({ every: 'day', interval: 1, count: 3 }, '2024-01-01', ymd, '2024-01-02')).toBe('FREQ=DAILY;UNTIL=20240102')
  })
})

describe('the fuzz script', () => {
  it('runs clean on a few hundred inputs', { timeout: 60_000 }, async () => {
    const { execFile } = await import('node:child_process')
    const script = new URL('../../bench/icsFuzz.mjs', import.meta.url).pathname
    const output = await new Promise<string>((resolve, reject) =>
      execFile(process.execPath, [script, '--cases', '400', '--sizes', '1'], (err, stdout, stderr) =>
        err ? reject(new Error(`${err.message}\n${stdout}${stderr}`)) : resolve(stdout),
      ),
    )
    expect(output).toMatch(/400 inputs, .* no other error/)
    expect(output).toMatch(/parseIcs: 1\.0 MB in \d+ ms, [\d.]+ MB\/s/)
  })
})
