#!/usr/bin/env node
// Benchmark: 50 concurrent clients, each doing compare-and-swap updates of its own note
// through the service, beside raw SQLite WAL upserts of the same number of rows and updates
// on this machine. Prints both and their ratio; not a test.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { randomBytes } from '@noble/hashes/utils.js'
import { b64, buildDir, linkedClient, setupLimits, startServer, uuid } from './harness.mjs'

const CLIENTS = Number(process.env.CLIENTS ?? 50)
const UPDATES = Number(process.env.UPDATES ?? 40) // per client

const server = await startServer(setupLimits)
let serviceSecs
try {
  const ciphertext = b64(randomBytes(768))
  const clients = []
  for (let i = 0; i < CLIENTS; i++) {
    const c = await linkedClient(server)
    const row = { id: uuid(), user_pubkey: c.pubkey, ciphertext, nonce: b64(randomBytes(24)), updated_at: new Date().toISOString() }
    const { error } = await c.client.from('notes').insert(row)
    if (error) throw error
    clients.push({ ...c, id: row.id, nonce: row.nonce })
  }
  let landed = 0
  const started = performance.now()
  await Promise.all(
    clients.map(async (c) => {
      for (let k = 0; k < UPDATES; k++) {
        const nonce = b64(randomBytes(24))
        const { data, error } = await c.client
          .from('notes')
          .update({ ciphertext, nonce, updated_at: new Date().toISOString() })
          .eq('id', c.id)
          .eq('user_pubkey', c.pubkey)
          .eq('nonce', c.nonce)
          .is('deleted_at', null)
          .select('id')
        if (error) throw error
        if (data.length !== 1) throw new Error('a compare-and-swap update did not land')
        c.nonce = nonce
        landed++
      }
    }),
  )
  serviceSecs = (performance.now() - started) / 1000
  console.log(`service: ${landed} CAS updates from ${CLIENTS} clients in ${serviceSecs.toFixed(3)} s = ${(landed / serviceSecs).toFixed(0)} updates/s`)
} finally {
  await server.stop()
}

const dir = mkdtempSync(join(tmpdir(), 'ml-sqlite-bench-'))
try {
  const out = execFileSync(join(buildDir, 'marrowleaf-sync-bench-sqlite'), [join(dir, 'raw.db'), String(CLIENTS), String(UPDATES), String(CLIENTS)], { encoding: 'utf8' })
  const raw = JSON.parse(out)
  const total = CLIENTS * UPDATES
  console.log(`raw SQLite WAL upserts: ${raw.upserts} from ${CLIENTS} threads in ${raw.seconds.toFixed(3)} s = ${(raw.upserts / raw.seconds).toFixed(0)} upserts/s`)
  console.log(`ratio (service time / raw time): ${(serviceSecs / raw.seconds).toFixed(2)}x for ${total} updates`)
} finally {
  rmSync(dir, { recursive: true, force: true })
}
