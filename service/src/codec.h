// Byte encodings, randomness and hashes shared by the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mlsync {

std::string hex_encode(std::string_view bytes);
std::optional<std::string> hex_decode(std::string_view hex);
bool is_hex(std::string_view text, size_t length);

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

std::string random_bytes(size_t count);
std::string random_token(size_t bytes);  // base64url of fresh random bytes
std::string new_uuid();                  // version 4, lower case

// Lower-cases a canonical 8-4-4-4-12 uuid; nullopt for anything else.
std::optional<std::string> normalize_uuid(std::string_view text);

std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
bool constant_time_equal(std::string_view a, std::string_view b);

// Decodes %XX escapes; '+' becomes a space as in form-encoded query strings. nullopt for a '%'
// without two hex digits or a result that is not UTF-8.
std::optional<std::string> url_decode(std::string_view text);
std::string url_encode(std::string_view text);
// Decodes %XX escapes only (for paths, where '+' is itself); nullopt as url_decode.
std::optional<std::string> percent_decode(std::string_view text);

bool is_utf8(std::string_view text);
// The text with control, non-ASCII and backslash bytes as \xHH, for log lines.
std::string printable(std::string_view text);

}  // namespace mlsync
