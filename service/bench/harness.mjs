// Shared by the benchmark scripts: start the built sync service on a fresh data folder and
// make linked accounts on it through supabase-js.
import { execFileSync, spawn } from 'node:child_process'
import { chownSync, mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createClient } from '@supabase/supabase-js'
import { ed25519 } from '@noble/curves/ed25519.js'
import { bytesToHex, randomBytes } from '@noble/hashes/utils.js'

// The build folder at the repository root unless ML_BUILD_DIR names another.
export const buildDir = process.env.ML_BUILD_DIR ?? fileURLToPath(new URL('../../build', import.meta.url))

// Setting up makes many accounts from one address: room for that, beyond the service's defaults.
export const setupLimits = ['--rate-limit', 'sign-up=100000/60', '--rate-limit', 'refresh=100000/60']

// With `dataDir`, several processes share one data folder (their key files), which stays.
export async function startServer(args = [], { dataDir: shared } = {}) {
  const dataDir = shared ?? mkdtempSync(join(tmpdir(), 'ml-sync-bench-'))
  const binary = join(buildDir, 'marrowleaf-sync')
  const anonKey = execFileSync(binary, ['--data', dataDir, '--print-anon-key'], { encoding: 'utf8' }).trim()
  const child = spawn(binary, ['--listen', '127.0.0.1:0', '--data', dataDir, ...args], { stdio: ['ignore', 'pipe', 'ignore'] })
  const origin = await new Promise((resolve, reject) => {
    let seen = ''
    child.stdout.setEncoding('utf8')
    child.stdout.on('data', (c) => {
      seen += c
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(seen)
      if (m) resolve(m[1])
    })
    child.once('exit', (code) => reject(new Error(`sync service exited (${code})`)))
  })
  return {
    origin,
    anonKey,
    dataDir,
    async stop() {
      const done = new Promise((r) => child.once('exit', r))
      child.kill('SIGTERM')
      await done
      if (!shared) rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

export function newClient(server) {
  return createClient(server.origin, server.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    // Node 20 has no WebSocket; live updates are never used.
    realtime: { transport: class { constructor() { throw new Error('live updates are not used') } } },
  })
}

// A fresh anonymous account with a key linked; with authPassword, also the key's password account.
export async function linkedClient(server, authPassword) {
  const client = newClient(server)
  const { data, error } = await client.auth.signInAnonymously()
  if (error) throw error
  const privateKey = randomBytes(32)
  const pubkey = bytesToHex(ed25519.getPublicKey(privateKey))
  const signature = bytesToHex(ed25519.sign(new TextEncoder().encode(`link:${data.user.id}`), privateKey))
  const linked = await client.functions.invoke('link-pubkey', { body: { pubkey, signature, ...(authPassword ? { authPassword } : {}) } })
  if (linked.error) throw linked.error
  const refreshed = await client.auth.refreshSession()
  if (refreshed.error) throw refreshed.error
  return { client, pubkey }
}

export function uuid() {
  const h = bytesToHex(randomBytes(16))
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20)}`
}

export function b64(bytes) {
  return Buffer.from(bytes).toString('base64')
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer()
    s.once('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

// A cluster of its own in a temporary folder; PostgreSQL refuses to run as root.
export async function startPostgres() {
  const bin = execFileSync('pg_config', ['--bindir'], { encoding: 'utf8' }).trim()
  const root = mkdtempSync(join(tmpdir(), 'ml-pg-bench-'))
  const asRoot = process.getuid() === 0
  if (asRoot) chownSync(root, 65534, 65534)
  const run = (tool, args, stdio = 'ignore') =>
    execFileSync(asRoot ? 'runuser' : join(bin, tool), asRoot ? ['-u', 'nobody', '--', join(bin, tool), ...args] : args, { stdio, encoding: 'utf8' })
  const port = await freePort()
  run('initdb', ['-D', join(root, 'data'), '-U', 'bench', '--auth=trust', '-E', 'UTF8', '--no-locale'])
  run('pg_ctl', ['-D', join(root, 'data'), '-l', join(root, 'server.log'), '-w', '-t', '60', '-o',
    `-c listen_addresses=127.0.0.1 -c unix_socket_directories=${root} -p ${port} -c max_connections=200`, 'start'])
  // Durability is not traded for speed: every commit waits for its WAL flush.
  const setting = (name) => run('psql', ['-h', root, '-p', String(port), '-U', 'bench', '-d', 'postgres', '-Atc', `SHOW ${name}`], 'pipe').trim()
  const durability = ['fsync', 'synchronous_commit', 'full_page_writes'].map((name) => `${name}=${setting(name)}`)
  if (durability.some((d) => !d.endsWith('=on'))) throw new Error(`the cluster does not flush every commit: ${durability.join(', ')}`)
  return {
    durability: durability.join(', '),
    url: `postgres://bench@127.0.0.1:${port}/postgres`,
    fresh: (name) => {
      run('createdb', ['-h', root, '-p', String(port), '-U', 'bench', name])
      return `postgres://bench@127.0.0.1:${port}/${name}`
    },
    stop() {
      run('pg_ctl', ['-D', join(root, 'data'), '-m', 'fast', '-w', 'stop'])
      rmSync(root, { recursive: true, force: true })
    },
  }
}
