/*
 * Parses the query parameters and the Prefer header of a table request into RestQuery and Prefer.
 * Filters become a tree: parse_logic splits a group, parse_item reads each element and calls
 * parse_logic again for a nested group, and parse_operation reads the conditions at the leaves.
 * Values stay text, and column names are checked for their form alone, so the caller still has to
 * match them to a table and convert the values. Bad input is thrown as an ApiError, and nothing is
 * kept between calls.
 */
#include "rest_query.h"

#include "http_types.h"

#include <algorithm>

namespace mlsync {

namespace {

// The escaped quotes are part of the message: "filter" near "x" reads "failed to parse filter
// (x)", quotes included.
ApiError parse_error(const std::string& what, std::string_view near) {
  return pg_error(400, "PGRST100", "\"failed to parse " + what + " (" + std::string(near) + ")\"");
}

// Bounds on a query's filters: the database builds one expression of them all and refuses one
// nested or joined past its own limits (SQLite's is a height of 1000) as a failure of its own.
// The application's largest, a batch of deletions, has 50 terms of a few conditions, 2 deep.
constexpr int kMaxLogicDepth = 16;
constexpr size_t kMaxConditions = 500;

// Counts leaves, not groups: (a.eq.1,and(b.eq.2,c.eq.3)) is 3. An "in" list is one condition
// whatever its length. The recursion is bounded because parse_logic has already refused deeper
// trees.
size_t conditions_in(const FilterNode& node) {
  if (node.kind == FilterNode::Kind::Condition) return 1;
  size_t n = 0;
  for (const auto& child : node.children) n += conditions_in(child);
  return n;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits a comma list at depth 0 outside double quotes.
std::vector<std::string_view> split_top(std::string_view s) {
  // The parts are views into `s`, so the caller's text must outlive them. For example,
  // a,(b,c),"d,e" gives three parts.
  std::vector<std::string_view> parts;
  int depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      // Skips the escaped character, so \" doesn't end the quoted text.
      if (c == '\\' && i + 1 < s.size()) ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted || depth != 0) throw parse_error("logic tree", s);
  // The last part has no comma after it. Empty text therefore gives one empty part, and "a," gives
  // "a" and an empty one.
  parts.push_back(s.substr(start));
  return parts;
}

// Removes the quotes and escapes when a quote stands at both ends; other text comes back
// unchanged.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // A backslash directly before the closing quote has nothing to escape and is kept as a
      // character.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return std::string(v);
}

// ASCII ranges are spelled out so the result doesn't depend on the locale. Quotes, dots and spaces
// fail, as does an empty name.
bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<int64_t> parse_count(std::string_view s) {
  // Fifteen digits stay far below the int64 limit, so the multiplication below can't overflow. A
  // sign isn't a digit, so negative counts are refused.
  if (s.empty() || s.size() > 15) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Reads one element of a group: a nested group, or a condition such as id.not.eq.5, which splits
// at its first dot into the column id and the operation not.eq.5.
FilterNode parse_item(std::string_view item, int depth) {
  std::string text = trim(item);
  std::string_view t = text;
  bool negate = false;
  if (t.starts_with("not.and(") || t.starts_with("not.or(")) {
    negate = true;
    // Drops just "not.", so the branch below handles negated and plain groups alike.
    t.remove_prefix(4);
  }
  if (t.starts_with("and(") || t.starts_with("or(")) {
    bool is_or = t.starts_with("or(");
    // Cuts off the word but keeps the opening parenthesis, which parse_logic requires.
    return parse_logic(is_or, negate, t.substr(is_or ? 2 : 3), depth + 1);
  }
  size_t dot = t.find('.');
  if (dot == std::string_view::npos) throw parse_error("logic tree", item);
  FilterNode node;
  node.kind = FilterNode::Kind::Condition;
  node.condition = parse_operation(std::string(t.substr(0, dot)), t.substr(dot + 1));
  return node;
}

}  // namespace

// Used for column=op.value parameters and for group elements. Only the first dot after an optional
// "not." separates, so gte.1.5 gives the operator gte and the value 1.5.
Condition parse_operation(const std::string& column, std::string_view text) {
  if (!valid_identifier(column)) throw parse_error("filter", column);
  Condition c;
  c.column = column;
  if (text.starts_with("not.")) {
    c.negate = true;
    text.remove_prefix(4);
  }
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) throw parse_error("filter", text);
  c.op = std::string(text.substr(0, dot));
  std::string_view value = text.substr(dot + 1);
  static const char* kOps[] = {"eq", "neq", "gt", "gte", "lt", "lte", "in", "is"};
  if (std::none_of(std::begin(kOps), std::end(kOps), [&](const char* op) { return c.op == op; }))
    throw parse_error("filter", text);
  if (c.op == "in") {
    if (value.size() < 2 || value.front() != '(' || value.back() != ')') throw parse_error("filter", text);
    std::string_view inner = value.substr(1, value.size() - 2);
    // "in.()" must leave the list empty; split_top would turn it into one empty string.
    if (!inner.empty())
      for (auto part : split_top(inner)) c.list.push_back(unquote(trim(part)));
  } else if (c.op == "is") {
    // Taken as written, without unquoting: these are keywords, and their case matters.
    c.value = std::string(value);
    if (c.value != "null" && c.value != "true" && c.value != "false" && c.value != "unknown")
      throw parse_error("filter", text);
  } else {
    c.value = unquote(value);
  }
  return c;
}

FilterNode parse_logic(bool is_or, bool negate, std::string_view list_text, int depth) {
  // Refused before going a level deeper: each level is a call.
  if (depth > kMaxLogicDepth) throw parse_error("logic tree", "nested too deep");
  if (list_text.size() < 2 || list_text.front() != '(' || list_text.back() != ')')
    throw parse_error("logic tree", list_text);
  FilterNode node;
  node.kind = is_or ? FilterNode::Kind::Or : FilterNode::Kind::And;
  node.negate = negate;
  // An empty group "()" yields one empty element, which parse_item refuses because it has no dot.
  for (auto item : split_top(list_text.substr(1, list_text.size() - 2))) node.children.push_back(parse_item(item, depth));
  return node;
}

// Parameters add up: id=gt.1&id=lt.9 gives two conditions, and repeated select or order lists are
// joined. For limit and offset the last one wins.
RestQuery parse_rest_query(const std::vector<std::pair<std::string, std::string>>& params) {
  RestQuery q;
  for (const auto& [key, value] : params) {
    if (key == "select") {
      std::string v = trim(value);
      if (v.empty() || v == "*") continue;
      // Naming columns turns off "all columns"; a "*" inside the list turns it on again, and the
      // names beside it are kept.
      q.select_all = false;
      for (auto part : split_top(v)) {
        std::string col = trim(part);
        if (col == "*") {
          q.select_all = true;
          continue;
        }
        if (!valid_identifier(col)) throw parse_error("select", col);
        q.select.push_back(col);
      }
    } else if (key == "order") {
      for (auto part : split_top(value)) {
        std::string term = trim(part);
        OrderTerm o;
        size_t dot = term.find('.');
        // Without a dot, `dot` is npos and the whole term is the column.
        o.column = term.substr(0, dot);
        if (!valid_identifier(o.column)) throw parse_error("order", term);
        std::string_view rest = dot == std::string::npos ? std::string_view() : std::string_view(term).substr(dot + 1);
        // Modifiers may come in either order and a later one overrides an earlier one. Those left
        // out keep OrderTerm's defaults.
        while (!rest.empty()) {
          size_t d = rest.find('.');
          std::string_view word = rest.substr(0, d);
          if (word == "asc") o.descending = false;
          else if (word == "desc") o.descending = true;
          else if (word == "nullsfirst") o.nulls_first = true;
          else if (word == "nullslast") o.nulls_first = false;
          else throw parse_error("order", term);
          rest = d == std::string_view::npos ? std::string_view() : rest.substr(d + 1);
        }
        q.order.push_back(o);
      }
    } else if (key == "limit" || key == "offset") {
      auto n = parse_count(value);
      if (!n) throw parse_error(key, value);
      (key == "limit" ? q.limit : q.offset) = n;
    } else if (key == "on_conflict") {
      for (auto part : split_top(value)) {
        std::string col = trim(part);
        if (!valid_identifier(col)) throw parse_error("on_conflict", col);
        q.on_conflict.push_back(col);
      }
    } else if (key == "columns") {
      // postgrest-js names the inserted columns; the body already says which ones.
    } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
      bool negate = key.starts_with("not.");
      // Just four keys reach this line, so the ending is enough to tell "or" from "and", with or
      // without "not.".
      q.filter.children.push_back(parse_logic(key.ends_with("or"), negate, trim(value)));
    } else {
      // Any other key is taken as a column name, so a mistyped parameter is read as a filter
      // rather than skipped.
      FilterNode node;
      node.kind = FilterNode::Kind::Condition;
      node.condition = parse_operation(key, value);
      q.filter.children.push_back(std::move(node));
    }
  }
  // Checked after the loop because the bound is on the sum over all parameters: 500 conditions
  // pass, 501 don't.
  if (conditions_in(q.filter) > kMaxConditions) throw parse_error("filter", "too many conditions");
  return q;
}

// Unknown preferences are ignored, and of two that conflict the later wins. An empty header leaves
// the defaults.
Prefer parse_prefer(std::string_view header) {
  Prefer p;
  for (auto part : split_top(header)) {
    std::string token = trim(part);
    if (token == "return=minimal") p.return_mode = Prefer::Return::Minimal;
    else if (token == "return=representation") p.return_mode = Prefer::Return::Representation;
    else if (token == "return=headers-only") p.return_mode = Prefer::Return::HeadersOnly;
    else if (token == "count=exact") p.count_exact = true;
    else if (token == "resolution=merge-duplicates") p.resolution = Prefer::Resolution::MergeDuplicates;
    else if (token == "resolution=ignore-duplicates") p.resolution = Prefer::Resolution::IgnoreDuplicates;
  }
  return p;
}

}  // namespace mlsync
