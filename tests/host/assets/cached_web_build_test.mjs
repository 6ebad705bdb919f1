// The front-end build cache (src/assets/cached-web-build.mjs), driven with a stand-in for the
// vite build that writes a small dist folder and counts its runs. The cache only spares a
// build: a cache that cannot be written or holds a broken entry must never fail the build or
// put a broken front end in dist.
//
//   node cached_web_build_test.mjs
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync, utimesSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const SCRIPT = fileURLToPath(new URL('../../../src/assets/cached-web-build.mjs', import.meta.url))
const KEY = /^[0-9a-f]{64}$/

// The stand-in build: dist from the input and a setting, one line in "runs" per build. With
// BARRIER=N it waits, its dist written, until N builds have got that far (in BARRIER_DIR).
const FAKE_BUILD = `
const fs = require('fs'), path = require('path')
fs.rmSync('dist', { recursive: true, force: true })
fs.mkdirSync('dist/assets', { recursive: true })
fs.writeFileSync('dist/index.html', fs.readFileSync('input.txt', 'utf8') + ' ' + (process.env.VITE_SYNC_ORIGIN || ''))
for (let i = 0; i < 40; i++) fs.writeFileSync('dist/assets/chunk' + i + '.js', 'chunk ' + i + ' '.repeat(20000))
fs.appendFileSync('runs', 'ran\\n')
if (process.env.FAIL) process.exit(3)
if (process.env.BARRIER) {
  fs.writeFileSync(path.join(process.env.BARRIER_DIR, String(process.pid)), '')
  const wait = () => (fs.readdirSync(process.env.BARRIER_DIR).length >= Number(process.env.BARRIER) ? null : setTimeout(wait, 5))
  wait()
}
`

function scratch(t) {
  const dir = mkdtempSync(join(tmpdir(), 'ml-web-cache-'))
  chmodSync(dir, 0o777)
  t.after(() => rmSync(dir, { recursive: true, force: true }))
  return dir
}

/** A checkout of the stand-in: its inputs (one named with spaces) and their list. */
function checkout(dir) {
  mkdirSync(dir, { recursive: true })
  chmodSync(dir, 0o777)
  writeFileSync(join(dir, 'input.txt'), 'notes')
  writeFileSync(join(dir, 'an input.txt'), 'styles')
  writeFileSync(join(dir, 'inputs.txt'), `${join(dir, 'input.txt')}\n${join(dir, 'an input.txt')}\n`)
  return dir
}

function cleanEnv(extra) {
  const env = { ...process.env }
  for (const name of Object.keys(env)) if (name.startsWith('VITE_') || name === 'NODE_ENV' || name === 'ML_WEB_BUILD_CACHE') delete env[name]
  return { ...env, ...extra }
}

function args() {
  return [SCRIPT, '--inputs', 'inputs.txt', '--dist', 'dist', '--', process.execPath, '-e', FAKE_BUILD]
}

function build(dir, { env = {}, uid } = {}) {
  const ids = uid === undefined ? {} : { uid, gid: uid }
  const result = spawnSync(process.execPath, args(), { cwd: dir, env: cleanEnv(env), encoding: 'utf8', ...ids })
  return { status: result.status, output: `${result.stdout}${result.stderr}` }
}

const runs = (dir) => (existsSync(join(dir, 'runs')) ? readFileSync(join(dir, 'runs'), 'utf8').split('\n').filter(Boolean).length : 0)
const entries = (cache) => (existsSync(cache) ? readdirSync(cache).filter((n) => KEY.test(n)) : [])
const dist = (dir) => readFileSync(join(dir, 'dist/index.html'), 'utf8')

function assertBuilt(dir, result, input = 'notes') {
  assert.equal(result.status, 0, result.output)
  assert.equal(dist(dir), `${input} `)
  assert.equal(readdirSync(join(dir, 'dist/assets')).length, 40)
}

// Root builds as a user of its own, for whom permissions count and who has no account entry.
const asRoot = process.getuid?.() === 0
const OTHER_UID = 54321

test('a cache that cannot be written: the build succeeds, keeps nothing and says so', async (t) => {
  const cases = [
    { name: 'the cache folder is a file', make: (cache) => writeFileSync(cache, '') },
    { name: 'the cache folder is below a file', make: (cache) => writeFileSync(cache, ''), at: (cache) => join(cache, 'web-builds') },
    { name: 'the cache folder is read-only', make: (cache) => mkdirSync(cache, { mode: 0o555 }) },
    { name: 'the cache folder is below a read-only folder', make: (cache) => mkdirSync(cache, { mode: 0o555 }), at: (cache) => join(cache, 'web-builds') },
  ]
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const top = scratch(t)
      const dir = checkout(join(top, 'checkout'))
      const made = join(top, 'cache')
      c.make(made)
      const cache = c.at ? c.at(made) : made
      const result = build(dir, { env: { ML_WEB_BUILD_CACHE: cache }, uid: asRoot ? OTHER_UID : undefined })
      assertBuilt(dir, result)
      assert.match(result.output, /could not store this build/)
      assert.equal(runs(dir), 1)
    })
  }
})

test('no HOME, no XDG_CACHE_HOME and no account entry: the build runs without a cache', { skip: !asRoot && 'needs root, to build as a user with no account entry' }, (t) => {
  const dir = checkout(join(scratch(t), 'checkout'))
  const env = cleanEnv({})
  delete env.HOME
  delete env.XDG_CACHE_HOME
  const result = spawnSync(process.execPath, args(), { cwd: dir, env, encoding: 'utf8', uid: OTHER_UID, gid: OTHER_UID })
  assertBuilt(dir, { status: result.status, output: `${result.stdout}${result.stderr}` })
})

test('a broken entry is built anew, never copied into dist', async (t) => {
  const entry = (cache) => join(cache, entries(cache)[0])
  const cases = [
    { name: 'its dist folder emptied', breakIt: (e) => { rmSync(join(e, 'dist'), { recursive: true }); mkdirSync(join(e, 'dist')) } },
    { name: 'its dist folder gone', breakIt: (e) => rmSync(join(e, 'dist'), { recursive: true }) },
    { name: 'half its files deleted', breakIt: (e) => { for (let i = 0; i < 20; i++) rmSync(join(e, `dist/assets/chunk${i}.js`)) } },
    { name: 'a file cut short', breakIt: (e) => truncateSync(join(e, 'dist/assets/chunk7.js'), 10) },
    { name: 'a file changed', breakIt: (e) => writeFileSync(join(e, 'dist/index.html'), 'stale') },
    { name: 'a file too many', breakIt: (e) => writeFileSync(join(e, 'dist/assets/left-over.js'), '') },
    { name: 'no list of its files', breakIt: (e) => rmSync(join(e, 'files.txt')) },
    { name: 'a file where it should be', breakIt: (e) => { rmSync(e, { recursive: true }); writeFileSync(e, '') } },
  ]
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const top = scratch(t)
      const cache = join(top, 'cache')
      const dir = checkout(join(top, 'checkout'))
      assertBuilt(dir, build(dir, { env: { ML_WEB_BUILD_CACHE: cache } }))
      assert.equal(entries(cache).length, 1)
      c.breakIt(entry(cache))
      rmSync(join(dir, 'dist'), { recursive: true })
      const result = build(dir, { env: { ML_WEB_BUILD_CACHE: cache } })
      assertBuilt(dir, result)
      assert.equal(runs(dir), 2, result.output)
      // Stored anew, and taken from then on.
      rmSync(join(dir, 'dist'), { recursive: true })
      assertBuilt(dir, build(dir, { env: { ML_WEB_BUILD_CACHE: cache } }))
      assert.equal(runs(dir), 2)
    })
  }
})

test('store folders of builds that died while storing are removed; one being stored is left', (t) => {
  const top = scratch(t)
  const cache = join(top, 'cache')
  const dir = checkout(join(top, 'checkout'))
  mkdirSync(cache)
  const dead = join(cache, `${'a'.repeat(64)}.4242.partial`)
  const storing = join(cache, `${'b'.repeat(64)}.4343.partial`)
  for (const partial of [dead, storing]) {
    mkdirSync(join(partial, 'dist'), { recursive: true })
    writeFileSync(join(partial, 'dist/index.html'), 'half')
  }
  const yesterday = new Date(Date.now() - 24 * 3600 * 1000)
  utimesSync(dead, yesterday, yesterday)
  assertBuilt(dir, build(dir, { env: { ML_WEB_BUILD_CACHE: cache } }))
  assert.equal(existsSync(dead), false)
  assert.equal(existsSync(storing), true)
  assert.equal(entries(cache).length, 1)
})

test('builds of the same inputs at once, in checkouts of their own: all succeed, one entry is kept', async (t) => {
  const top = scratch(t)
  const cache = join(top, 'cache')
  const barrier = join(top, 'barrier')
  mkdirSync(barrier)
  const count = 6
  const dirs = Array.from({ length: count }, (_, i) => checkout(join(top, `checkout-${i}`)))
  const results = await Promise.all(
    dirs.map(
      (dir) =>
        new Promise((resolve) => {
          const child = spawn(process.execPath, args(), { cwd: dir, env: cleanEnv({ ML_WEB_BUILD_CACHE: cache, BARRIER: String(count), BARRIER_DIR: barrier }) })
          let output = ''
          child.stdout.on('data', (d) => (output += d))
          child.stderr.on('data', (d) => (output += d))
          child.on('close', (status) => resolve({ status, output }))
        }),
    ),
  )
  for (const [i, dir] of dirs.entries()) {
    assertBuilt(dir, results[i])
    assert.doesNotMatch(results[i].output, /could not store/)
  }
  assert.deepEqual(readdirSync(cache).filter((n) => !KEY.test(n)), [])
  assert.equal(entries(cache).length, 1)
})

test('what the key tells apart', async (t) => {
  const cases = [
    { name: 'nothing changed', change: () => {}, hit: true },
    { name: 'the checkout elsewhere', change: (dir) => dir.replace(/checkout$/, 'clone'), hit: true },
    { name: 'an input changed', change: (dir) => writeFileSync(join(dir, 'input.txt'), 'edited'), input: 'edited', hit: false },
    { name: 'a deployment value set', change: () => {}, env: { VITE_SYNC_ORIGIN: 'https://sync.example' }, hit: false },
    { name: 'an input named with spaces changed', change: (dir) => writeFileSync(join(dir, 'an input.txt'), 'edited'), hit: false },
    { name: 'an input deleted', change: (dir) => rmSync(join(dir, 'an input.txt')), hit: false },
  ]
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const top = scratch(t)
      const cache = join(top, 'cache')
      let dir = checkout(join(top, 'checkout'))
      assertBuilt(dir, build(dir, { env: { ML_WEB_BUILD_CACHE: cache } }))
      const moved = c.change(dir)
      if (typeof moved === 'string') dir = checkout(moved)
      const before = runs(dir)
      const result = build(dir, { env: { ML_WEB_BUILD_CACHE: cache, ...c.env } })
      assert.equal(result.status, 0, result.output)
      assert.equal(dist(dir), `${c.input ?? 'notes'} ${c.env?.VITE_SYNC_ORIGIN ?? ''}`)
      assert.equal(runs(dir) - before, c.hit ? 0 : 1, result.output)
    })
  }
})

test('a failing build: its status, and nothing kept', (t) => {
  const top = scratch(t)
  const cache = join(top, 'cache')
  const dir = checkout(join(top, 'checkout'))
  const result = build(dir, { env: { ML_WEB_BUILD_CACHE: cache, FAIL: '1' } })
  assert.equal(result.status, 3, result.output)
  assert.deepEqual(existsSync(cache) ? readdirSync(cache) : [], [])
})
