// Runs the note decryption benchmark in Node and, when it is installed, in
// headless Chromium: `node crypto/bench/run.mjs [--node-only]`.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import vm from 'node:vm'
import { build } from 'vite'
import { chromiumInstalled, launchPersistentChromium } from '../../packages/web/e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const out = mkdtempSync(join(tmpdir(), 'ml-crypto-bench-'))

function print(where, f) {
  console.log(
    `${where}: ${f.notes} notes of ${f.bodyBytes} B (best of ${f.rounds}) - decryptNote ${f.decryptNoteMs} ms` +
      ` (${((f.decryptNoteMs * 1000) / f.notes).toFixed(1)} us/note), encryptNote ${f.encryptNoteMs} ms,` +
      ` at-rest open (Base64 + AAD) ${f.openAtRestMs} ms, at-rest seal ${f.sealAtRestMs} ms`,
  )
}

try {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(here, 'decryptNotes.ts'), formats: ['iife'], name: 'MlBench', fileName: () => 'bench.js' },
    },
  })
  const code = readFileSync(join(out, 'bench.js'), 'utf8')

  vm.runInThisContext(code)
  globalThis.MlBench.runDecryptBenchmark(1000, 2048, 1) // warm-up
  print(`node ${process.version}`, globalThis.MlBench.runDecryptBenchmark())
  const editedAt = (b) => b.EDITED_AT_SAMPLES.map((s) => b.normaliseEditedAt(s) ?? null)
  const nodeEditedAt = JSON.stringify(editedAt(globalThis.MlBench))

  if (!process.argv.includes('--node-only') && chromiumInstalled()) {
    const profile = mkdtempSync(join(tmpdir(), 'ml-crypto-bench-profile-'))
    const browser = await launchPersistentChromium(profile)
    try {
      const page = browser.pages()[0] ?? (await browser.newPage())
      await page.addScriptTag({ content: code })
      const version = browser.browser()?.version() ?? (await page.evaluate(() => navigator.userAgent))
      await page.evaluate(() => globalThis.MlBench.runDecryptBenchmark(1000, 2048, 1))
      const figures = await page.evaluate(() => globalThis.MlBench.runDecryptBenchmark())
      print(`chromium ${version}`, figures)
      const chromiumEditedAt = await page.evaluate(
        () => JSON.stringify(globalThis.MlBench.EDITED_AT_SAMPLES.map((s) => globalThis.MlBench.normaliseEditedAt(s) ?? null)),
      )
      console.log(`edit times parsed alike in node and chromium: ${chromiumEditedAt === nodeEditedAt ? 'yes' : 'NO'} ${chromiumEditedAt}`)
    } finally {
      await browser.close()
      rmSync(profile, { recursive: true, force: true })
    }
  }
} finally {
  rmSync(out, { recursive: true, force: true })
}
