// The PostgREST query-string forms that postgrest-js sends, parsed into plain records.
// Nothing here touches SQL: column names are checked against a table's whitelist later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mlsync {

struct Condition {
  std::string column;
  std::string op;  // eq neq gt gte lt lte in is
  std::string value;
  std::vector<std::string> list;  // for in.(...)
  bool negate = false;
};

struct FilterNode {
  enum class Kind { Condition, And, Or };
  Kind kind = Kind::And;
  bool negate = false;
  Condition condition;
  std::vector<FilterNode> children;
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;
};

struct RestQuery {
  bool select_all = true;
  std::vector<std::string> select;
  FilterNode filter;  // an And of everything in the query
  std::vector<OrderTerm> order;
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
  std::vector<std::string> on_conflict;
};

struct Prefer {
  enum class Return { Default, Minimal, Representation, HeadersOnly };
  enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };
  Return return_mode = Return::Default;
  Resolution resolution = Resolution::None;
  bool count_exact = false;
};

// Throws ApiError PGRST100 on a malformed parameter.
RestQuery parse_rest_query(const std::vector<std::pair<std::string, std::string>>& params);
Condition parse_operation(const std::string& column, std::string_view text);
FilterNode parse_logic(bool is_or, bool negate, std::string_view list_text, int depth = 1);
Prefer parse_prefer(std::string_view header);

}  // namespace mlsync
