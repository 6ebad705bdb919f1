#!/usr/bin/env node
// Benchmark: pull 10,000 notes the way the client does (keyset pages of 100, then 500, by
// changed_at and id). Prints the figures; not a test.
import { b64, linkedClient, setupLimits, startServer, uuid } from './harness.mjs'
import { randomBytes } from '@noble/hashes/utils.js'

const NOTES = Number(process.env.NOTES ?? 10_000)
const server = await startServer(setupLimits)
try {
  const { client, pubkey } = await linkedClient(server)
  const ciphertext = b64(randomBytes(768)) // about 1 KiB of Base64 per note
  const seedStart = performance.now()
  for (let i = 0; i < NOTES; i += 500) {
    const now = new Date().toISOString()
    const rows = Array.from({ length: Math.min(500, NOTES - i) }, () => ({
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
  if (pulled !== NOTES) throw new Error(`pulled ${pulled} of ${NOTES} notes`)
  console.log(`seeded ${NOTES} notes in ${seedMs.toFixed(0)} ms (bulk inserts of 500)`)
  console.log(`keyset pull: ${pulled} notes in ${pages} requests, ${pullMs.toFixed(0)} ms, ${(pulled / (pullMs / 1000)).toFixed(0)} notes/s`)
} finally {
  await server.stop()
}
