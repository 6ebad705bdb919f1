// Loaded before every unit test file: an in-memory IndexedDB for the database
// layer (a fresh one per test file: the files that use it run in a worker of their own, see
// unitProjects.ts; files that share a worker run this file again each, in the same globals).
import 'fake-indexeddb/auto'
import { threadId } from 'node:worker_threads'
import { afterAll, vi } from 'vitest'
import { fileEndSweeps } from './fileEnd'

// A BroadcastChannel reaches every worker thread of the process, and test files run side by
// side in threads: one file's sign-out or database announcement would reach the tabs and
// devices another file simulates (a device there would lose its live sign-in mid-test). Each
// file's channels keep to that file, as a browser's keep to one origin.
// Files that share a worker (isolate: false) run this file again each, in the same globals:
// the channel is wrapped once per worker, not once more per file.
const FILE_CHANNEL = Symbol.for('marrowleaf.fileChannel')
type Wrapped = { [FILE_CHANNEL]?: true }
if (!(globalThis.BroadcastChannel as Wrapped)[FILE_CHANNEL]) {
  const ProcessChannel = globalThis.BroadcastChannel
  globalThis.BroadcastChannel = class FileChannel extends ProcessChannel {
    static readonly [FILE_CHANNEL] = true
    readonly #name: string
    constructor(name: string) {
      super(`${String(name)} (test file thread ${threadId})`)
      this.#name = String(name)
    }
    override get name(): string {
      return this.#name
    }
  }
}

// A condition that waits on the real sync service, a render or a page's boot can take
// seconds on a busy machine: every wait for a condition allows 15 s unless it says otherwise.
// (Wrapped once per worker too: `vi` is the same object for every file of a shared worker.)
if (!(vi.waitFor as Wrapped)[FILE_CHANNEL]) {
  const waitForCondition = vi.waitFor
  vi.waitFor = Object.assign(
    ((callback, options) =>
      waitForCondition(callback, typeof options === 'number' ? options : { timeout: 15_000, ...options })) as typeof vi.waitFor,
    { [FILE_CHANNEL]: true as const },
  )
}

// The same for the DOM testing library's findBy and waitFor (1 s by default), in DOM test files only.
if (typeof window !== 'undefined') {
  const { configure } = await import('@testing-library/react')
  configure({ asyncUtilTimeout: 15_000 })
}

// jsdom measures no layout and has no ResizeObserver; components that watch their size (the
// format bar in the editor pane) only need it to exist.
if (typeof window !== 'undefined') {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
}

// The end-of-file work of test support modules (fileEnd.ts), for this file.
afterAll(async () => {
  for (const sweep of fileEndSweeps()) await sweep()
})
