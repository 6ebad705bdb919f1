import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

const LOCALE_FILE = /\/src\/locales\/([^/]+)\/([^/]+)\.json$/

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
