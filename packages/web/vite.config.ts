import { type Plugin, defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { APP_VERSION } from './src/shell/version.ts'
import { sourceAlias } from './sourceAlias.ts'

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
  plugins: [react(), tailwindcss(), renderBlockingEntry, versionFile],
  resolve: { alias: sourceAlias },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page is served from our own scheme: no module preload polyfill inline script.
    modulePreload: { polyfill: false },
    rolldownOptions: {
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
    environment: 'node',
    setupFiles: ['src/test/setup.ts'],
  },
})
