// Fuzzes the iCalendar reader and prints its throughput:
// `node packages/web/bench/icsFuzz.mjs [--seed N] [--cases N] [--sizes 1,32]`.
//
// Inputs are seeded: random bytes, and mutations of real calendar files (the test
// files of Debian's python3-icalendar when it is installed) and of calendars made
// here. The reader may only ever throw IcsLimitError. Then it reads calendars of
// 1 MB and 32 MB, and files of hostile shapes of those sizes, and prints MB/s
// for each: equal rates show the cost is linear.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { build } from 'vite'

const here = dirname(fileURLToPath(import.meta.url))
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`)
  return i >= 0 ? process.argv[i + 1] : fallback
}
const seed = Number(arg('seed', '1977'))
const cases = Number(arg('cases', '20000'))
const sizes = arg('sizes', '1,32').split(',').filter(Boolean).map(Number)

function mulberry32(a) {
  return () => {
    a = (a + 0x6d2b79f5) | 0
    let t = Math.imul(a ^ (a >>> 15), 1 | a)
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296
  }
}
const rand = mulberry32(seed)
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1))
const pick = (list) => list[int(0, list.length - 1)]

const out = mkdtempSync(join(tmpdir(), 'ml-ics-fuzz-'))
try {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    resolve: { alias: { '@': join(here, '../src') } },
    build: {
      outDir: out,
      emptyOutDir: false,
      minify: false,
      lib: { entry: join(here, '../src/journal/icsRepeat.ts'), formats: ['es'], fileName: () => 'icsRepeat.mjs' },
    },
  })
  const ics = await import(pathToFileURL(join(out, 'icsRepeat.mjs')).href)
  const { parseIcs, unfoldIcsBytes, IcsLimitError, foldIcsLine, escapeIcsText, repeatFromRrule } = ics
  const utf8 = new TextEncoder()

  // -------------------------------------------------------------------------
  // Calendars made here: the shapes real files have, folded as files are.

  const WORDS = ['Standup', 'Réunion', 'Zahnarzt', '会議', 'اجتماع', 'Встреча', '🎉 party', 'a;b,c\\d', 'line\nbreak']
  const RULES = ['FREQ=WEEKLY;BYDAY=MO,WE;INTERVAL=2', 'FREQ=MONTHLY;BYDAY=-1FR', 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29', 'FREQ=DAILY;COUNT=5', 'FREQ=HOURLY']

  function event(i, descriptionLength) {
    const day = `2024${String(int(1, 12)).padStart(2, '0')}${String(int(1, 28)).padStart(2, '0')}`
    const lines = [
      'BEGIN:VEVENT',
      `UID:${i}-${int(0, 1e9)}@fuzz.example`,
      `DTSTART;TZID=Europe/Berlin:${day}T090000`,
      `DTEND;TZID=Europe/Berlin:${day}T100000`,
      `SUMMARY:${escapeIcsText(pick(WORDS))} ${i}`,
      `DESCRIPTION:${escapeIcsText(Array.from({ length: descriptionLength }, () => pick(WORDS)).join(' '))}`,
      `ATTENDEE;CN="Doe; Jane: ,x";ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:jane${i}@example.org`,
      `RRULE:${pick(RULES)}`,
      `EXDATE;VALUE=DATE:${day},${day}`,
      'BEGIN:VALARM',
      'ACTION:DISPLAY',
      'TRIGGER:-PT15M',
      'END:VALARM',
      'END:VEVENT',
    ]
    return lines.map(foldIcsLine).join('')
  }

  function calendar(events, descriptionLength = 6) {
    const parts = ['BEGIN:VCALENDAR\r\n', 'VERSION:2.0\r\n', 'PRODID:-//fuzz//EN\r\n']
    for (let i = 0; i < events; i++) parts.push(event(i, descriptionLength))
    parts.push('END:VCALENDAR\r\n')
    return parts.join('')
  }

  // Real calendar files, when Debian's python3-icalendar is installed.
  let realFiles = []
  try {
    realFiles = execFileSync('dpkg', ['-L', 'python3-icalendar'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
      .split('\n')
      .filter((p) => p.endsWith('.ics'))
      .map((p) => readFileSync(p))
  } catch {
    // Not a Debian machine, or the package is missing: the calendars made here suffice.
  }
  const corpus = [...realFiles.map((b) => new Uint8Array(b)), ...Array.from({ length: 8 }, () => utf8.encode(calendar(int(1, 20))))]

  // -------------------------------------------------------------------------
  // Inputs

  const ALPHABET = utf8.encode('BEGINDVCALENDARXTZ:;=",\\\r\n \t-0123456789abcé')
  const TOKENS = ['BEGIN:VEVENT\r\n', 'END:VEVENT\r\n', 'BEGIN:', 'END:', '\r\n ', '\r\n\t', '\n', '"', ';', ':', ',', '=', '\\', ';X="', 'RRULE:FREQ=', '\u0000', '\uffff', '😀']
  const STRESS = [() => 'BEGIN:A\r\n'.repeat(int(3, 5)), () => 'X-P:1\r\n'.repeat(int(150, 260)), () => 'BEGIN:E\r\nEND:E\r\n'.repeat(int(10, 60))]

  function randomBytes() {
    const bytes = new Uint8Array(int(0, 2048))
    for (let i = 0; i < bytes.length; i++) bytes[i] = rand() < 0.7 ? pick(ALPHABET) : int(0, 255)
    return bytes
  }

  function mutate(source) {
    let b = Array.from(source)
    for (let n = int(1, 4); n > 0; n--) {
      const at = int(0, b.length)
      switch (int(0, 6)) {
        case 0:
          for (let k = int(1, 10); k > 0 && b.length; k--) b[int(0, b.length - 1)] = int(0, 255)
          break
        case 1:
          b.splice(at, 0, ...utf8.encode(pick(TOKENS)))
          break
        case 2:
          b.splice(at, int(1, 200))
          break
        case 3:
          b.splice(at, 0, ...b.slice(at, at + int(1, 400)))
          break
        case 4:
          b = b.slice(0, at)
          break
        case 5: {
          const other = pick(corpus)
          const from = int(0, other.length)
          b.splice(at, 0, ...other.slice(from, from + int(1, 300)))
          break
        }
        case 6:
          b.splice(at, 0, ...utf8.encode(pick(STRESS)()))
          break
      }
    }
    return new Uint8Array(b)
  }

  // -------------------------------------------------------------------------
  // Fuzzing

  let limitErrors = 0
  let components = 0
  let rrules = 0
  const started = performance.now()
  for (let i = 0; i < cases; i++) {
    const input = i % 4 === 0 ? randomBytes() : mutate(pick(corpus))
    try {
      const top = parseIcs(unfoldIcsBytes(input))
      const walk = (list) => {
        for (const c of list) {
          components++
          for (const p of c.props) {
            if (p.name !== 'RRULE') continue
            rrules++
            repeatFromRrule(p.value, '2024-01-31', int(-1, 1))
          }
          walk(c.children)
        }
      }
      walk(top)
    } catch (e) {
      if (e instanceof IcsLimitError) {
        limitErrors++
        continue
      }
      console.error(`input ${i} (seed ${seed}) threw ${e?.name}: ${e?.message}`)
      console.error(Buffer.from(input).toString('base64'))
      process.exitCode = 1
      break
    }
  }
  const fuzzMs = performance.now() - started
  console.log(
    `fuzz (seed ${seed}): ${cases} inputs, ${realFiles.length} real calendar files` +
      `${realFiles.length ? ' from python3-icalendar' : ' (python3-icalendar not installed)'} and 8 made here; ` +
      `${components} components and ${rrules} RRULEs read, ${limitErrors} limit errors, ` +
      `${process.exitCode ? 'an unexpected error' : 'no other error'} in ${(fuzzMs / 1000).toFixed(1)} s`,
  )

  // -------------------------------------------------------------------------
  // Throughput

  const rates = []
  for (const mb of sizes) {
    // About 1 KB per event: 32 MB stays well inside the 50,000 entries.
    const one = utf8.encode(event(0, 90)).length
    const bytes = utf8.encode(calendar(Math.ceil((mb * 1_000_000) / one), 90))
    let best = Infinity
    for (let round = 0; round < (mb > 4 ? 3 : 10); round++) {
      const t = performance.now()
      parseIcs(unfoldIcsBytes(bytes))
      best = Math.min(best, performance.now() - t)
    }
    const rate = bytes.length / 1_000_000 / (best / 1000)
    rates.push(rate)
    console.log(`parseIcs: ${(bytes.length / 1_000_000).toFixed(1)} MB in ${best.toFixed(0)} ms, ${rate.toFixed(1)} MB/s`)
  }
  if (rates.length > 1) {
    console.log(`rate at ${sizes[sizes.length - 1]} MB is ${((rates[rates.length - 1] / rates[0]) * 100).toFixed(0)} % of the rate at ${sizes[0]} MB`)
  }

  // Hostile shapes, each repeated to the size: the rate must not fall as the file grows.
  const HOSTILE = [
    ['tiny lines', 'BEGIN:VCALENDAR\n', 'A\n'],
    ['empty lines', '', '\r\n'],
    ['quotes never closed', 'BEGIN:A\n', 'X;P="a;b:c\n'],
    ['stray END lines', 'BEGIN:A\nBEGIN:B\nBEGIN:C\n', 'END:Z\n'],
    ['continuations only', '', '\r\n '],
  ]
  for (const [name, head, unit] of HOSTILE) {
    const figures = []
    for (const mb of sizes) {
      const bytes = utf8.encode(head + unit.repeat(Math.ceil((mb * 1_000_000) / unit.length)))
      const t = performance.now()
      try {
        parseIcs(unfoldIcsBytes(bytes))
      } catch (e) {
        if (!(e instanceof IcsLimitError)) throw e
      }
      figures.push(`${mb} MB ${(bytes.length / 1_000_000 / ((performance.now() - t) / 1000)).toFixed(1)} MB/s`)
    }
    console.log(`parseIcs, ${name}: ${figures.join(', ')}`)
  }
} finally {
  rmSync(out, { recursive: true, force: true })
}
