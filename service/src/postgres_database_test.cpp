#include "postgres_database.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(PostgresDatabase, NumbersPlaceholdersOutsideLiteralsAndQuotedNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT a FROM t WHERE a = ? AND b = ?", "SELECT a FROM t WHERE a = $1 AND b = $2"},
      {"SELECT '?' , ? FROM t", "SELECT '?' , $1 FROM t"},
      {"SELECT \"odd?name\" FROM t WHERE x IN (?, ?, ?)", "SELECT \"odd?name\" FROM t WHERE x IN ($1, $2, $3)"},
      {"SELECT 'it''s ?' WHERE a = ?", "SELECT 'it''s ?' WHERE a = $1"},
      {"INSERT INTO t VALUES (?, ?) ON CONFLICT (k) DO UPDATE SET v = excluded.v",
       "INSERT INTO t VALUES ($1, $2) ON CONFLICT (k) DO UPDATE SET v = excluded.v"},
  };
  for (const auto& [given, wanted] : cases) EXPECT_EQ(numbered_placeholders(given), wanted) << given;
}

}  // namespace mlsync
