// JSON in and out of the service: parsing outside input with bounds, and dumping that never throws.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace mlsync {

// Deeper documents are refused: copying or dumping a value recurses once per level.
constexpr int kMaxJsonDepth = 64;

// Parses outside input; a discarded value when it is not JSON or nests deeper than kMaxJsonDepth.
nlohmann::json parse_json(std::string_view text);

// Dumps compactly; bytes that are not UTF-8 become U+FFFD instead of throwing.
std::string dump_json(const nlohmann::json& value);

}  // namespace mlsync
