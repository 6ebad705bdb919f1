// Verification of minisign signatures (Ed25519, prehashed "ED" and legacy "Ed") for update
// archives: the whole file is checked against this build's public key before anything of it
// is written beside the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ml::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

/** The key of a minisign public-key file's text (its comment line, then the key line). */
std::optional<MinisignKey> parse_public_key(std::string_view key_file_text);

/** Standard Base64 (whitespace ignored) to bytes as text; nullopt when it is not Base64. */
std::optional<std::string> decode_base64(std::string_view text);

inline constexpr std::string_view kSignatureMismatch = "the update's signature does not match this build's key";

/**
 * Checks `file` against a `.minisig` text: the key id, the signature over the file (over its
 * BLAKE2b-512 hash for "ED") and the global signature over the signature and the trusted
 * comment. Empty on success, else the reason.
 */
std::string verify_minisign(std::span<const std::uint8_t> file, const MinisignKey& key, std::string_view signature_text);

/** The same with the key and the signature as the manifest carries them: Base64 of each file's text. */
std::string verify_minisign_b64(std::span<const std::uint8_t> file, std::string_view pubkey_b64, std::string_view signature_b64);

}  // namespace ml::updater
