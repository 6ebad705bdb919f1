#!/usr/bin/env node
// Builds the front end into its dist folder, or takes the dist folder that a build of the same
// inputs left in the cache: a clone or a build folder made afresh then runs no vite build for a
// tree this machine has built before, as the compiler cache spares it the native compiles.
//
// Usage: cached-web-build.mjs --inputs LIST --dist DIR -- COMMAND [ARG]...
//   LIST: a file naming the build's inputs, one path a line. The cache key covers their paths
//   (relative to the working folder, so that clones elsewhere share entries) and contents, the
//   environment's VITE_* and NODE_ENV values and node's version.
// The cache is $ML_WEB_BUILD_CACHE, else $XDG_CACHE_HOME/marrowleaf/web-builds, else
// ~/.cache/marrowleaf/web-builds; without any of them, every build runs COMMAND.
import { createHash } from 'node:crypto'
import { spawnSync } from 'node:child_process'
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, utimesSync } from 'node:fs'
import { join, relative } from 'node:path'
import { homedir } from 'node:os'

const KEPT = 4

function parse(argv) {
  const split = argv.indexOf('--')
  const own = split < 0 ? argv : argv.slice(0, split)
  const command = split < 0 ? [] : argv.slice(split + 1)
  const value = (flag) => {
    const at = own.indexOf(flag)
    return at < 0 ? undefined : own[at + 1]
  }
  const inputs = value('--inputs')
  const dist = value('--dist')
  if (!inputs || !dist || command.length === 0) {
    console.error('usage: cached-web-build.mjs --inputs LIST --dist DIR -- COMMAND [ARG]...')
    process.exit(2)
  }
  return { inputs, dist, command }
}

function cacheRoot() {
  if (process.env.ML_WEB_BUILD_CACHE) return process.env.ML_WEB_BUILD_CACHE
  if (process.env.XDG_CACHE_HOME) return join(process.env.XDG_CACHE_HOME, 'marrowleaf/web-builds')
  const home = process.env.HOME || homedir()
  return home ? join(home, '.cache/marrowleaf/web-builds') : null
}

/** The key of a build: what it reads and the settings it is built with. */
function buildKey(list) {
  const hash = createHash('sha256')
  hash.update(`node ${process.version}\n`)
  // A setting naming a file of the checkout names it from the checkout, as the inputs are.
  const here = process.cwd()
  for (const [name, value] of Object.entries(process.env).filter(([n]) => n.startsWith('VITE_') || n === 'NODE_ENV').sort())
    hash.update(`env ${name}=${value.split(here).join('.')}\n`)
  const files = [...new Set(readFileSync(list, 'utf8').split('\n').filter(Boolean))].sort()
  for (const file of files) {
    // A missing input (a deleted file the list still names) counts as such, not as an error.
    const content = existsSync(file) && statSync(file).isFile() ? readFileSync(file) : null
    hash.update(`file ${relative(process.cwd(), file)} ${content ? content.length : -1}\n`)
    if (content) hash.update(content)
  }
  return hash.digest('hex')
}

function prune(root) {
  const entries = readdirSync(root)
    .filter((name) => /^[0-9a-f]{64}$/.test(name))
    .map((name) => ({ name, at: statSync(join(root, name)).mtimeMs }))
    .sort((a, b) => b.at - a.at)
  for (const { name } of entries.slice(KEPT)) rmSync(join(root, name), { recursive: true, force: true })
}

function run(command) {
  const result = spawnSync(command[0], command.slice(1), { stdio: 'inherit' })
  if (result.error) throw result.error
  if (result.status !== 0) process.exit(result.status ?? 1)
}

const { inputs, dist, command } = parse(process.argv.slice(2))
const root = cacheRoot()
if (!root) {
  run(command)
  process.exit(0)
}
const key = buildKey(inputs)
const kept = join(root, key)
if (existsSync(join(kept, 'dist'))) {
  rmSync(dist, { recursive: true, force: true })
  cpSync(join(kept, 'dist'), dist, { recursive: true })
  const now = new Date()
  utimesSync(kept, now, now)
  console.log(`[web] the front end of these inputs comes from the build cache (${key.slice(0, 12)})`)
  process.exit(0)
}
run(command)
// Stored under a name of its own first, so a build beside this one never reads half a copy.
mkdirSync(root, { recursive: true })
const partial = `${kept}.${process.pid}.partial`
rmSync(partial, { recursive: true, force: true })
cpSync(dist, join(partial, 'dist'), { recursive: true })
if (existsSync(kept)) rmSync(partial, { recursive: true, force: true })
else renameSync(partial, kept)
prune(root)
