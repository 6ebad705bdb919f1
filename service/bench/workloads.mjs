// The two workloads the benchmark scripts time against a running service: a keyset pull of many
// notes the way the client pages them, and compare-and-swap updates from many clients at once.
import net from 'node:net'
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads'
import { randomBytes } from '@noble/hashes/utils.js'
import { b64, linkedClient, uuid } from './harness.mjs'

// Seeds `notes` notes in one account (bulk inserts of 500), then pulls them by keyset pages of
// 100, then 500, by changed_at and id. Returns the pull's figures.
export async function keysetPull(server, notes) {
  const { client, pubkey } = await linkedClient(server)
  const ciphertext = b64(randomBytes(768)) // about 1 KiB of Base64 per note
  const seedStart = performance.now()
  for (let i = 0; i < notes; i += 500) {
    const now = new Date().toISOString()
    const rows = Array.from({ length: Math.min(500, notes - i) }, () => ({
      id: uuid(), user_pubkey: pubkey, ciphertext, nonce: b64(randomBytes(24)), created_at: now, updated_at: now,
    }))
    const { error } = await client.from('notes').insert(rows)
    if (error) throw error
  }
  const seedMs = performance.now() - seedStart
  const pullStart = performance.now()
  let cursor = null
  let pulled = 0
  let pages = 0
  for (;;) {
    let q = client.from('notes').select('id, ciphertext, nonce, created_at, updated_at, deleted_at, changed_at').eq('user_pubkey', pubkey)
    if (cursor) q = q.or(`changed_at.gt.${cursor.changed_at},and(changed_at.eq.${cursor.changed_at},id.gt.${cursor.id})`)
    const { data, error } = await q.order('changed_at', { ascending: true }).order('id', { ascending: true }).limit(pages === 0 ? 100 : 500)
    if (error) throw error
    pages += 1
    if (!data.length) break
    pulled += data.length
    cursor = data[data.length - 1]
  }
  const pullMs = performance.now() - pullStart
  if (pulled !== notes) throw new Error(`pulled ${pulled} of ${notes} notes`)
  return { seedMs, pullMs, pages, pulled }
}

// `clients` accounts with a note each, spread over the servers in turn; each then swaps its note
// `updates` times (the PATCH postgrest-js sends for a compare-and-swap on the nonce). The load
// comes from worker threads over plain keep-alive HTTP (a connection a client), so the clients' own work does not cap
// what is measured. `around.before` and `around.after` run right before the first update and after
// the last. Returns the updates landed and the seconds they took.
export async function casUpdates(servers, clients, updates, threads = 4, around = {}) {
  const ciphertext = b64(randomBytes(768))
  const accounts = []
  for (let i = 0; i < clients; i++) {
    const server = servers[i % servers.length]
    const c = await linkedClient(server)
    const row = { id: uuid(), user_pubkey: c.pubkey, ciphertext, nonce: b64(randomBytes(24)), updated_at: new Date().toISOString() }
    const { error } = await c.client.from('notes').insert(row)
    if (error) throw error
    const { data } = await c.client.auth.getSession()
    accounts.push({ origin: server.origin, anonKey: server.anonKey, token: data.session.access_token, pubkey: c.pubkey, id: row.id, nonce: row.nonce })
  }
  const groups = Array.from({ length: threads }, (_, t) => accounts.filter((_, i) => i % threads === t)).filter((g) => g.length)
  const workers = groups.map((group) => new Worker(new URL(import.meta.url), { workerData: { group, updates, ciphertext } }))
  const ready = workers.map((w) => new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject) }))
  await Promise.all(ready)
  await around.before?.()
  const started = performance.now()
  const done = workers.map((w) => new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject) }))
  for (const w of workers) w.postMessage('go')
  const landed = (await Promise.all(done)).reduce((a, b) => a + b, 0)
  const seconds = (performance.now() - started) / 1000
  await around.after?.()
  return { landed, seconds }
}

// One keep-alive connection speaking just enough HTTP/1.1 for these requests (the service always
// frames its answers by Content-Length): Node's own client cost more processor than the service
// it was measuring once the service ran requests on several threads.
export class Connection {
  constructor(origin) {
    const u = new URL(origin)
    this.socket = net.connect({ host: u.hostname, port: Number(u.port), noDelay: true })
    this.pending = null
    this.buffer = Buffer.alloc(0)
    this.socket.on('data', (chunk) => {
      this.buffer = this.buffer.length ? Buffer.concat([this.buffer, chunk]) : chunk
      this.parse()
    })
    this.socket.on('error', (e) => this.pending?.reject(e))
  }

  request(text) {
    return new Promise((resolve, reject) => {
      this.pending = { resolve, reject }
      this.socket.write(text)
    })
  }

  parse() {
    const end = this.buffer.indexOf('\r\n\r\n')
    if (end < 0 || !this.pending) return
    const head = this.buffer.subarray(0, end).toString('latin1')
    const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0)
    if (this.buffer.length < end + 4 + length) return
    const status = Number(head.slice(9, 12))
    const text = this.buffer.subarray(end + 4, end + 4 + length).toString('utf8')
    this.buffer = this.buffer.subarray(end + 4 + length)
    const { resolve } = this.pending
    this.pending = null
    resolve({ status, text })
  }

  close() { this.socket.destroy() }
}

export function swap(connection, c, ciphertext, nonce) {
  const path = `/rest/v1/notes?id=eq.${c.id}&user_pubkey=eq.${c.pubkey}&nonce=eq.${encodeURIComponent(c.nonce)}&deleted_at=is.null&select=id`
  const body = JSON.stringify({ ciphertext, nonce, updated_at: new Date().toISOString() })
  return connection.request(
    `PATCH ${path} HTTP/1.1\r\nHost: ${new URL(c.origin).host}\r\napikey: ${c.anonKey}\r\nauthorization: Bearer ${c.token}\r\n` +
      `content-type: application/json\r\nprefer: return=representation\r\ncontent-length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
  )
}

if (!isMainThread) {
  const { group, updates, ciphertext } = workerData
  const connections = group.map((c) => new Connection(c.origin))
  parentPort.postMessage('ready')
  parentPort.once('message', async () => {
    let landed = 0
    await Promise.all(group.map(async (c, i) => {
      for (let k = 0; k < updates; k++) {
        const nonce = b64(randomBytes(24))
        const { status, text } = await swap(connections[i], c, ciphertext, nonce)
        if (status !== 200 || JSON.parse(text).length !== 1) throw new Error(`a compare-and-swap update did not land: ${status} ${text}`)
        c.nonce = nonce
        landed++
      }
    }))
    for (const connection of connections) connection.close()
    parentPort.postMessage(landed)
  })
}
