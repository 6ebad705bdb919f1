import { defineConfig } from 'vitest/config'

// Browser tests: Playwright (playwright-core) drives Debian's Chromium against the
// loopback test server of the embedded asset table.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
})
