// The messages between the page and a search shard's worker.
import type { SearchDoc, ShardAnswer } from './searchShard'

export type ShardRequest =
  | { t: 'begin'; gen: number }
  | { t: 'docs'; gen: number; docs: SearchDoc[] }
  | { t: 'commit'; gen: number }
  | { t: 'apply'; remove: string[]; add: SearchDoc[] }
  | { t: 'query'; seq: number; q: string }
  | { t: 'words'; seq: number; q: string; id: string }

export type ShardReply =
  | { t: 'built'; gen: number }
  | { t: 'answer'; seq: number; answer: ShardAnswer }
  | { t: 'words'; seq: number; words: string[] }
