// A search shard in its own thread (see searchShardHost.ts).
import { serveShard } from './searchShardHost'
import type { ShardRequest } from './searchShardProtocol'

const handle = serveShard((m, transfer = []) => (self as unknown as Worker).postMessage(m, transfer))
self.onmessage = (e: MessageEvent<ShardRequest>) => handle(e.data)
