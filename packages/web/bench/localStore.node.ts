// The benchmark in Node, over the in-memory IndexedDB.
import 'fake-indexeddb/auto'
export { runStoreBenchmark } from './localStore'
