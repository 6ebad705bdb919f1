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
import { excalidrawAssets } from './excalidrawAssetsPlugin.ts'
import { unitProjects } from './unitProjects.ts'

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

// The sync service's key reaches the page from the native host (a meta element it serves the page
// with), never the bundle: a stale setting of the old name in the environment must not put it in.
delete process.env.VITE_SYNC_PUBLIC_KEY

const LOCALE_FILE = /\/src\/i18n\/locales\/([^/]+)\/([^/]+)\.json$/

// Two scripts of their own stand ahead of the main bundle, each built as an entry of its own:
// the look (src/looks/firstLook.ts), the one script the first frame waits for
// (`blocking="render"`), so the page's own boot spinner shows in the user's colours before the
// main bundle has arrived; and the notes read of the cold open (src/store/startBootRead.ts),
// put first in the page so it runs while the main bundle is still being fetched and evaluated.
const FIRST_LOOK_ENTRY = 'firstLook'
const BOOT_READ_ENTRY = 'bootRead'
const earlyScripts: Plugin = {
  name: 'ml-early-scripts',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    handler(_html, ctx) {
      const file = (name: string) => {
        const chunk = Object.values(ctx.bundle ?? {}).find((c) => c.type === 'chunk' && c.isEntry && c.name === name)
        if (!chunk) throw new Error(`the ${name} entry is missing from the bundle`)
        return `/${chunk.fileName}`
      }
      return [
        { tag: 'script', attrs: { type: 'module', src: file(BOOT_READ_ENTRY) }, injectTo: 'head-prepend' },
        { tag: 'script', attrs: { type: 'module', blocking: 'render', src: file(FIRST_LOOK_ENTRY) }, injectTo: 'head-prepend' },
      ]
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
  plugins: [react(), tailwindcss(), earlyScripts, versionFile, iconWeights, liveUpdatesOff, pagePolicy, excalidrawAssets],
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
        [FIRST_LOOK_ENTRY]: fileURLToPath(new URL('./src/looks/firstLook.ts', import.meta.url)),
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
    // Each file says when it needs a DOM (`// @vitest-environment jsdom`); the others run in Node.
    environment: 'node',
    // Half the cores by default, so the suite leaves room for the native and browser suites
    // beside it; ML_UNIT_WORKERS sets the count (a number, or a share such as "25%").
    maxWorkers: process.env.ML_UNIT_WORKERS || '50%',
    // Worker threads start and load a file's modules for about a sixth less CPU than forked
    // processes.
    pool: 'threads',
    setupFiles: ['src/test/setup.ts'],
    // A loaded machine renders slowly; a hang still fails, after 30 s.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Files that leave nothing behind share workers; the rest get a fresh worker each. Placing
    // them reads every test file (a second or so), which only a test run needs, not a build.
    projects: process.env.VITEST
      ? unitProjects(fileURLToPath(new URL('.', import.meta.url)), { globalSetup: ['src/test/postgresCluster.ts'] })
      : undefined,
  },
})
