/*
 * Answers page requests from the embedded asset table. serve_asset turns the path into a key,
 * tries a fixed list of candidates, and sets the content type from the extension or the bytes. An
 * asset whose key ends in ".html" goes through further steps: script hashes and a fresh nonce are
 * merged into the security policy, style placeholders are filled, and the app page receives the
 * sync key. That order has to stay, since each step builds on the policy or body left by the one
 * before. The helpers keep no state between calls.
 */
#include "asset_serving.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace marrowleaf {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The extension is written in lower case without its dot, because content_type_for lowers the
// key's extension and compares for equality.
struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Pictures and fonts are recognised by their leading bytes instead.
constexpr std::array<ExtensionType, 15> kExtensionTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"},
    {"txt", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml"},
    {"wasm", "application/wasm"},
}};

bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  // The size test comes first, so substr is not reached with an offset beyond the end, which would
  // throw.
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

std::string_view sniff_type(std::string_view b) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of signatures that contain zero bytes; as plain C strings
  // they would end at the first one.
  if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its size, so the format name is looked for at offset 8.
  if (starts_with_bytes(b, "RIFF"sv) && starts_with_bytes(b, "WEBP"sv, 8)) return "image/webp";
  // The box size fills the first four bytes, "ftyp" follows, and the brand at offset 8 tells the
  // formats apart. A brand not listed here falls through to the later tests.
  if (starts_with_bytes(b, "ftyp"sv, 4)) {
    if (starts_with_bytes(b, "avif"sv, 8) || starts_with_bytes(b, "avis"sv, 8)) return "image/avif";
    if (starts_with_bytes(b, "heic"sv, 8) || starts_with_bytes(b, "heix"sv, 8)) return "image/heic";
    if (starts_with_bytes(b, "mif1"sv, 8)) return "image/heif";
  }
  // Two letters are a weak signature, so more than the 14 bytes of a BMP file header are required
  // as well.
  if (starts_with_bytes(b, "BM"sv) && b.size() > 14) return "image/bmp";
  if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(b, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(b, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(b, "OTTO"sv)) return "font/otf";
  if (starts_with_bytes(b, "\x00\x01\x00\x00"sv) || starts_with_bytes(b, "true"sv)) return "font/ttf";
  if (starts_with_bytes(b, "%PDF-"sv)) return "application/pdf";
  // The literal is split because "\x00asm" would read the "a" as another hex digit of the escape.
  if (starts_with_bytes(b, "\x00" "asm"sv)) return "application/wasm";
  return {};
}

// Plain text: valid UTF-8 with no control characters but tab, CR and LF.
bool looks_like_text(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      if (c == 0x7f) return false;
      ++i;
      continue;
    }
    // Number of continuation bytes the lead byte announces; 0 marks a byte that cannot start a
    // character. For "é" (c3 a9) it is 1, so i moves on by 2.
    const std::size_t more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
    if (more == 0 || i + more >= b.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(b[i + k]) & 0xc0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator. 16
  // bytes give 4 * (18 / 3) = 24 characters.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Where the head of a page ends ("</head>" in any case), or npos.
std::size_t head_end(std::string_view page) {
  constexpr std::string_view tag = "</head>";
  const auto it = std::search(page.begin(), page.end(), tag.begin(), tag.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
  return it == page.end() ? std::string_view::npos : static_cast<std::size_t>(it - page.begin());
}

// A meta element, not a script: the page's script hashes and its policy stay as they are. The
// page's scripts are modules, which run once the whole page is parsed, so its place in the
// head does not matter to them.
void add_sync_key_meta(std::string& page, std::string_view key) {
  const auto at = head_end(page);
  // A page without a closing head tag is left unchanged, so it carries no key element.
  if (at == std::string::npos) return;
  page.insert(at, "<meta name=\"" + std::string(kSyncKeyMetaName) + "\" content=\"" + html_attribute_escape(key) +
                      "\">\n  ");
}

}  // namespace

std::string html_attribute_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // The unsigned copy matters here: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and pass as control characters. A tab becomes "&#9;".
        if (byte < 0x20 || byte == 0x7f) {
          out += "&#" + std::to_string(byte) + ";";
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Throwing ends the request without a page, rather than serving one with a predictable nonce.
    throw std::runtime_error("no random bytes for a policy nonce");
  }
  return base64(bytes.data(), bytes.size());
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape is copied as it stands: "100%" and "%zz" come out
    // unchanged. Decoding is a single pass, so "%2541" gives "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string asset_key_for_path(std::string_view path) {
  // The query and fragment go before decoding, so an encoded "?" or "#" remains part of the key.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  std::string decoded = percent_decode(path);
  // "/docs/guide/" becomes "/docs/guide", and "/" becomes empty and so "/index.html". The result
  // starts with exactly one "/", which serve_asset relies on.
  if (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  std::string_view rest = decoded;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return "/index.html";
  return "/" + std::string(rest);
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension.
  const auto slash = key.rfind('/');
  const auto name = key.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = lower(name.substr(dot + 1));
    for (const auto& [ext, type] : kExtensionTypes) {
      if (ext == extension) return std::string(type);
    }
  }
  // Reached for extensions missing from the table too, so "photo.png" is typed by its bytes. Empty
  // content counts as text.
  if (const auto sniffed = sniff_type(bytes); !sniffed.empty()) return std::string(sniffed);
  if (looks_like_text(bytes)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               const std::vector<std::string>& sources) {
  std::vector<std::string> directives;
  // Runs up to and including policy.size(): the last directive sets start to size + 1, which ends
  // the loop. Empty parts, as after a closing ";", are dropped.
  for (std::size_t start = 0; start <= policy.size();) {
    const auto end = std::min(policy.find(';', start), policy.size());
    if (const auto part = trim(policy.substr(start, end - start)); !part.empty()) {
      directives.emplace_back(part);
    }
    start = end + 1;
  }
  const auto name_of = [](std::string_view d) { return lower(d.substr(0, d.find_first_of(" \t"))); };
  // Only the policy's names are lowered, so `directive` has to be passed in lower case. The first
  // match is taken, as browsers ignore later duplicates of a directive.
  auto target = std::find_if(directives.begin(), directives.end(),
                             [&](const std::string& d) { return name_of(d) == directive; });
  if (target == directives.end()) {
    const auto fallback = std::find_if(directives.begin(), directives.end(),
                                       [&](const std::string& d) { return name_of(d) == "default-src"; });
    // A directive of its own replaces default-src for its kind of content, so the fallback's
    // sources are copied along. Adding 'nonce-x' for script-src to "default-src 'self'" gives
    // "default-src 'self'; script-src 'self' 'nonce-x'".
    std::string created(directive);
    if (fallback != directives.end()) {
      const auto space = fallback->find_first_of(" \t");
      if (space != std::string::npos) created += fallback->substr(space);
    }
    directives.push_back(created);
    // push_back may move the elements, so the iterator is taken anew.
    target = directives.end() - 1;
  }
  for (const auto& source : sources) *target += " " + source;

  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view path, std::string_view policy,
                          std::string_view sync_key, const std::function<std::string()>& make_nonce) {
  const std::string key = asset_key_for_path(path);
  // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html". The
  // last entry lets an unknown path receive the app page, so 404 remains only for a table without
  // it.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  AssetResponse response;
  for (const auto& candidate : candidates) {
    if (auto body = assets.get(candidate)) {
      response.key = candidate;
      response.body = std::move(*body);
      break;
    }
  }
  if (response.key.empty()) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "asset not found: " + key.substr(1);
    response.headers.emplace_back("Content-Type", response.content_type);
    return response;
  }

  // The type comes from the key that was found, not the one requested: "/logo.png" answered by the
  // app page is sent as HTML.
  response.content_type = content_type_for(response.key, response.body);
  response.headers.emplace_back("Content-Type", response.content_type);
  // Other assets leave here with only their Content-Type; no nonce is drawn for them.
  if (!ends_with(response.key, ".html")) return response;

  response.script_nonce = make_nonce();
  // Scripts with the same bytes share one hash; the policy names each source once.
  std::vector<std::string> script_sources;
  // The test looks at the last added hash only, so it merges duplicates that stand next to each
  // other.
  for (const auto& hash : assets.script_hashes()) {
    if (script_sources.empty() || script_sources.back() != hash) script_sources.emplace_back(hash);
  }
  // A page's own hash may already stand anywhere in the list, hence the full search.
  for (const auto& hash : assets.page_hashes(response.key)) {
    if (std::find(script_sources.begin(), script_sources.end(), hash) == script_sources.end()) {
      script_sources.emplace_back(hash);
    }
  }
  script_sources.push_back("'nonce-" + response.script_nonce + "'");
  std::string page_policy = add_policy_sources(policy, "script-src", script_sources);
  if (response.body.find(kStyleNoncePlaceholder) != std::string::npos) {
    const std::string style_nonce = make_nonce();
    replace_all(response.body, kStyleNoncePlaceholder, style_nonce);
    // Builds on page_policy, not on policy, so the script sources added above are kept. One style
    // nonce serves all placeholders of the page.
    page_policy = add_policy_sources(page_policy, "style-src", {"'nonce-" + style_nonce + "'"});
  }
  // Only now: the key is data, and nothing of the page's own placeholders may be looked for in it.
  if (response.key == kAppPageKey && !sync_key.empty()) add_sync_key_meta(response.body, sync_key);
  response.headers.emplace_back("Content-Security-Policy", std::move(page_policy));
  return response;
}

}  // namespace marrowleaf
