/*
 * Feeds parameter pairs to parse_rest_query and a header to parse_prefer, then checks the records
 * that come back. The root of a parsed filter is an And, so the tests reach a filter parameter's
 * own node through q.filter.children, in the order the parameters were given. Malformed input and
 * filters past the size bounds must end in ApiError rather than a partial result.
 */
#include "rest_query.h"

#include "http_types.h"

#include <gtest/gtest.h>

namespace mlsync {

using Params = std::vector<std::pair<std::string, std::string>>;

// The timestamp has a dot before its microseconds, so the text must split into column, operator
// and the whole remainder; splitting at every dot would lose .123456+00:00 from the value.
TEST(RestQuery, KeysetCursorSplitsOnTheFirstTwoDotsOnly) {
  RestQuery q = parse_rest_query(
      {{"or", "(changed_at.gt.2026-12-15T07:12:15.123456+00:00,and(changed_at.eq.2026-12-15T07:12:15.123456+00:00,"
              "id.gt.6f1c0d6e-0000-4000-8000-000000000001))"}});
  ASSERT_EQ(q.filter.children.size(), 1u);
  const FilterNode& o = q.filter.children[0];
  ASSERT_EQ(o.kind, FilterNode::Kind::Or);
  // Two branches, not three: the comma inside and(...) belongs to the inner list.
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
  // Three of the seven parameters are filters; select, order, limit and offset fill fields of
  // their own.
  ASSERT_EQ(q.filter.children.size(), 3u);
  // Quotes keep the comma in b,c and the parenthesis in d) from ending an item or the list, and
  // are themselves removed.
  EXPECT_EQ(q.filter.children[0].condition.list, (std::vector<std::string>{"a", "b,c", "d)"}));
  EXPECT_EQ(q.filter.children[1].condition.op, "is");
  // The not. prefix becomes the flag, and the dot in x.y stays in the value.
  EXPECT_TRUE(q.filter.children[2].condition.negate);
  EXPECT_EQ(q.filter.children[2].condition.value, "x.y");
  ASSERT_EQ(q.order.size(), 2u);
  EXPECT_TRUE(q.order[0].descending);
  // The field is optional: an order term without a nulls suffix would leave it empty, and an empty
  // optional does not equal false.
  EXPECT_EQ(q.order[0].nulls_first, false);
  EXPECT_EQ(*q.limit, 500);
  EXPECT_EQ(*q.offset, 100);
}

TEST(RestQuery, RefusesMalformedParameters) {
  // In turn: an unsupported operator, an operator without a value, a column that is no plain name,
  // a quoted select item, an unknown direction, a negative limit, a list missing its closing
  // parenthesis, one missing both, and a word that is does not take.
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

// The database refuses an expression nested or joined past its limits as its own failure; such a
// filter is refused as the caller's. The application's largest (a batch of 50 deletions, each
// landing on one of its nonces) stays well inside.
TEST(RestQuery, RefusesFiltersNestedOrJoinedPastTheBounds) {
  // nested(1) is (id.is.null) and nested(2) is (or(id.is.null,id.is.null)), so the parameter's own
  // list counts as the first level.
  const auto nested = [](int levels) {
    std::string tree = "id.is.null";
    for (int i = 1; i < levels; ++i) tree = "or(id.is.null," + tree + ")";
    return "(" + tree + ")";
  };
  const auto joined = [](size_t terms) {
    std::string list = "id.is.null";
    for (size_t i = 1; i < terms; ++i) list += ",id.is.null";
    return "(" + list + ")";
  };
  EXPECT_NO_THROW(parse_rest_query({{"or", nested(16)}}));
  EXPECT_THROW(parse_rest_query({{"or", nested(17)}}), ApiError);
  EXPECT_THROW(parse_rest_query({{"not.and", nested(2000)}}), ApiError);
  // The bound covers the whole query, not one list: 499 joined terms and the id filter make 500,
  // and one more is refused.
  EXPECT_NO_THROW(parse_rest_query({{"or", joined(499)}, {"id", "eq.1"}}));
  EXPECT_THROW(parse_rest_query({{"or", joined(500)}, {"id", "eq.1"}}), ApiError);
  EXPECT_THROW(parse_rest_query({{"and", joined(3000)}}), ApiError);
  // Quoted parentheses are values, not levels.
  EXPECT_NO_THROW(parse_rest_query({{"or", "(nonce.in.(\"" + std::string(40, '(') + "\"),id.is.null)"}}));

  std::string batch;
  // Counting from 10 to 59 keeps the suffix at two digits, so each id has the full length of a
  // UUID.
  for (int i = 0; i < 50; ++i)
    batch += std::string(i ? "," : "") + "and(id.eq.6f1c0d6e-0000-4000-8000-0000000000" + std::to_string(10 + i) +
             ",nonce.in.(\"AAAAAAAAAAAAAAAAAAAAAAAA\",\"BBBBBBBBBBBBBBBBBBBBBBBB\",\"CCCCCCCCCCCCCCCCCCCCCCCC\"))";
  RestQuery q = parse_rest_query({{"or", "(" + batch + ")"}, {"user_pubkey", "eq.k"}, {"deleted_at", "is.null"}});
  // The batch stays one child beside the two plain filters; in all it holds 50 pairs, so the query
  // has 102 conditions.
  ASSERT_EQ(q.filter.children.size(), 3u);
  EXPECT_EQ(q.filter.children[0].children.size(), 50u);
}

TEST(RestQuery, PreferTokens) {
  // The space after the first comma must not become part of the next token.
  Prefer p = parse_prefer("return=representation, count=exact,resolution=ignore-duplicates");
  EXPECT_EQ(p.return_mode, Prefer::Return::Representation);
  EXPECT_TRUE(p.count_exact);
  EXPECT_EQ(p.resolution, Prefer::Resolution::IgnoreDuplicates);
}

}  // namespace mlsync
