// The PostgreSQL backend against a real server whose own settings differ from the defaults.
#include "postgres_cluster.h"
#include "postgres_database.h"

#include <gtest/gtest.h>

namespace mlsync::live {

namespace {

// A new database with `setting` as its default for every session that connects to it.
std::string database_with(const std::string& setting) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase admin(url);
  auto name = std::get<std::string>(admin.query("SELECT current_database()")[0][0]);
  admin.exec("ALTER DATABASE \"" + name + "\" SET " + setting);
  return url;
}

}  // namespace

// Stored pictures are bytea rows: an operator's older output format must not change the bytes
// a download answers with.
TEST(PostgresSession, BytesReadBackAsStoredWhateverTheServersOutputFormat) {
  PostgresDatabase db(database_with("bytea_output = 'escape'"));
  db.exec("CREATE TABLE objects (id BIGINT PRIMARY KEY, bytes BYTEA NOT NULL)");
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  const std::vector<std::string> cases = {all_bytes, "\\x41", "plain text", std::string(1, '\0'), ""};
  for (size_t i = 0; i < cases.size(); ++i)
    db.run("INSERT INTO objects (id, bytes) VALUES (?, ?)", {static_cast<int64_t>(i), Blob{cases[i]}});
  auto rows = db.query("SELECT id, bytes FROM objects ORDER BY id");
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(std::get<std::string>(rows[i][1]), cases[i]) << "case " << i;
}

}  // namespace mlsync::live
