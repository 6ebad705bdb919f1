/*
 * Looks files up in the sorted, generated table and unpacks them on request. Lookups by key go
 * through a binary search, so they depend on the table's byte order; the object itself holds only
 * a pointer to the table, which must outlive it.
 */
#include "embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace marrowleaf {

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  const auto entries = table_->entries;
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key not less than the one asked for, which may be another file:
  // with "/a.js" and "/c.js" in the table, "/b.js" lands on "/c.js". Hence the equality check.
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

// Looks only at the index and decompresses nothing, so true does not promise that get succeeds.
bool EmbeddedAssets::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry || entry->offset + entry->size > table_->blob.size()) return std::nullopt;
  std::string plain(entry->plain_size, '\0');
  std::size_t decoded = plain.size();
  // Room for one byte more than the recorded size, so a stream that is longer than
  // recorded fails instead of being cut short silently.
  plain.push_back('\0');
  std::size_t capacity = plain.size();
  const auto result = BrotliDecoderDecompress(
      entry->size, table_->blob.data() + entry->offset, &capacity,
      reinterpret_cast<std::uint8_t*>(plain.data()));
  // capacity now holds the bytes written. With a recorded size of 100 the buffer has 101: a stream
  // of 101 bytes decodes but differs from 100, a longer one does not fit, and a shorter one fails
  // the comparison too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || capacity != decoded) return std::nullopt;
  plain.resize(decoded);
  return plain;
}

std::span<const std::string_view> EmbeddedAssets::page_hashes(std::string_view page_key) const {
  const auto pages = table_->pages;
  const auto it = std::lower_bound(pages.begin(), pages.end(), page_key,
                                   [](const PageScriptHashes& p, std::string_view k) { return p.page < k; });
  // An unknown page gives the same empty span as a page without inline scripts.
  if (it == pages.end() || it->page != page_key) return {};
  return it->hashes;
}

std::vector<std::string_view> EmbeddedAssets::keys() const {
  std::vector<std::string_view> out;
  out.reserve(table_->entries.size());
  for (const auto& e : table_->entries) out.push_back(e.key);
  return out;
}

}  // namespace marrowleaf
