/*
 * Bounds nesting with a flat scan before the recursive JSON library sees outside text, and turns
 * values back into text.
 */
#include "json_text.h"

namespace mlsync {

using nlohmann::json;

namespace {

// Counts brackets outside strings; exact for well-formed JSON, and anything else fails to parse.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 64, the 64th open bracket passes and the 65th returns at once.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

json parse_json(std::string_view text) {
  if (nests_deeper_than(text, kMaxJsonDepth)) return json(json::value_t::discarded);
  // The false turns exceptions off, so bad syntax yields a discarded value.
  return json::parse(text, nullptr, false);
}

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace mlsync
