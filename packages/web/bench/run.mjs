// Writes and reads 10,000 sealed notes and prints the times, in Node (in-memory
// IndexedDB) and, when it is installed, in headless Chromium (its real
// IndexedDB): `node packages/web/bench/run.mjs [--node-only]`.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import vm from 'node:vm'
import { build } from 'vite'
import { chromiumInstalled, launchPersistentChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const out = mkdtempSync(join(tmpdir(), 'ml-store-bench-'))

function print(where, f) {
  console.log(
    `${where}: ${f.notes} sealed notes of ${f.bodyBytes} B - write ${f.writeMs} ms, ` +
      `read all ${f.readColdMs} ms cold / ${f.readWarmMs} ms warm, ` +
      `${f.starred} starred one by one ${f.starOneByOneMs} ms, ${f.titleEdits} title edits ${f.titleEditsMs} ms; ` +
      `without sealing: write ${f.plainWriteMs} ms, read ${f.plainReadMs} ms`,
  )
}

async function bundle(entry, file) {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    resolve: { alias: { '@': join(here, '../src') } },
    build: {
      outDir: out,
      emptyOutDir: false,
      minify: false,
      lib: { entry: join(here, entry), formats: ['iife'], name: 'MlStoreBench', fileName: () => file },
    },
  })
  return readFileSync(join(out, file), 'utf8')
}

try {
  const nodeCode = await bundle('localStore.node.ts', 'node.js')
  vm.runInThisContext(nodeCode)
  print(`node ${process.version} (fake-indexeddb)`, await globalThis.MlStoreBench.runStoreBenchmark())

  if (!process.argv.includes('--node-only') && chromiumInstalled()) {
    const browserCode = await bundle('localStore.ts', 'browser.js')
    // IndexedDB needs a real origin: an empty page on a loopback port of our own.
    const server = createServer((_, res) => res.end('<!doctype html><title>bench</title>'))
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    const profile = mkdtempSync(join(tmpdir(), 'ml-store-bench-profile-'))
    const context = await launchPersistentChromium(profile)
    try {
      const page = context.pages()[0] ?? (await context.newPage())
      await page.goto(`http://127.0.0.1:${server.address().port}/`)
      await page.evaluate(browserCode)
      const figures = await page.evaluate(() => globalThis.MlStoreBench.runStoreBenchmark())
      print(`chromium ${context.browser()?.version() ?? ''} (IndexedDB)`, figures)
    } finally {
      await context.close()
      server.close()
      rmSync(profile, { recursive: true, force: true })
    }
  }
} finally {
  rmSync(out, { recursive: true, force: true })
}
