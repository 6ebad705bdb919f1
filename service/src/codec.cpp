/*
 * Converts bytes to and from the text forms the service uses (hex, Base64url, percent escapes,
 * UUIDs) and supplies random values, SHA-256, HMAC and comparison. The decoders report malformed
 * input as nullopt instead of throwing, so callers have to test the result before using it. Tokens
 * and UUIDs are built from random_bytes() and then encoded here, and both percent decoders accept
 * only results that pass is_utf8(). The functions share no mutable state.
 */
#include "codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace mlsync {

namespace {
constexpr char kHex[] = "0123456789abcdef";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns -1 for a character that is no hex digit, so callers test for a negative value before
// combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hex_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a byte from 0x80 up in a signed char would shift to a negative
  // index into kHex.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Empty input decodes to an empty string, which differs from the nullopt given for an odd length
// or a bad digit.
std::optional<std::string> hex_decode(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The length counts characters, not decoded bytes: a SHA-256 in hex needs 64.
bool is_hex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (hex_value(c) < 0) return false;
  return true;
}

// Writes no padding, so one leftover byte gives two characters and two give three. For "M" (77), v
// is 77 << 16, and its top two groups 19 and 16 become "TQ".
std::string base64url_encode(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += {kB64Url[v >> 18], kB64Url[(v >> 12) & 63], kB64Url[(v >> 6) & 63], kB64Url[v & 63]};
  }
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out += {kB64Url[v >> 18], kB64Url[(v >> 12) & 63]};
  } else if (bytes.size() - i == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += {kB64Url[v >> 18], kB64Url[(v >> 12) & 63], kB64Url[(v >> 6) & 63]};
  }
  return out;
}

// Accepts padded and unpadded text alike, since reading stops at the first '='. The '+' and '/' of
// plain Base64 are refused. "TQ" gathers 19 * 64 + 16 = 1232 in 12 bits, and 1232 >> 4 is 77, "M".
std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else if (c == '=') break;
    else return std::nullopt;
    // The accumulator is never cleared. At most 12 of its bits are still unread, so the shift
    // pushes out only bits already written.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  randombytes_buf(out.data(), count);
  return out;
}

std::string random_token(size_t bytes) { return base64url_encode(random_bytes(bytes)); }

// Sets the version 4 and variant bits over random bytes: 0xc7 in byte 6 becomes 0x47, and 0xff in
// byte 8 becomes 0xbf.
std::string new_uuid() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string h = hex_encode(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

// Lowercases the digits so that two spellings of one id compare equal as strings. Only the
// 8-4-4-4-12 shape is checked, not the version or variant.
std::optional<std::string> normalize_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (out[i] != '-') return std::nullopt;
    } else {
      if (hex_value(out[i]) < 0) return std::nullopt;
      out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hex_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

// Returns the 32 raw bytes of the MAC, not hex.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(mac), len);
}

// Lengths are compared first because CRYPTO_memcmp reads the same count from both sides. Its time
// doesn't depend on where the contents differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
// Both public decoders share this and differ only in '+': "a%2Bb+c" becomes "a+b c" through
// url_decode() and "a+b+c" through percent_decode().
std::optional<std::string> decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%') {
      // The bounds test comes first, so an escape cut short, such as "%4" at the end, is refused
      // without reading past the text.
      if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) return std::nullopt;
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Checked on the whole result because one character may span several escapes, as in "%C3%A9".
  if (!is_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> url_decode(std::string_view text) { return decode(text, true); }
std::optional<std::string> percent_decode(std::string_view text) { return decode(text, false); }

bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t point;
    // Leads 0xc0 and 0xc1 could only start overlong forms, so two-byte sequences need no later
    // minimum check. The mask keeps the lead's payload bits: e2 82 ac starts at 2, then gives 0x82
    // and finally 0x20ac.
    if (c >= 0xc2 && c <= 0xdf) length = 2, point = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) length = 3, point = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) length = 4, point = c & 0x07;
    else return false;
    // Has to precede the loop, which reads length - 1 bytes after the lead.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and points past U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10ffff ||
        (point >= 0xd800 && point <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

// The backslash is escaped as well, so a literal "\x0a" in the input can't be confused with an
// escaped newline.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A space becomes %20 and a plus sign %2B, so either decoder restores UTF-8 text encoded here.
std::string url_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back("0123456789ABCDEF"[c >> 4]);
      out.push_back("0123456789ABCDEF"[c & 15]);
    }
  }
  return out;
}

}  // namespace mlsync
