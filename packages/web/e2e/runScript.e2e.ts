// scripts/run builds the application with the key of the sync service it starts: a fresh
// data folder's key, and after the folder is deleted, the new folder's key. The key is the native
// host's alone, which serves it in the app page: the second build relinks the host and builds
// nothing of the front end, and no script holds a key. A profile's name (scripts/run --profile
// NAME) that is no plain folder name is refused before anything runs; the profile's own folders
// and socket are the launch test's (tests/window/launch_test.cpp).
//
// Its builds go to a build folder of this file's own (the service, the host's configuration and
// the assets server, the parts it looks at; compiled objects come from the compiler cache when
// there is one), so the shared build that the other browser tests use beside it is never touched.
// That folder links the front end the shared build packed (ML_WEB_TABLE_FROM) when the shared
// build has one for the same deployment values, and else builds its own, once.
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { nativeBuildFolder, startListeningServer } from './harness'

const root = join(import.meta.dirname, '../../..')
let dataHome = ''
let buildDir = ''

/** The packed front end the test's build folder links: the shared build's, or its own. */
let packedTable = ''

beforeAll(() => {
  dataHome = mkdtempSync(join(tmpdir(), 'ml-run-data-'))
  const folder = nativeBuildFolder('build-run-script-', ['framework', 'platform', 'config', 'src/assets', 'service', 'tests/host/assets'])
  buildDir = folder.dir
  packedTable = folder.packedTable
  // scripts/setup reinstalls node_modules when its stamp is missing or stale; this run's own
  // node_modules is the installed one, and must not be replaced under the running tests.
  const stamp = join(root, 'node_modules/.ml-lock-stamp')
  if (!existsSync(stamp)) copyFileSync(join(root, 'package-lock.json'), stamp)
  expect(readFileSync(stamp, 'utf8')).toBe(readFileSync(join(root, 'package-lock.json'), 'utf8'))
})

afterAll(() => {
  rmSync(dataHome, { recursive: true, force: true })
  if (buildDir) rmSync(buildDir, { recursive: true, force: true })
})

/** scripts/run without a display: it sets up and builds, then stops before opening a window. */
function runWithoutDisplay(): Promise<{ code: number | null; stderr: string }> {
  const env: NodeJS.ProcessEnv = { ...process.env, XDG_DATA_HOME: dataHome, ML_BUILD_DIR: buildDir }
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  const child = spawn(join(root, 'scripts/run'), [], { cwd: root, env, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  child.stderr!.on('data', (d) => (stderr = (stderr + d).slice(-20_000)))
  return new Promise((resolve) => child.once('exit', (code) => resolve({ code, stderr })))
}

/** The app page and every script it loads at start, as the build's assets server serves them. */
async function servedPage(): Promise<{ page: string; scripts: string }> {
  const server = await startListeningServer(join(buildDir, 'marrowleaf-assets-server'), ['--listen', '127.0.0.1:0'])
  try {
    const page = await (await fetch(`${server.url}/`)).text()
    const sources = [...page.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1])
    expect(sources.length).toBeGreaterThan(0)
    const texts = await Promise.all(sources.map(async (s) => (await fetch(server.url + s)).text()))
    return { page, scripts: texts.join('\n') }
  } finally {
    await server.stop()
  }
}

/** The keys of the page's sync-key elements (a data folder's key has nothing to escape). */
const servedKeys = (page: string) => [...page.matchAll(/<meta name="marrowleaf-sync-key" content="([^"]*)">/g)].map((m) => m[1])

/** Bytes and time stamp of a file of the build, to tell whether a run wrote it anew. */
function fingerprint(file: string): string {
  return `${statSync(file).mtimeMs} ${createHash('sha256').update(readFileSync(file)).digest('hex')}`
}

/** What the build folder's ninja has made: each output with the time stamp and command it was last made with. */
function madeOutputs(): Map<string, string> {
  const made = new Map<string, string>()
  for (const line of readFileSync(join(buildDir, '.ninja_log'), 'utf8').split('\n')) {
    const [, , mtime, output, hash] = line.split('\t')
    if (hash !== undefined && !line.startsWith('#')) made.set(output, `${mtime} ${hash}`)
  }
  return made
}

const keyFile = () => join(dataHome, 'marrowleaf-sync/anon-key')

describe('scripts/run', () => {
  it.each([['../up'], ['a/b'], [''], ['x'.repeat(33)]])('refuses the profile name %j before it sets up or builds anything', async (name) => {
    const child = spawn(join(root, 'scripts/run'), ['--profile', name], { cwd: root, env: { ...process.env, XDG_DATA_HOME: dataHome, ML_BUILD_DIR: buildDir }, stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    child.stdout!.on('data', (d) => (out += d))
    child.stderr!.on('data', (d) => (out += d))
    const code = await new Promise((resolve) => child.once('exit', resolve))
    expect(code).toBe(2)
    expect(out).toContain("A profile's name is 1 to 32 letters, digits, '-' or '_'.")
    expect(out).not.toContain('[setup]')
  })


  it('serves each data folder\'s key in the page, and the second key rebuilds nothing of the front end', { timeout: 900_000 }, async () => {
    const first = await runWithoutDisplay()
    expect(first.stderr).toContain('No display found')
    expect(first.code).toBe(1)
    const firstKey = readFileSync(keyFile(), 'utf8').trim()
    expect(firstKey).toMatch(/^eyJ[\w-]+\.[\w-]+\.[\w-]+$/)
    const firstServed = await servedPage()
    expect(servedKeys(firstServed.page)).toEqual([firstKey])
    expect(firstServed.scripts).not.toContain(firstKey)
    const table = join(buildDir, 'src/assets/libml_embedded_table.a')
    const frontEnd = { packed: fingerprint(packedTable), table: fingerprint(table) }
    const madeFirst = madeOutputs()

    rmSync(join(dataHome, 'marrowleaf-sync'), { recursive: true, force: true })
    const second = await runWithoutDisplay()
    expect(second.code).toBe(1)
    const secondKey = readFileSync(keyFile(), 'utf8').trim()
    expect(secondKey).not.toBe(firstKey)
    const { page, scripts } = await servedPage()
    expect(servedKeys(page)).toEqual([secondKey])
    expect(page).not.toContain(firstKey)
    expect(scripts).not.toContain(secondKey)
    expect(scripts).not.toContain(firstKey)

    // The new key recompiled its own source into the host; the packed front end and the library
    // made of it are exactly as the first run left them, and no front-end step ran again.
    expect({ packed: fingerprint(packedTable), table: fingerprint(table) }).toEqual(frontEnd)
    const madeSecond = [...madeOutputs()].filter(([output, made]) => madeFirst.get(output) !== made).map(([output]) => output)
    expect(madeSecond).toContainEqual(expect.stringMatching(/sync_public_key\.cpp\.o$/))
    expect(madeSecond.filter((output) => /embedded_asset_table|ml_embedded_table/.test(output))).toEqual([])
  })
})
