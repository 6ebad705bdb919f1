// Page of the quick-add benchmark: reads the example sentences keystroke by keystroke (each
// prefix once, as the switcher asks on every key) in five languages, after a first read that
// builds the locale's words, and reports each language's p50 and p95 per keystroke.
import { quickAddParse } from '@/workspace/quickAddParse'

const words = import.meta.glob<{ words: Record<string, string> }>('../../src/i18n/locales/*/quickAdd.json', { eager: true, import: 'default' })
const shell = import.meta.glob<{ quickAdd: { examples: Record<string, string> } }>('../../src/i18n/locales/*/shell.json', { eager: true, import: 'default' })
const LANGUAGES = ['en', 'de', 'fr', 'ja', 'ru']
const ROUNDS = 20

const quantile = (sorted: number[], q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]

function run() {
  const out: Record<string, { keystrokes: number; first: number; p50: number; p95: number }> = {}
  for (const lang of LANGUAGES) {
    const input = { today: '2026-10-06', now: '10:00', locale: lang, words: words[`../../src/i18n/locales/${lang}/quickAdd.json`].words }
    const examples = Object.values(shell[`../../src/i18n/locales/${lang}/shell.json`].quickAdd.examples)
    const t0 = performance.now()
    quickAddParse(examples[0], input)
    const first = performance.now() - t0
    const times: number[] = []
    for (let r = 0; r < ROUNDS; r++) {
      for (const sentence of examples) {
        for (let k = 1; k <= sentence.length; k++) {
          const s = performance.now()
          quickAddParse(sentence.slice(0, k), input)
          times.push(performance.now() - s)
        }
      }
    }
    times.sort((a, b) => a - b)
    out[lang] = { keystrokes: times.length, first, p50: quantile(times, 0.5), p95: quantile(times, 0.95) }
  }
  return out
}

Object.assign(window, { __bench: { run } })
document.body.dataset.ready = '1'
