import { availableParallelism } from 'node:os'
import { BaseSequencer, type TestSpecification } from 'vitest/node'
import { defineConfig } from 'vitest/config'
import { sourceAlias } from './sourceAlias.ts'

// Browser tests: Playwright (playwright-core) drives Debian's Chromium against the
// loopback test server of the embedded asset table. See e2e/harness.ts.
// Files run side by side, each in a worker of its own with its own Chromium, servers and data
// folders; nothing is shared between them but the build. ML_E2E_WORKERS sets how many (half
// the cores, at least two, unless given; scripts/test runs two beside its other suites).
const workers = Number(process.env.ML_E2E_WORKERS) || Math.max(2, Math.floor(availableParallelism() / 2))

// Files that take minutes whatever else runs start first: begun last (a fresh clone has no timings
// of earlier runs, so vitest orders by file size, and this one is small) one alone would
// lengthen the run by its whole time.
const LONG_FILES = ['e2e/runScript.e2e.ts']
class LongFilesFirst extends BaseSequencer {
  async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    const sorted = await super.sort(files)
    const long = (f: TestSpecification) => LONG_FILES.some((name) => f.moduleId.endsWith(name))
    return [...sorted.filter(long), ...sorted.filter((f) => !long(f))]
  }
}

export default defineConfig({
  resolve: { alias: sourceAlias },
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    maxWorkers: workers,
    sequence: { sequencer: LongFilesFirst },
    globalSetup: ['src/test/postgresCluster.ts'],
    // Pages on a busy machine can take seconds; polls wait for their condition, not a fixed time.
    expect: { poll: { timeout: 15_000, interval: 50 } },
    // The page's content security policy lists a hash for every script (each
    // translation file is one), which outgrows Node's default 16 KiB header limit
    // for tests that fetch pages directly. Browsers allow far larger headers.
    execArgv: ['--max-http-header-size=262144'],
  },
})
