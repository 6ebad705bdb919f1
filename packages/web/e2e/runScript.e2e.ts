// scripts/run builds the application with the key of the sync service it starts: a fresh
// data folder's key, and after the folder is deleted, the new folder's key. A profile's name
// (scripts/run --profile NAME) that is no plain folder name is refused before anything runs;
// the profile's own folders and socket are the launch test's (tests/window/launch_test.cpp).
//
// Its builds go to a build folder of this file's own (the service and the assets server, the
// parts it looks at; compiled objects come from the compiler cache when there is one), so the
// shared build that the other browser tests use beside it is never touched.
import { execFileSync, spawn } from 'node:child_process'
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startListeningServer } from './harness'

const root = join(import.meta.dirname, '../../..')
let dataHome = ''
let buildDir = ''

beforeAll(() => {
  dataHome = mkdtempSync(join(tmpdir(), 'ml-run-data-'))
  // Beside build/, so the compiler cache sees the same relative paths and answers from the shared
  // build's objects.
  buildDir = mkdtempSync(join(root, 'build-run-script-'))
  const cache = spawnSyncQuiet('sh', ['-c', 'command -v ccache']) ? ['-DCMAKE_C_COMPILER_LAUNCHER=ccache', '-DCMAKE_CXX_COMPILER_LAUNCHER=ccache'] : []
  execFileSync('cmake', ['-S', root, '-B', buildDir, '-G', 'Ninja', '-DML_PARTS=framework;platform;config;src/assets;service;tests/host/assets', ...cache], { stdio: 'pipe' })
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

function spawnSyncQuiet(program: string, args: string[]): boolean {
  try {
    execFileSync(program, args, { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}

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

/** Every script the built page loads at start, as served from the build's embedded table. */
async function startScripts(): Promise<string> {
  const server = await startListeningServer(join(buildDir, 'marrowleaf-assets-server'), ['--listen', '127.0.0.1:0'])
  try {
    const html = await (await fetch(`${server.url}/`)).text()
    const sources = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1])
    expect(sources.length).toBeGreaterThan(0)
    const texts = await Promise.all(sources.map(async (s) => (await fetch(server.url + s)).text()))
    return texts.join('\n')
  } finally {
    await server.stop()
  }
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


  it('builds with the data folder\'s key, and with the new one after the folder is deleted', { timeout: 900_000 }, async () => {
    const first = await runWithoutDisplay()
    expect(first.stderr).toContain('No display found')
    expect(first.code).toBe(1)
    const firstKey = readFileSync(keyFile(), 'utf8').trim()
    expect(firstKey).toMatch(/^eyJ[\w-]+\.[\w-]+\.[\w-]+$/)
    expect(await startScripts()).toContain(firstKey)

    rmSync(join(dataHome, 'marrowleaf-sync'), { recursive: true, force: true })
    const second = await runWithoutDisplay()
    expect(second.code).toBe(1)
    const secondKey = readFileSync(keyFile(), 'utf8').trim()
    expect(secondKey).not.toBe(firstKey)
    const scripts = await startScripts()
    expect(scripts).toContain(secondKey)
    expect(scripts).not.toContain(firstKey)
  })
})
