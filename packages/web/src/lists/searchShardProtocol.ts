// The messages between the page and a search shard's worker.
import type { KeyedAnswer, KeyedDoc } from './searchShard'

export type ShardRequest =
  | { t: 'begin'; gen: number }
  | { t: 'docs'; gen: number; docs: KeyedDoc[] }
  | { t: 'commit'; gen: number }
  | { t: 'apply'; remove: string[]; add: KeyedDoc[] }
  /** `lane`: who asks; a newer query replaces only the same asker's. */
  | { t: 'query'; seq: number; q: string; lane: string }
  | { t: 'words'; seq: number; q: string; id: string }

export type ShardReply =
  | { t: 'built'; gen: number }
  | { t: 'answer'; seq: number; answer: KeyedAnswer }
  | { t: 'words'; seq: number; words: string[] }
