// The front-end build's input list (src/assets/CMakeLists.txt, web-inputs.txt of a build
// folder) names every file the build reads from packages/web: the build cache keys a bundle by
// the list, so a file it misses could change the bundle and still be answered from the cache.
// Tailwind scans every file of packages/web that git does not ignore for class names, and vite
// reads the .env files there, ignored or not.
//
//   node web_inputs_test.mjs <build folder>/src/assets/web-inputs.txt
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const ROOT = fileURLToPath(new URL('../../..', import.meta.url))
const WEB = join(ROOT, 'packages/web')
const list = process.argv[2]

const git = spawnSync('git', ['-C', ROOT, 'ls-files', '-z', '--cached', '--others', '--exclude-standard', '--', 'packages/web'], { encoding: 'utf8' })

test('the input list names every file of packages/web the build reads', { skip: git.status !== 0 && 'not a git checkout' }, () => {
  assert.ok(list, 'usage: node web_inputs_test.mjs <web-inputs.txt>')
  const listed = new Set(readFileSync(list, 'utf8').split('\n').filter(Boolean).map((p) => resolve(p)))
  const read = git.stdout
    .split('\0')
    .filter(Boolean)
    // The installed packages are keyed by package-lock.json.
    .filter((p) => !p.split('/').includes('node_modules'))
    .map((p) => join(ROOT, p))
  for (const name of readdirSync(WEB)) if (name.startsWith('.env')) read.push(join(WEB, name))
  assert.ok(read.some((p) => p.endsWith('packages/web/vite.config.ts')), 'git lists no files of packages/web')
  const missing = [...new Set(read)].filter((p) => !listed.has(p)).sort()
  assert.deepEqual(missing, [])
  assert.ok(listed.has(join(ROOT, '.gitignore')), 'the ignore rules that decide what Tailwind scans are not listed')
})
