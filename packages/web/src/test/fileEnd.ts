// When test files share a worker (isolate: false, see unitProjects.ts), a test support module
// is imported once for all of them, so a hook it registered when imported would run at the end
// of the first file only. Such modules register their sweep here; setup.ts, which runs again
// for every file, runs each sweep at the end of every file.
const SWEEPS = Symbol.for('marrowleaf.fileEndSweeps')
type Sweep = () => void | Promise<void>

/** The sweeps of this worker (kept on globalThis: setup.ts may hold another copy of this module). */
export function fileEndSweeps(): Set<Sweep> {
  const holder = globalThis as { [SWEEPS]?: Set<Sweep> }
  return (holder[SWEEPS] ??= new Set())
}

/** Runs `sweep` at the end of every test file from now on. */
export function atEveryFileEnd(sweep: Sweep): void {
  fileEndSweeps().add(sweep)
}
