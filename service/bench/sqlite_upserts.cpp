// Baseline for the compare-and-swap benchmark: the same row updates as raw SQLite upserts in
// WAL mode with full synchronous commits (each waiting for its own fsync), from many threads at once.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Worker threads share one counter of updates, run the same prepared upsert on their own
// connections, and the total and elapsed time are printed as one JSON line.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DB_PATH ROWS UPDATES_PER_ROW THREADS\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int rows = std::atoi(argv[2]), per_row = std::atoi(argv[3]), threads = std::atoi(argv[4]);
  // Runs once for the setup and once per thread. WAL mode stays with the database file, but the
  // synchronous setting and the busy timeout (60 seconds) belong to a connection, so they have to
  // be set on every open.
  auto open = [&]() {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    return db;
  };
  sqlite3* setup = open();
  sqlite3_exec(setup,
               "CREATE TABLE IF NOT EXISTS notes (user_pubkey TEXT, id TEXT, ciphertext TEXT, nonce TEXT, "
               "changed_at INTEGER, PRIMARY KEY (user_pubkey, id))",
               nullptr, nullptr, nullptr);
  sqlite3_close(setup);

  // Hands out update numbers 0 to total - 1, each to one thread. With 10 rows, number 23 writes
  // nonce n23 to row pk3, the third update of that row.
  std::atomic<int> next{0};
  const int total = rows * per_row;
  auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&]() {
      sqlite3* db = open();
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db,
                         "INSERT INTO notes (user_pubkey, id, ciphertext, nonce, changed_at) VALUES (?, ?, ?, ?, ?) "
                         "ON CONFLICT (user_pubkey, id) DO UPDATE SET ciphertext = excluded.ciphertext, "
                         "nonce = excluded.nonce, changed_at = excluded.changed_at",
                         -1, &st, nullptr);
      const std::string ciphertext(1024, 'A');
      for (int i = next++; i < total; i = next++) {
        std::string key = "pk" + std::to_string(i % rows);
        std::string nonce = "n" + std::to_string(i);
        // SQLITE_TRANSIENT makes SQLite copy the text, as key and nonce die with this iteration;
        // ciphertext outlives the statement and is bound without a copy.
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, "00000000-0000-4000-8000-000000000001", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, ciphertext.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, nonce.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 5, i);
        while (sqlite3_step(st) == SQLITE_BUSY) sqlite3_reset(st);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(st);
      }
      sqlite3_finalize(st);
      sqlite3_close(db);
    });
  }
  // The measured time includes opening the connections and preparing the statements.
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("{\"upserts\":%d,\"seconds\":%.4f}\n", total, secs);
  return 0;
}
