// The worker side of a search shard, apart from the worker's globals so that
// tests can drive it through a stand-in worker. It builds in slices, answering
// queries from its old index meanwhile, and answers only the newest query it holds.
import { type KeyedDoc, SearchShard } from './searchShard'
import type { ShardRequest, ShardReply } from './searchShardProtocol'

interface Feed {
  gen: number
  queue: (readonly KeyedDoc[])[]
  done: boolean
  wake: (() => void) | null
}

async function* chunks(f: Feed): AsyncGenerator<readonly KeyedDoc[]> {
  for (;;) {
    const next = f.queue.shift()
    if (next) yield next
    else if (f.done) return
    else await new Promise<void>((resolve) => (f.wake = resolve))
  }
}

/** The handler of the page's messages; replies go through `post`, with the buffers it may hand over. */
export function serveShard(post: (m: ShardReply, transfer?: Transferable[]) => void): (m: ShardRequest) => void {
  const shard = new SearchShard()
  // The documents of the build under way, handed to the shard as they arrive.
  let feed: Feed | null = null
  const pendingQueries = new Map<string, Extract<ShardRequest, { t: 'query' }>>()
  let pendingWords: Extract<ShardRequest, { t: 'words' }> | null = null

  const answerPending = () => {
    for (const { seq, q } of pendingQueries.values()) {
      const answer = shard.answerKeys(q)
      const buffers = [answer.ranked, answer.scores, answer.substring, answer.phrase].flatMap((a) => (a ? [a.buffer] : []))
      post({ t: 'answer', seq, answer }, buffers)
    }
    pendingQueries.clear()
    if (pendingWords) {
      const { seq, q, id } = pendingWords
      pendingWords = null
      post({ t: 'words', seq, words: shard.matchWords(q, id) })
    }
  }

  return (m) => {
    switch (m.t) {
      case 'begin': {
        const f: Feed = { gen: m.gen, queue: [], done: false, wake: null }
        feed = f
        void shard.buildAsync(chunks(f)).then((installed) => {
          if (installed) post({ t: 'built', gen: f.gen })
        })
        break
      }
      case 'docs':
      case 'commit':
        if (feed && feed.gen === m.gen) {
          if (m.t === 'docs') feed.queue.push(m.docs)
          else feed.done = true
          feed.wake?.()
          feed.wake = null
        }
        break
      case 'apply':
        shard.apply(m.remove, m.add)
        break
      case 'query':
      case 'words':
        // Answered after the messages already waiting: a newer query of the same asker among them replaces this one.
        if (m.t === 'query') pendingQueries.set(m.lane, m)
        else pendingWords = m
        setTimeout(answerPending, 0)
        break
    }
  }
}
