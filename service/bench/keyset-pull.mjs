#!/usr/bin/env node
// Benchmark: pull 10,000 notes the way the client does (keyset pages of 100, then 500, by
// changed_at and id). Prints the figures; not a test.
import { setupLimits, startServer } from './harness.mjs'
import { keysetPull } from './workloads.mjs'

const NOTES = Number(process.env.NOTES ?? 10_000)
const server = await startServer(setupLimits)
try {
  const { seedMs, pullMs, pages, pulled } = await keysetPull(server, NOTES)
  console.log(`seeded ${NOTES} notes in ${seedMs.toFixed(0)} ms (bulk inserts of 500)`)
  console.log(`keyset pull: ${pulled} notes in ${pages} requests, ${pullMs.toFixed(0)} ms, ${(pulled / (pullMs / 1000)).toFixed(0)} notes/s`)
} finally {
  await server.stop()
}
