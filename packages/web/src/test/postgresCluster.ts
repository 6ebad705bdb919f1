// With ML_SYNC_BACKEND=postgres, the suites' sync services keep their data in PostgreSQL: this
// global setup starts a throwaway cluster (initdb in a temporary folder, the server on a free
// loopback port with its socket in that folder; as `nobody` under root, which the server
// refuses) and stops and removes it after the run. No system service is touched.
// startSyncServer gives every data folder a database of its own in it.
import { execFileSync, spawn } from 'node:child_process'
import { chownSync, mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

function bindir(): string {
  return execFileSync('pg_config', ['--bindir'], { encoding: 'utf8' }).trim()
}

/** A command line of one of the server's tools, as nobody under root. */
function toolCommand(tool: string, args: string[]): [string, string[]] {
  const program = join(bindir(), tool)
  return process.getuid?.() === 0 ? ['runuser', ['-u', 'nobody', '--', program, ...args]] : [program, args]
}

/** Runs one of the server's tools to its end. */
export function runPostgresTool(tool: string, args: string[], cwd: string): void {
  const [program, argv] = toolCommand(tool, args)
  execFileSync(program, argv, { cwd, stdio: 'pipe' })
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer()
    probe.once('error', reject)
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address()
      probe.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))))
    })
  })
}

export async function setup(): Promise<(() => void) | undefined> {
  if (process.env.ML_SYNC_BACKEND !== 'postgres') return undefined
  const root = mkdtempSync(join(tmpdir(), 'ml-postgres-'))
  if (process.getuid?.() === 0) {
    const nobody = execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).trim()
    const group = execFileSync('id', ['-g', 'nobody'], { encoding: 'utf8' }).trim()
    chownSync(root, Number(nobody), Number(group))
  }
  const data = join(root, 'data')
  runPostgresTool('initdb', ['-D', data, '-U', 'postgres', '--auth=trust', '-E', 'UTF8', '--no-locale', '--no-sync'], root)
  let port = 0
  // Another process may take the probed port before the server does: then another one.
  for (let attempt = 0; ; attempt++) {
    port = await freePort()
    try {
      const options = `-c listen_addresses=127.0.0.1 -c unix_socket_directories=${root} -p ${port} -c fsync=off -c max_connections=300`
      runPostgresTool('pg_ctl', ['-D', data, '-l', join(root, 'server.log'), '-w', '-t', '60', '-o', options, 'start'], root)
      break
    } catch (e) {
      if (attempt === 4) throw e
    }
  }
  // A run that dies before its teardown closes the watcher's input all the same: then it stops
  // the server and removes the folder.
  const [stopProgram, stopArgs] = toolCommand('pg_ctl', ['-D', data, '-m', 'immediate', '-w', 'stop'])
  const watcher = spawn('sh', ['-c', 'cat >/dev/null; "$@" >/dev/null 2>&1; rm -rf "$0"', root, stopProgram, ...stopArgs], {
    stdio: ['pipe', 'ignore', 'ignore'],
    detached: true,
  })
  watcher.unref()
  watcher.stdin?.on('error', () => {})
  ;(watcher.stdin as unknown as { unref?: () => void } | null)?.unref?.()
  // Read by startSyncServer in the test workers, which inherit the environment.
  process.env.ML_SYNC_POSTGRES = JSON.stringify({ socketDir: root, port })
  return () => {
    try {
      runPostgresTool('pg_ctl', ['-D', data, '-m', 'immediate', '-w', 'stop'], root)
    } finally {
      rmSync(root, { recursive: true, force: true })
      watcher.stdin?.end()
    }
  }
}
