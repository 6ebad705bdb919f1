#include "rest_query.h"

#include "http_types.h"

#include <gtest/gtest.h>

namespace mlsync {

using Params = std::vector<std::pair<std::string, std::string>>;

TEST(RestQuery, KeysetCursorSplitsOnTheFirstTwoDotsOnly) {
  RestQuery q = parse_rest_query(
      {{"or", "(changed_at.gt.2026-12-15T07:12:15.123456+00:00,and(changed_at.eq.2026-12-15T07:12:15.123456+00:00,"
              "id.gt.6f1c0d6e-0000-4000-8000-000000000001))"}});
  ASSERT_EQ(q.filter.children.size(), 1u);
  const FilterNode& o = q.filter.children[0];
  ASSERT_EQ(o.kind, FilterNode::Kind::Or);
  ASSERT_EQ(o.children.size(), 2u);
  EXPECT_EQ(o.children[0].condition.column, "changed_at");
  EXPECT_EQ(o.children[0].condition.op, "gt");
  EXPECT_EQ(o.children[0].condition.value, "2026-12-15T07:12:15.123456+00:00");
  const FilterNode& a = o.children[1];
  ASSERT_EQ(a.kind, FilterNode::Kind::And);
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[1].condition.column, "id");
  EXPECT_EQ(a.children[1].condition.value, "6f1c0d6e-0000-4000-8000-000000000001");
}

TEST(RestQuery, InListsQuotedValuesNegationAndOrder) {
  RestQuery q = parse_rest_query({{"select", "id,nonce"},
                                  {"id", "in.(a,\"b,c\",\"d)\")"},
                                  {"deleted_at", "is.null"},
                                  {"nonce", "not.eq.x.y"},
                                  {"order", "changed_at.desc.nullslast,id.asc"},
                                  {"limit", "500"},
                                  {"offset", "100"}});
  EXPECT_FALSE(q.select_all);
  EXPECT_EQ(q.select, (std::vector<std::string>{"id", "nonce"}));
  ASSERT_EQ(q.filter.children.size(), 3u);
  EXPECT_EQ(q.filter.children[0].condition.list, (std::vector<std::string>{"a", "b,c", "d)"}));
  EXPECT_EQ(q.filter.children[1].condition.op, "is");
  EXPECT_TRUE(q.filter.children[2].condition.negate);
  EXPECT_EQ(q.filter.children[2].condition.value, "x.y");
  ASSERT_EQ(q.order.size(), 2u);
  EXPECT_TRUE(q.order[0].descending);
  EXPECT_EQ(q.order[0].nulls_first, false);
  EXPECT_EQ(*q.limit, 500);
  EXPECT_EQ(*q.offset, 100);
}

TEST(RestQuery, RefusesMalformedParameters) {
  const Params bad[] = {
      {{"id", "like.x"}},
      {{"id", "eq"}},
      {{"id;drop table notes", "eq.1"}},
      {{"select", "id,\"x\"\"y\""}},
      {{"order", "id.sideways"}},
      {{"limit", "-1"}},
      {{"or", "(id.eq.1"}},
      {{"or", "id.eq.1"}},
      {{"is_null", "is.maybe"}},
  };
  for (const auto& params : bad) {
    EXPECT_THROW(parse_rest_query(params), ApiError) << params[0].first << "=" << params[0].second;
  }
}

TEST(RestQuery, PreferTokens) {
  Prefer p = parse_prefer("return=representation, count=exact,resolution=ignore-duplicates");
  EXPECT_EQ(p.return_mode, Prefer::Return::Representation);
  EXPECT_TRUE(p.count_exact);
  EXPECT_EQ(p.resolution, Prefer::Resolution::IgnoreDuplicates);
}

}  // namespace mlsync
