// Starts the real sync service (build/marrowleaf-sync) for a test: a fresh data folder, a free
// loopback port and the test hooks, and stops it again.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { threadId } from 'node:worker_threads'
import { runPostgresTool } from './postgresCluster'

export interface SyncServer {
  origin: string
  anonKey: string
  dataDir: string
  child: ChildProcess
  /** SIGTERM, and wait for the process to end; resolves with its exit code. */
  stop(): Promise<number | null>
  /** SIGKILL, and wait for the process to end. */
  kill(): Promise<void>
  /** What the server wrote to stderr so far (only with `captureLog`). */
  log(): string
  /** Calls a test hook (POST /__test__/<name>). */
  hook(name: string, body?: unknown): Promise<unknown>
}

export function syncBinary(): string {
  // The build folder of this checkout unless ML_BUILD_DIR names another.
  return join(process.env.ML_BUILD_DIR || join(import.meta.dirname, '../../../../build'), 'marrowleaf-sync')
}

export function newDataDir(): string {
  return mkdtempSync(join(tmpdir(), 'ml-sync-test-'))
}

export function removeDataDir(dir: string): void {
  rmSync(dir, { recursive: true, force: true })
}

let databases = 0

/**
 * With the cluster of src/test/postgresCluster.ts running, the --database of a data folder: a
 * fresh database the first time, the same one when a server starts on the folder again.
 */
function databaseArgs(dataDir: string): string[] {
  if (!process.env.ML_SYNC_POSTGRES) {
    if (process.env.ML_SYNC_BACKEND === 'postgres') throw new Error('ML_SYNC_BACKEND=postgres without the cluster of src/test/postgresCluster.ts')
    return []
  }
  const { socketDir, port } = JSON.parse(process.env.ML_SYNC_POSTGRES) as { socketDir: string; port: number }
  const file = join(dataDir, 'test-database')
  if (!existsSync(file)) {
    // Test files run in worker threads of one process: the thread's id keeps their names apart.
    const name = `sync_${process.pid}_${threadId}_${++databases}`
    runPostgresTool('createdb', ['-h', socketDir, '-p', String(port), '-U', 'postgres', name], socketDir)
    writeFileSync(file, `postgres://postgres@/${name}?host=${socketDir}&port=${port}`)
  }
  return ['--database', readFileSync(file, 'utf8')]
}

function waitForExit(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode)
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)))
}

export async function startSyncServer(
  options: { dataDir?: string; args?: string[]; captureLog?: boolean } = {},
): Promise<SyncServer> {
  const dataDir = options.dataDir ?? newDataDir()
  const binary = syncBinary()
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the native tree first (or set ML_BUILD_DIR)`)
  const anonKey = execFileSync(binary, ['--data', dataDir, '--print-anon-key'], { encoding: 'utf8' }).trim()
  // Every test client comes from 127.0.0.1: the per-address allowances are widened so a
  // suite's sign-ups do not run into them (a test of the limits passes its own).
  const allowances = ['--rate-limit', 'sign-up=100000/3600', '--rate-limit', 'password=100000/300', '--rate-limit', 'refresh=100000/300']
  const child = spawn(binary, ['--listen', '127.0.0.1:0', '--data', dataDir, ...databaseArgs(dataDir), '--test-hooks', ...allowances, ...(options.args ?? [])], {
    stdio: ['ignore', 'pipe', options.captureLog ? 'pipe' : process.env.ML_SYNC_LOG ? 'inherit' : 'ignore'],
  })
  let log = ''
  child.stderr?.setEncoding('utf8')
  child.stderr?.on('data', (chunk: string) => (log += chunk))
  const origin = await new Promise<string>((resolve, reject) => {
    let seen = ''
    const timer = setTimeout(() => reject(new Error('sync service did not start within 20 s')), 20_000)
    child.stdout!.setEncoding('utf8')
    child.stdout!.on('data', (chunk: string) => {
      seen += chunk
      const m = /^listening on (https?:\/\/127\.0\.0\.1:\d+)$/m.exec(seen)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`sync service exited early (${code})`))
    })
  })
  return {
    origin,
    anonKey,
    dataDir,
    child,
    async stop() {
      child.kill('SIGTERM')
      return waitForExit(child)
    },
    async kill() {
      child.kill('SIGKILL')
      await waitForExit(child)
    },
    log: () => log,
    async hook(name, body = {}) {
      const res = await fetch(`${origin}/__test__/${name}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body),
      })
      if (!res.ok) throw new Error(`test hook ${name} answered ${res.status}`)
      return res.json()
    },
  }
}
