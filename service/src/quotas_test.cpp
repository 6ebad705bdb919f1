#include "quotas.h"

#include "service.h"
#include "storage.h"

#include <gtest/gtest.h>

namespace mlsync {

// Every note write reads the account's stored objects: through the owner's index, never by
// reading the objects of every account in the bucket.
TEST(Quotas, TheAccountsObjectsAreFoundByTheOwnersIndex) {
  auto owned = std::make_unique<SqliteDatabase>(":memory:");
  SqliteDatabase& db = *owned;
  Service service(ServiceConfig{}, std::move(owned));
  const std::string account(64, 'a');
  const int64_t id_at = static_cast<int64_t>(account.size() + 2);
  auto plan = db.query(std::string("EXPLAIN QUERY PLAN ") + kAccountObjectsSql,
                       {id_at, account, std::string(kImageBucket), id_at});
  std::string objects;
  for (const auto& step : plan) {
    const auto& detail = std::get<std::string>(step.at(3));
    // Only the one-row key the joins start from is read whole.
    if (detail.starts_with("SCAN")) {
      EXPECT_TRUE(detail == "SCAN k" || detail == "SCAN CONSTANT ROW") << detail;
    }
    if (detail.starts_with("SEARCH o ")) objects = detail;
  }
  EXPECT_EQ(objects, "SEARCH o USING INDEX storage_objects_owner (bucket=? AND owner=?) LEFT-JOIN");
}

}  // namespace mlsync
