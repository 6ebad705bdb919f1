// Runs at document start in the application page of the page scheme: finds the
// search shard worker among the page's scripts (following the chunks the entry
// imports), starts it as the search index does, posts 10,000 documents in chunks,
// asks a query, and reports the answer with every error and policy violation.
(() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  const errors = []
  window.addEventListener('error', (e) => errors.push(`error: ${e.message || e.target?.src || ''}`), true)
  document.addEventListener('securitypolicyviolation', (e) => errors.push(`policy violation: ${e.violatedDirective} ${e.blockedURI}`))
  const report = (extra) => window.__FW__.invoke('plugin:searchcheck|report', { errors, ...extra })

  const CHUNK_REF = /["'`(](?:\.\.?\/|\/assets\/|assets\/)([\w.-]+\.js)["'`)]/g
  async function findWorker() {
    // Every module script of the page: the early notes read comes before the main entry.
    const entries = [...document.querySelectorAll('script[type="module"][src]')].map((s) => new URL(s.src, location.href).href)
    if (!entries.length) return null
    const base = new URL('.', entries[0])
    const seen = new Set()
    const queue = entries
    while (queue.length && seen.size < 5000) {
      const url = queue.shift()
      if (seen.has(url)) continue
      seen.add(url)
      const text = await (await fetch(url)).text()
      for (const m of text.matchAll(CHUNK_REF)) {
        const next = new URL(m[1], base).href
        if (/searchShard\.worker-[\w-]+\.js$/.test(next)) return next
        if (!seen.has(next)) queue.push(next)
      }
    }
    return null
  }

  const words = ['amber', 'birch', 'cedar', 'delta', 'ember', 'fjord', 'grove', 'heron', 'inlet', 'juniper', 'kestrel', 'lichen']
  // Each document carries the page's number for its item, which the answers give back.
  const docs = Array.from({ length: 10000 }, (_, i) => ({
    key: i,
    id: `item-${i}`,
    title: `Item ${i}${i % 1000 === 0 ? ' lighthouse' : ''}`,
    body: Array.from({ length: 40 }, (_, k) => words[(i * 5 + k * 7) % words.length]).join(' '),
    tagsText: i % 3 === 0 ? 'coast' : '',
  }))

  async function run() {
    const url = await findWorker()
    if (!url) return report({ worker: null })
    const worker = new Worker(url, { type: 'module', name: 'search-shard' })
    const replies = []
    const next = (t) => new Promise((resolve) => {
      const on = (e) => {
        if (e.data.t !== t) return
        worker.removeEventListener('message', on)
        resolve(e.data)
      }
      worker.addEventListener('message', on)
    })
    worker.addEventListener('error', (e) => errors.push(`worker error: ${e.message}`))
    const started = performance.now()
    const built = next('built')
    worker.postMessage({ t: 'begin', gen: 1 })
    for (let i = 0; i < docs.length; i += 500) worker.postMessage({ t: 'docs', gen: 1, docs: docs.slice(i, i + 500) })
    worker.postMessage({ t: 'commit', gen: 1 })
    await built
    const buildMs = Math.round(performance.now() - started)
    const answered = next('answer')
    worker.postMessage({ t: 'query', seq: 1, q: 'lighthou' })
    const { answer } = await answered
    replies.push(answer)
    const inside = next('answer')
    worker.postMessage({ t: 'query', seq: 2, q: 'ghthou' })
    replies.push((await inside).answer)
    worker.terminate()
    await report({
      worker: url.replace(/^.*\//, ''),
      buildMs,
      ranked: Array.from(replies[0].ranked, (key) => docs[key]?.id ?? key),
      substring: replies[1].substring.length,
    })
  }
  const start = () => void run().catch((e) => report({ worker: 'failed', failure: String(e) }))
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start)
  else start()
})()
