#!/usr/bin/env node
// Benchmark: compare-and-swap updates from ONE client, the way the sync engine pushes edited
// notes: first one at a time on an otherwise idle service (the latency of a lone update), then
// with 8 in flight (the engine's eight workers), through supabase-js on one session. On SQLite
// (group commit) and, when the service takes --database, on a throwaway PostgreSQL cluster.
// The account holds NOTES notes (10,000 by default), as an account that pushes many edits does.
// Prints each figure beside its goal; not a test. `node service/bench/cas-inflight.mjs`
// (UPDATES=n sets the updates of the 8-in-flight phase).
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { loadavg } from 'node:os'
import { randomBytes } from '@noble/hashes/utils.js'
import { b64, buildDir, linkedClient, setupLimits, startPostgres, startServer, uuid } from './harness.mjs'
import { Connection, swap as rawSwap } from './workloads.mjs'

const NOTES = Number(process.env.NOTES ?? 10_000)
const UPDATES = Number(process.env.UPDATES ?? 2000)
const IN_FLIGHT = 8
const GOAL_RATE = 1500 // updates/s with 8 in flight
const GOAL_LONE_MS = 5 // a lone update's median answer

async function measure(args) {
  const server = await startServer([...setupLimits, '--max-notes', '1000000', '--max-total-bytes', '100000000000', ...args])
  try {
    const { client, pubkey } = await linkedClient(server)
    const ciphertext = b64(randomBytes(768))
    const notes = []
    for (let i = 0; i < NOTES; i += 500) {
      const at = new Date().toISOString()
      const rows = Array.from({ length: Math.min(500, NOTES - i) }, () => ({ id: uuid(), user_pubkey: pubkey, ciphertext, nonce: b64(randomBytes(24)), created_at: at, updated_at: at }))
      const { error } = await client.from('notes').insert(rows)
      if (error) throw error
      for (const r of rows) notes.push({ id: r.id, nonce: r.nonce })
    }
    const swap = async (note) => {
      const nonce = b64(randomBytes(24))
      const { data, error: e } = await client
        .from('notes')
        .update({ ciphertext, nonce, updated_at: new Date().toISOString() })
        .eq('id', note.id)
        .eq('user_pubkey', pubkey)
        .eq('nonce', note.nonce)
        .is('deleted_at', null)
        .select('id')
      if (e) throw e
      if (data.length !== 1) throw new Error('a compare-and-swap update did not land')
      note.nonce = nonce
    }
    // Warm the connection and the statements first.
    for (let i = 0; i < 20; i++) await swap(notes[0])
    const lone = []
    for (let i = 0; i < 300; i++) {
      const t = performance.now()
      await swap(notes[i % notes.length])
      lone.push(performance.now() - t)
    }
    lone.sort((a, b) => a - b)
    const load1 = loadavg()[0]
    let next = 0
    const started = performance.now()
    // Each of the 8 takes the next note, as the engine's workers take the next dirty row.
    await Promise.all(Array.from({ length: IN_FLIGHT }, async () => {
      while (next < UPDATES) await swap(notes[next++ % notes.length])
    }))
    const seconds = (performance.now() - started) / 1000
    // The same over plain keep-alive HTTP (a connection each), so what supabase-js costs in this
    // one Node process is told apart from what the service takes.
    const token = (await client.auth.getSession()).data.session.access_token
    const connections = Array.from({ length: IN_FLIGHT }, () => new Connection(server.origin))
    let rawNext = 0
    const rawStarted = performance.now()
    await Promise.all(connections.map(async (connection) => {
      while (rawNext < UPDATES) {
        const note = notes[rawNext++ % notes.length]
        const nonce = b64(randomBytes(24))
        const { status, text } = await rawSwap(connection, { ...note, origin: server.origin, anonKey: server.anonKey, token, pubkey }, ciphertext, nonce)
        if (status !== 200 || JSON.parse(text).length !== 1) throw new Error(`a compare-and-swap update did not land: ${status} ${text}`)
        note.nonce = nonce
      }
    }))
    const rawSeconds = (performance.now() - rawStarted) / 1000
    for (const connection of connections) connection.close()
    return {
      raw: UPDATES / rawSeconds, median: lone[lone.length >> 1], p90: lone[Math.floor(lone.length * 0.9)], rate: UPDATES / seconds, load: (load1 + loadavg()[0]) / 2 }
  } finally {
    await server.stop()
  }
}

function print(name, r) {
  const verdict = (ok) => (ok ? 'met' : 'not met')
  console.log(`${name}:`)
  console.log(`  lone update: median ${r.median.toFixed(1)} ms, p90 ${r.p90.toFixed(1)} ms (goal <= ${GOAL_LONE_MS} ms median: ${verdict(r.median <= GOAL_LONE_MS)})`)
  console.log(`  ${IN_FLIGHT} in flight: ${r.rate.toFixed(0)} updates/s (goal >= ${GOAL_RATE}: ${verdict(r.rate >= GOAL_RATE)}), load average ${r.load.toFixed(1)}`)
  console.log(`  ${IN_FLIGHT} in flight over plain HTTP: ${r.raw.toFixed(0)} updates/s (goal >= ${GOAL_RATE}: ${verdict(r.raw >= GOAL_RATE)})`)
}

console.log(`compare-and-swap updates from one client, in an account of ${NOTES} notes:`)
print('SQLite, group commit', await measure([]))
const help = execFileSync(join(buildDir, 'marrowleaf-sync'), ['--help'], { encoding: 'utf8' })
if (help.includes('--database')) {
  const cluster = await startPostgres()
  try {
    print(`PostgreSQL (${cluster.durability})`, await measure(['--database', cluster.fresh('bench_inflight')]))
  } finally {
    cluster.stop()
  }
} else console.log('PostgreSQL: not available (this service has no --database)')
