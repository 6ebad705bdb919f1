// What the browser tests and the benchmarks read of a build folder. Plain JavaScript, so the node
// benchmark scripts can import it as well as the TypeScript test harness.
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

/** One CMake setting of `buildDir` (its CMakeCache.txt), or undefined: the sync service's key is ML_SYNC_PUBLIC_KEY. */
export function buildSetting(buildDir, name) {
  const file = join(buildDir, 'CMakeCache.txt')
  if (!existsSync(file)) return undefined
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const m = /^([^:#=]+):[A-Z]+=(.*)$/.exec(line)
    if (m && m[1] === name) return m[2]
  }
  return undefined
}

/** The `VITE_*` settings the front end of `buildDir` was built with (the sync service's key is none of them). */
export function deploymentValues(buildDir) {
  const values = new Map()
  const file = join(buildDir, 'src/assets/web-deployment.txt')
  if (existsSync(file))
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      const eq = line.indexOf('=')
      if (eq > 0) values.set(line.slice(0, eq), line.slice(eq + 1))
    }
  return values
}
