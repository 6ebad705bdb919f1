#include "postgres_database.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(PostgresDatabase, NumbersPlaceholdersOutsideLiteralsQuotedNamesAndComments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT a FROM t WHERE a = ? AND b = ?", "SELECT a FROM t WHERE a = $1 AND b = $2"},
      {"SELECT '?' , ? FROM t", "SELECT '?' , $1 FROM t"},
      {"SELECT \"odd?name\" FROM t WHERE x IN (?, ?, ?)", "SELECT \"odd?name\" FROM t WHERE x IN ($1, $2, $3)"},
      {"SELECT 'it''s ?' WHERE a = ?", "SELECT 'it''s ?' WHERE a = $1"},
      {"INSERT INTO t VALUES (?, ?) ON CONFLICT (k) DO UPDATE SET v = excluded.v",
       "INSERT INTO t VALUES ($1, $2) ON CONFLICT (k) DO UPDATE SET v = excluded.v"},
      // A quote inside a comment or another kind of literal opens nothing.
      {"SELECT a -- it's ?\nFROM t WHERE a = ?", "SELECT a -- it's ?\nFROM t WHERE a = $1"},
      {"SELECT /* it's ? /* nested ' */ ? */ a FROM t WHERE a = ?", "SELECT /* it's ? /* nested ' */ ? */ a FROM t WHERE a = $1"},
      {"SELECT E'it\\'s ?', ?", "SELECT E'it\\'s ?', $1"},
      {"SELECT $$it's ?$$, $x$ ' ? $x$, ?", "SELECT $$it's ?$$, $x$ ' ? $x$, $1"},
      {"SELECT a$b, 'cost: $5 ?' FROM t WHERE a = ? AND b = ?", "SELECT a$b, 'cost: $5 ?' FROM t WHERE a = $1 AND b = $2"},
      {"SELECT ?? FROM t", "SELECT $1$2 FROM t"},
      {"SELECT 'never closed ?", "SELECT 'never closed ?"},
      {"SELECT a FROM t -- ?", "SELECT a FROM t -- ?"},
  };
  for (const auto& [given, wanted] : cases) EXPECT_EQ(numbered_placeholders(given), wanted) << given;
}

}  // namespace mlsync
