// Loaded before every unit test file: an in-memory IndexedDB for the database
// layer (a fresh one per test file, since each file runs in its own context).
import 'fake-indexeddb/auto'
import { threadId } from 'node:worker_threads'
import { vi } from 'vitest'

// A BroadcastChannel reaches every worker thread of the process, and test files run side by
// side in threads: one file's sign-out or database announcement would reach the tabs and
// devices another file simulates (a device there would lose its live sign-in mid-test). Each
// file's channels keep to that file, as a browser's keep to one origin.
const ProcessChannel = globalThis.BroadcastChannel
globalThis.BroadcastChannel = class FileChannel extends ProcessChannel {
  readonly #name: string
  constructor(name: string) {
    super(`${String(name)} (test file thread ${threadId})`)
    this.#name = String(name)
  }
  override get name(): string {
    return this.#name
  }
}

// A condition that waits on the real sync service, a render or a page's boot can take
// seconds on a busy machine: every wait for a condition allows 15 s unless it says otherwise.
const waitForCondition = vi.waitFor
vi.waitFor = ((callback, options) =>
  waitForCondition(callback, typeof options === 'number' ? options : { timeout: 15_000, ...options })) as typeof vi.waitFor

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
