#pragma once
// The web front end stored inside the executable: one table of Brotli-compressed files,
// keyed by "/" + the file's path in the front end's build output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

// One file of the table: its Brotli stream is blob[offset, offset + size).
struct AssetEntry {
  std::string_view key;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t plain_size;
};

// The hashes of the inline scripts of one HTML page.
struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The raw table as the packing tool generates it. Entries and pages are sorted by key
// in byte order; script hashes are sorted in byte order.
struct AssetTable {
  std::span<const unsigned char> blob;
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
  std::span<const PageScriptHashes> pages;
};

class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(const AssetTable& table) : table_(&table) {}

  // The plain bytes of the file, decompressed anew on every call (nothing is cached),
  // or nothing when the key names no file or its stream is damaged.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;

  // "'sha256-<base64>'" of every .js and .mjs file's plain bytes, sorted.
  std::span<const std::string_view> script_hashes() const { return table_->script_hashes; }
  // The inline-script hashes of one page (empty for a page without inline scripts).
  std::span<const std::string_view> page_hashes(std::string_view page_key) const;

  std::vector<std::string_view> keys() const;

 private:
  const AssetEntry* find(std::string_view key) const;
  const AssetTable* table_;
};

// The table of the front end built with this executable (generated at build time).
const AssetTable& embedded_asset_table();

}  // namespace marrowleaf
