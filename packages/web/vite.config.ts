import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { type Plugin, defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { APP_VERSION } from './src/lib/version.ts'
import { sourceAlias } from './sourceAlias.ts'
import { iconWeights } from './iconWeightsPlugin.ts'
import { liveUpdatesOff } from './serviceClientPlugin.ts'
import { pagePolicy } from './pagePolicyPlugin.ts'

// The account keys of published phrases are read from their file at build time (the same
// file the sync service is given) and reach the bundle as VITE_PUBLISHED_KEYS.
function readPublishedKeys(file: string): string[] {
  const keys: string[] = []
  for (const [i, raw] of readFileSync(file, 'utf8').split('\n').entries()) {
    const line = raw.trim().toLowerCase()
    if (!line || line.startsWith('#')) continue
    if (!/^[0-9a-f]{64}$/.test(line)) throw new Error(`${file}:${i + 1} is not a 64-hex account key`)
    keys.push(line)
  }
  return keys
}
process.env.VITE_PUBLISHED_KEYS = readPublishedKeys(
  process.env.VITE_PUBLISHED_KEYS_FILE || fileURLToPath(new URL('../../config/published-keys.txt', import.meta.url)),
).join(',')

const LOCALE_FILE = /\/src\/i18n\/locales\/([^/]+)\/([^/]+)\.json$/

// The entry module applies the theme before anything is drawn: it keeps
// `blocking="render"`, which the build would otherwise drop from the tag.
const renderBlockingEntry: Plugin = {
  name: 'ml-render-blocking-entry',
  transformIndexHtml: {
    order: 'post',
    handler: (html) =>
      html.replace(/<script type="module"(?![^>]*\bblocking=)([^>]*\bsrc="[^"]*")/g, '<script type="module" blocking="render"$1'),
  },
}

// The notes read of the cold open starts in a script of its own (src/store/startBootRead.ts),
// built as a second entry and put first in the page, so it runs while the main bundle is still
// being fetched and evaluated.
const BOOT_READ_ENTRY = 'bootRead'
const bootReadScript: Plugin = {
  name: 'ml-boot-read-script',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    handler(_html, ctx) {
      const chunk = Object.values(ctx.bundle ?? {}).find((c) => c.type === 'chunk' && c.isEntry && c.name === BOOT_READ_ENTRY)
      if (!chunk) throw new Error(`the ${BOOT_READ_ENTRY} entry is missing from the bundle`)
      return [{ tag: 'script', attrs: { type: 'module', src: `/${chunk.fileName}` }, injectTo: 'head-prepend' }]
    },
  },
}

// "/version.json" tells open pages of the web build that a newer version is out;
// it is written from the version the bundle itself carries, so the two never differ.
const versionFile: Plugin = {
  name: 'ml-version-file',
  apply: 'build',
  generateBundle() {
    this.emitFile({ type: 'asset', fileName: 'version.json', source: JSON.stringify({ version: APP_VERSION }) + '\n' })
  },
}

export default defineConfig({
  plugins: [react(), tailwindcss(), renderBlockingEntry, bootReadScript, versionFile, iconWeights, liveUpdatesOff, pagePolicy],
  resolve: { alias: sourceAlias },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page is served from our own scheme: no module preload polyfill inline script.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        [BOOT_READ_ENTRY]: fileURLToPath(new URL('./src/store/startBootRead.ts', import.meta.url)),
      },
      output: {
        // Each translation file is its own chunk, named after its language and namespace
        // ("assets/locale-de-settings-<hash>.js"), so a language is fetched only when used.
        chunkFileNames(chunk) {
          const m = chunk.facadeModuleId ? LOCALE_FILE.exec(chunk.facadeModuleId) : null
          return m ? `assets/locale-${m[1]}-${m[2]}-[hash].js` : 'assets/[name]-[hash].js'
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    // Each file says when it needs a DOM (`// @vitest-environment jsdom`); the others run in Node.
    environment: 'node',
    // Half the cores by default, so the suite leaves room for the native and browser suites
    // beside it; ML_UNIT_WORKERS sets the count (a number, or a share such as "25%").
    maxWorkers: process.env.ML_UNIT_WORKERS || '50%',
    // Worker threads start and load a file's modules for about a sixth less CPU than forked
    // processes; every file still gets a fresh worker of its own.
    pool: 'threads',
    setupFiles: ['src/test/setup.ts'],
    // A loaded machine renders slowly; a hang still fails, after 30 s.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    globalSetup: ['src/test/postgresCluster.ts'],
  },
})
