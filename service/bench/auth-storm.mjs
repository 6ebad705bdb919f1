#!/usr/bin/env node
// Benchmark: one account reads a note over and over, first alone, then while 20 clients send
// wrong passwords for other accounts as fast as they can. Prints the reads' p50 and p99 side by
// side and how the storm was answered; not a test. The storm runs in a worker thread of its own,
// so what the reads wait for is the service, not this process.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads'
import { randomBytes } from '@noble/hashes/utils.js'
import { b64, linkedClient, newClient, startServer, uuid } from './harness.mjs'

const READS = Number(process.env.READS ?? 2000)
const STORMERS = Number(process.env.STORMERS ?? 20)
const THREADS = Number(process.env.THREADS ?? 4) // the storm's clients are spread over these
const DOMAIN = '@accounts.marrowleaf.invalid'

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]
}

async function timedReads(client, id) {
  const ms = []
  for (let i = 0; i < READS; i++) {
    const started = performance.now()
    const { data, error } = await client.from('notes').select('id, ciphertext, nonce').eq('id', id)
    ms.push(performance.now() - started)
    if (error) throw error
    if (data.length !== 1) throw new Error('the note read came back empty')
  }
  return ms.sort((a, b) => a - b)
}

// The storm: each client tries wrong passwords until told to stop, then reports the answers.
async function storm({ server, targets, first, clients }) {
  let storming = true
  parentPort.once('message', () => (storming = false))
  const answers = {}
  parentPort.postMessage('storming')
  await Promise.all(
    Array.from({ length: clients }, async (_, k) => {
      const i = first + k
      const client = newClient(server)
      while (storming) {
        const { error } = await client.auth.signInWithPassword({ email: targets[i % targets.length], password: 'wrong password' })
        const key = error ? `${error.status} ${error.code}` : '200 signed in'
        answers[key] = (answers[key] ?? 0) + 1
      }
    }),
  )
  parentPort.postMessage(answers)
}

if (!isMainThread) {
  await storm(workerData)
  process.exit(0)
}

const server = await startServer()
try {
  const reader = await linkedClient(server)
  const note = { id: uuid(), user_pubkey: reader.pubkey, ciphertext: b64(randomBytes(768)), nonce: b64(randomBytes(24)) }
  const { error } = await reader.client.from('notes').insert(note)
  if (error) throw error
  // Password accounts for the storm to guess at.
  const targets = []
  for (let i = 0; i < 4; i++) {
    const { pubkey } = await linkedClient(server, Buffer.from(randomBytes(32)).toString('hex'))
    targets.push(pubkey + DOMAIN)
  }
  await timedReads(reader.client, note.id) // warm up
  const quiet = await timedReads(reader.client, note.id)

  const workers = Array.from({ length: THREADS }, (_, t) => {
    const first = Math.floor((t * STORMERS) / THREADS)
    const clients = Math.floor(((t + 1) * STORMERS) / THREADS) - first
    return new Worker(new URL(import.meta.url), {
      workerData: { server: { origin: server.origin, anonKey: server.anonKey }, targets, first, clients },
    })
  })
  const reports = workers.map((w) => new Promise((resolve) => w.on('message', (m) => m !== 'storming' && resolve(m))))
  await Promise.all(workers.map((w) => new Promise((resolve) => w.once('message', resolve))))
  const stormy = await timedReads(reader.client, note.id)
  for (const w of workers) w.postMessage('stop')
  const answers = new Map()
  for (const report of await Promise.all(reports))
    for (const [key, n] of Object.entries(report)) answers.set(key, (answers.get(key) ?? 0) + n)
  await Promise.all(workers.map((w) => w.terminate()))

  const row = (label, ms) =>
    `${label.padEnd(28)}${percentile(ms, 50).toFixed(2).padStart(9)}${percentile(ms, 99).toFixed(2).padStart(9)}`
  console.log(`note reads (${READS} each)`.padEnd(28) + '   p50 ms'.padStart(9) + '   p99 ms'.padStart(9))
  console.log(row('alone', quiet))
  console.log(row(`${STORMERS} clients storming`, stormy))
  const total = [...answers.values()].reduce((a, b) => a + b, 0)
  console.log(`storm: ${total} wrong-password sign-ins, answered ${[...answers].map(([k, n]) => `${n} x ${k}`).join(', ')}`)
} finally {
  await server.stop()
}
