// Test files run side by side in worker threads of one process; their broadcast channels must
// not reach each other (see setup.ts).
import { Worker } from 'node:worker_threads'
import { expect, it } from 'vitest'

it('a channel hears its own file, not another thread that posts on the same name', async () => {
  const mine = new BroadcastChannel('marrowleaf.fileChannels')
  const sameFile = new BroadcastChannel('marrowleaf.fileChannels')
  const heard: unknown[] = []
  mine.onmessage = (e: MessageEvent) => heard.push(e.data)
  expect(mine.name).toBe('marrowleaf.fileChannels')
  // Another test file's thread, without this file's setup: a plain channel of the same name.
  const other = new Worker(
    `const { parentPort } = require('node:worker_threads')
     const ch = new BroadcastChannel('marrowleaf.fileChannels')
     ch.postMessage('from another file')
     setTimeout(() => { ch.close(); parentPort.postMessage('sent') }, 50)`,
    { eval: true },
  )
  await new Promise((resolve, reject) => {
    other.once('message', resolve)
    other.once('error', reject)
  })
  await other.terminate()
  sameFile.postMessage('from this file')
  await expect.poll(() => heard).toEqual(['from this file'])
  mine.close()
  sameFile.close()
})
