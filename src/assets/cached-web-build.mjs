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
// ~/.cache/marrowleaf/web-builds; without any of them, every build runs COMMAND. A cache that
// cannot be written, or an entry whose files are not the ones stored, is warned of and COMMAND
// builds: the cache only spares a build, it never fails one or hands out a broken front end.
import { createHash, randomBytes } from 'node:crypto'
import { spawnSync } from 'node:child_process'
import { cpSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { homedir } from 'node:os'

const KEPT = 4
// Beside an entry's dist folder: each file's hash, size and path, as the store wrote them.
const LISTING = 'files.txt'
// A store folder this old was left by a build that died while storing (a store takes seconds).
const STALE_STORE_MS = 60 * 60 * 1000

const warn = (message) => console.warn(`[web] build cache: ${message}`)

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
  let home = process.env.HOME
  try {
    home ||= homedir()
  } catch {
    // No HOME and no account entry to read one from (a container's made-up user).
  }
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

/** The files of a folder, a line each: hash, size, path. */
function listing(dir) {
  const lines = []
  const walk = (sub) => {
    for (const entry of readdirSync(join(dir, sub), { withFileTypes: true })) {
      const path = sub ? `${sub}/${entry.name}` : entry.name
      if (entry.isDirectory()) walk(path)
      else if (entry.isFile()) {
        const content = readFileSync(join(dir, path))
        lines.push(`${createHash('sha256').update(content).digest('hex')} ${content.length} ${path}`)
      } else throw new Error(`${join(dir, path)} is not a file or a folder`)
    }
  }
  walk('')
  return lines.sort().join('\n') + '\n'
}

/**
 * Copies the entry's front end into DIST. An entry whose files are not all there as stored
 * (emptied or cut short by a cleaner, a full disk, a prune beside this build) is removed, so
 * it is built anew rather than packed.
 */
function take(kept, dist) {
  try {
    const stored = readFileSync(join(kept, LISTING), 'utf8')
    rmSync(dist, { recursive: true, force: true })
    cpSync(join(kept, 'dist'), dist, { recursive: true })
    if (listing(dist) !== stored) throw new Error('its files are not the ones stored')
  } catch (error) {
    warn(`the entry ${kept} is unusable (${error.message}); building instead`)
    rmSync(dist, { recursive: true, force: true })
    try {
      rmSync(kept, { recursive: true, force: true })
    } catch (removal) {
      warn(`could not remove it: ${removal.message}`)
    }
    return false
  }
  try {
    const now = new Date()
    utimesSync(kept, now, now)
  } catch {
    // Only the order in which entries are pruned.
  }
  return true
}

// Stored under a name of its own first, so a build beside this one never reads half a copy.
function store(root, kept, dist) {
  const partial = `${kept}.${process.pid}-${randomBytes(4).toString('hex')}.partial`
  try {
    mkdirSync(root, { recursive: true })
    cpSync(dist, join(partial, 'dist'), { recursive: true })
    writeFileSync(join(partial, LISTING), listing(join(partial, 'dist')))
    try {
      renameSync(partial, kept)
    } catch (error) {
      // A build of the same inputs beside this one stored them first.
      if (!existsSync(join(kept, LISTING))) throw error
    }
  } catch (error) {
    warn(`could not store this build in ${root} (${error.message}); it is built but not kept`)
  }
  try {
    if (existsSync(partial)) rmSync(partial, { recursive: true, force: true })
  } catch (error) {
    warn(`could not remove ${partial}: ${error.message}`)
  }
}

function prune(root) {
  const entries = []
  for (const name of readdirSync(root)) {
    let at
    try {
      at = lstatSync(join(root, name)).mtimeMs
    } catch {
      continue // removed by a build beside this one
    }
    if (/^[0-9a-f]{64}$/.test(name)) entries.push({ name, at })
    else if (name.endsWith('.partial') && Date.now() - at > STALE_STORE_MS) rmSync(join(root, name), { recursive: true, force: true })
  }
  entries.sort((a, b) => b.at - a.at)
  for (const { name } of entries.slice(KEPT)) rmSync(join(root, name), { recursive: true, force: true })
}

function run(command) {
  const result = spawnSync(command[0], command.slice(1), { stdio: 'inherit' })
  if (result.error) throw result.error
  if (result.status !== 0) process.exit(result.status ?? 1)
}

const { inputs, dist, command } = parse(process.argv.slice(2))
const root = cacheRoot()
let key = null
if (root) {
  try {
    key = buildKey(inputs)
  } catch (error) {
    warn(`no key for these inputs (${error.message}); building without the cache`)
  }
}
if (!key) {
  run(command)
  process.exit(0)
}
const kept = join(root, key)
if (existsSync(kept) && take(kept, dist)) {
  console.log(`[web] the front end of these inputs comes from the build cache (${key.slice(0, 12)})`)
  process.exit(0)
}
run(command)
store(root, kept, dist)
try {
  if (statSync(root, { throwIfNoEntry: false })?.isDirectory()) prune(root)
} catch (error) {
  warn(`could not prune ${root}: ${error.message}`)
}
