// Loaded before every unit test file: an in-memory IndexedDB for the database
// layer (a fresh one per test file, since each file runs in its own context).
import 'fake-indexeddb/auto'
import { vi } from 'vitest'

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
