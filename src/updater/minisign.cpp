/*
 * Checks a file against a minisign key and signature with libsodium. The Base64 entry point
 * unwraps the key text and the signature text, then hands them to the functions that split them
 * into lines and decode the fixed byte layouts. Two signatures must hold, one over the file and
 * one over the trusted comment. The verify functions report a failure as text, so only an empty
 * string means success.
 */
#include "src/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace ml::updater {

namespace {

// The views point into `text`, which must outlive them. Blank lines are dropped and a trailing
// "\r" is cut, so callers can count lines without minding line endings.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool ready() {
  // sodium_init gives 1 when the library was already set up, so only a negative result is a
  // failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!ready()) return std::nullopt;
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact.push_back(c);
  // Four characters make three bytes, and the extra three cover an incomplete last group. The 56
  // characters of a key line reserve 45 bytes, of which 42 are used.
  std::string out(compact.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium stops at the first foreign character and still reports success, so
  // `end` must be compared with the end of the input to refuse trailing text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), compact.data(), compact.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != compact.data() + compact.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::optional<MinisignKey> parse_public_key(std::string_view key_file_text) {
  const auto lines = lines_of(key_file_text);
  // The key line is the one after the untrusted comment (a bare key line is taken too).
  std::string_view line;
  if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:")) line = lines[1];
  else if (lines.size() == 1) line = lines[0];
  else return std::nullopt;
  const auto bytes = decode_base64(line);
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::string verify_minisign(std::span<const std::uint8_t> file, const MinisignKey& key, std::string_view signature_text) {
  if (!ready()) return "the signature check is not available";
  const auto lines = lines_of(signature_text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return std::string(kSignatureMismatch);
  const auto sig = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return std::string(kSignatureMismatch);
  const std::string_view algorithm(sig->data(), 2);
  if (algorithm != "ED" && algorithm != "Ed") return std::string(kSignatureMismatch);
  if (!std::equal(key.id.begin(), key.id.end(), reinterpret_cast<const std::uint8_t*>(sig->data()) + 2)) return std::string(kSignatureMismatch);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data()) + 10;
  int verdict;
  if (algorithm == "ED") {
    // The maximum is the full 64 bytes of BLAKE2b-512; a shorter hash would be a different one and
    // never match.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), file.data(), file.size(), nullptr, 0);
    verdict = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    verdict = crypto_sign_verify_detached(signature, file.data(), file.size(), key.key.data());
  }
  if (verdict != 0) return std::string(kSignatureMismatch);
  // The global signature binds the trusted comment to this signature.
  std::string signed_comment(signature, signature + crypto_sign_BYTES);
  // The signed bytes are the 64 raw signature bytes followed by the comment without its prefix.
  signed_comment.append(lines[2].substr(std::string_view("trusted comment: ").size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::string(kSignatureMismatch);
  return {};
}

std::string verify_minisign_b64(std::span<const std::uint8_t> file, std::string_view pubkey_b64, std::string_view signature_b64) {
  const auto key_text = decode_base64(pubkey_b64);
  const auto key = key_text ? parse_public_key(*key_text) : std::nullopt;
  if (!key) return "updates are not configured in this build";
  const auto signature_text = decode_base64(signature_b64);
  if (!signature_text) return std::string(kSignatureMismatch);
  return verify_minisign(file, *key, *signature_text);
}

}  // namespace ml::updater
