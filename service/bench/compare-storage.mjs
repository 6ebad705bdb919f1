#!/usr/bin/env node
// Benchmark: the storage choices side by side in one run. For each, a keyset pull of 10,000 notes
// and compare-and-swap updates from 50 clients: SQLite with one fsync per commit
// (--no-group-commit), SQLite with group commit (the default), PostgreSQL behind 1, 2 and 4
// service processes, and the disk's raw rate of single-row SQLite commits. The PostgreSQL rows
// run when the service takes --database: on a throwaway cluster (initdb in a temporary folder, as
// an unprivileged user when run as root, on a free loopback port). With group commit it also prints
// how many of the CAS updates' commits shared each fdatasync. Prints the figures; not a test.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { buildDir, setupLimits, startPostgres, startServer } from './harness.mjs'
import { casUpdates, keysetPull } from './workloads.mjs'

const NOTES = Number(process.env.NOTES ?? 10_000)
const CLIENTS = Number(process.env.CLIENTS ?? 50)
const UPDATES = Number(process.env.UPDATES ?? 60) // per client
// Enough to pass several checkpoints: a log being overwritten in place syncs faster than a
// growing one, and the service's log is mostly the former.
const RAW_COMMITS = Number(process.env.RAW_COMMITS ?? 3000)
// Request threads a process, and so PostgreSQL connections a process: on PostgreSQL a request
// thread waits on the server for most of each request.
const THREADS = String(process.env.THREADS ?? 4)

const binary = join(buildDir, 'marrowleaf-sync')

// Single-row commits, one after another, each waiting for its own fsync.
function rawCommitRate() {
  const dir = mkdtempSync(join(tmpdir(), 'ml-sqlite-bench-'))
  try {
    const out = execFileSync(join(buildDir, 'marrowleaf-sync-bench-sqlite'), [join(dir, 'raw.db'), '1', String(RAW_COMMITS), '1'], { encoding: 'utf8' })
    const raw = JSON.parse(out)
    return raw.upserts / raw.seconds
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

// The group commit's counts (a test hook, loopback only).
async function commitCounts(server) {
  const res = await fetch(`${server.origin}/__test__/commits`, { method: 'POST', body: '{}' })
  if (!res.ok) throw new Error(`the commit counts answered ${res.status}`)
  return res.json()
}

// Starts `processes` services with `args` on one data folder, runs both workloads, stops them.
// On SQLite with group commit it also counts the CAS updates' commits and the fdatasyncs that
// made them durable.
async function measure(args, processes = 1) {
  const dataDir = mkdtempSync(join(tmpdir(), 'ml-sync-bench-'))
  const servers = []
  try {
    // Four request threads a process (THREADS) whatever the machine's core count (the default
    // follows it), so runs on different machines compare.
    const counted = !args.includes('--database') && !args.includes('--no-group-commit')
    const hooks = counted ? ['--test-hooks'] : []
    for (let i = 0; i < processes; i++) servers.push(await startServer([...setupLimits, '--threads', THREADS, ...hooks, ...args], { dataDir }))
    const pull = await keysetPull(servers[0], NOTES)
    let first, last
    const cas = await casUpdates(servers, CLIENTS, UPDATES, 4, counted ? {
      before: async () => { first = await commitCounts(servers[0]) },
      after: async () => { last = await commitCounts(servers[0]) },
    } : {})
    const perSync = counted ? (last.durable - first.durable) / Math.max(1, last.syncs - first.syncs) : undefined
    return { pullMs: pull.pullMs, casRate: cas.landed / cas.seconds, perSync }
  } finally {
    for (const s of servers) await s.stop()
    rmSync(dataDir, { recursive: true, force: true })
  }
}

// The disk's flush time drifts with the machine's other load: measured before and after the
// SQLite rows, and the better figure kept.
const rows = []
const rawBefore = rawCommitRate()
const perCommit = await measure(['--no-group-commit'])
const grouped = await measure([])
const rawAfter = rawCommitRate()
const raw = Math.max(rawBefore, rawAfter)
rows.push({ name: 'disk: SQLite single-row commits', casText: `${raw.toFixed(0)} commits/s (before ${rawBefore.toFixed(0)}, after ${rawAfter.toFixed(0)})` })
rows.push({ name: 'SQLite, fsync per commit', ...perCommit })
rows.push({ name: 'SQLite, group commit', ...grouped })

const help = execFileSync(binary, ['--help'], { encoding: 'utf8' })
let postgres = {}
let postgresSettings = ''
if (help.includes('--database')) {
  const cluster = await startPostgres()
  postgresSettings = cluster.durability
  try {
    for (const n of [1, 2, 4]) {
      postgres[n] = await measure(['--database', cluster.fresh(`bench_${n}`)], n)
      rows.push({ name: `PostgreSQL, ${n} process${n > 1 ? 'es' : ''}`, ...postgres[n] })
    }
  } finally {
    cluster.stop()
  }
} else {
  for (const n of [1, 2, 4]) rows.push({ name: `PostgreSQL, ${n} process${n > 1 ? 'es' : ''}`, unavailable: true })
}

const pad = (s, n) => String(s).padEnd(n)
console.log(`${pad('', 34)}${pad(`keyset pull of ${NOTES} notes`, 30)}CAS updates, ${CLIENTS} clients`)
for (const r of rows) {
  if (r.unavailable) {
    console.log(`${pad(r.name, 34)}${pad('not available', 30)}not available (this service has no --database)`)
    continue
  }
  const pull = r.pullMs === undefined ? '' : `${r.pullMs.toFixed(0)} ms (${(NOTES / (r.pullMs / 1000)).toFixed(0)} notes/s)`
  console.log(`${pad(r.name, 34)}${pad(pull, 30)}${r.casText ?? `${r.casRate.toFixed(0)} updates/s`}`)
}
const verdict = (ratio, goal) => `${ratio.toFixed(2)}x (goal ${goal}x: ${ratio >= goal ? 'met' : 'not met'})`
console.log(`group commit / raw per-commit rate: ${verdict(grouped.casRate / raw, 3)}`)
console.log(`group commit: ${grouped.perSync.toFixed(1)} commits share each fdatasync under ${CLIENTS} clients`)
console.log(`group commit / the service with one fsync per commit: ${(grouped.casRate / perCommit.casRate).toFixed(2)}x`)
if (postgresSettings) console.log(`PostgreSQL server: ${postgresSettings}`)
if (postgres[4]) console.log(`PostgreSQL 4 processes / SQLite group commit: ${verdict(postgres[4].casRate / grouped.casRate, 2)}`)
else console.log('PostgreSQL 4 processes / SQLite group commit: not available')
