// Loaded before every unit test file: an in-memory IndexedDB for the database
// layer (a fresh one per test file, since each file runs in its own context).
import 'fake-indexeddb/auto'
