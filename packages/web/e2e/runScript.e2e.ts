// scripts/run builds the application with the key of the sync service it starts: a fresh
// data folder's key, and after the folder is deleted, the new folder's key.
import { spawn } from 'node:child_process'
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { buildDir, startListeningServer } from './harness'

const root = join(import.meta.dirname, '../../..')
let dataHome = ''

beforeAll(() => {
  dataHome = mkdtempSync(join(tmpdir(), 'ml-run-data-'))
  // scripts/setup reinstalls node_modules when its stamp is missing or stale; this run's own
  // node_modules is the installed one, and must not be replaced under the running tests.
  const stamp = join(root, 'node_modules/.ml-lock-stamp')
  if (!existsSync(stamp)) copyFileSync(join(root, 'package-lock.json'), stamp)
  expect(readFileSync(stamp, 'utf8')).toBe(readFileSync(join(root, 'package-lock.json'), 'utf8'))
})

// The runs above rebuilt the shared build with their own data folder's key: the browser tests
// after this file must find the build as scripts/build left it.
afterAll(async () => {
  rmSync(dataHome, { recursive: true, force: true })
  const child = spawn(join(root, 'scripts/build'), [], { cwd: root, env: { ...process.env, ML_BUILD_DIR: buildDir() }, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  child.stderr!.on('data', (d) => (stderr = (stderr + d).slice(-20_000)))
  const code = await new Promise<number | null>((resolve) => child.once('exit', resolve))
  expect(code, stderr).toBe(0)
}, 900_000)

/** scripts/run without a display: it sets up and builds, then stops before opening a window. */
function runWithoutDisplay(): Promise<{ code: number | null; stderr: string }> {
  const env: NodeJS.ProcessEnv = { ...process.env, XDG_DATA_HOME: dataHome, ML_BUILD_DIR: buildDir() }
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  const child = spawn(join(root, 'scripts/run'), [], { cwd: root, env, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  child.stderr!.on('data', (d) => (stderr = (stderr + d).slice(-20_000)))
  return new Promise((resolve) => child.once('exit', (code) => resolve({ code, stderr })))
}

/** Every script the built page loads at start, as served from the build's embedded table. */
async function startScripts(): Promise<string> {
  const server = await startListeningServer(join(buildDir(), 'marrowleaf-assets-server'), ['--listen', '127.0.0.1:0'])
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
