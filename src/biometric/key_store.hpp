#pragma once
// The biometric key store: each key is a random 256-bit key in a file of its own under the
// application's data folder, sealed (AES-256-GCM) under one store key that the user's login
// keyring holds. A handle names the key file and carries the unlock secret sealed under that
// key, so only this store, with the keyring open and the file in place, opens it. Nothing here
// logs a secret, a key or a handle's tail.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf::biometric {

using Secret = std::array<std::uint8_t, 32>;
using KeyId = std::array<std::uint8_t, 16>;

// Where the store key comes from. `Missing` is a keyring that answers but holds no store key
// (the key files can never open again); `Failed` is a keyring that could not be asked (no
// Secret Service, an unlock refused), which must never read as missing.
enum class StoreKeyStatus { Ok, Missing, Failed };

struct StoreKeyResult {
  StoreKeyStatus status = StoreKeyStatus::Failed;
  Secret key{};
};

class StoreKeySource {
 public:
  virtual ~StoreKeySource() = default;
  // The store key; with `create`, one is made and stored when the keyring holds none.
  virtual StoreKeyResult get(bool create) = 0;
  // A Secret Service answers (never prompts; bounded).
  virtual bool reachable() = 0;
};

// The user's login keyring through libsecret on the session bus.
class SecretServiceKeySource final : public StoreKeySource {
 public:
  explicit SecretServiceKeySource(std::string identifier) : identifier_(std::move(identifier)) {}
  StoreKeyResult get(bool create) override;
  bool reachable() override;

 private:
  std::string identifier_;
};

// A store key held in memory, for tests of everything above the keyring.
class MemoryKeySource final : public StoreKeySource {
 public:
  StoreKeyResult get(bool create) override;
  bool reachable() override { return reachable_; }
  bool reachable_ = true;
  bool has_key_ = false;
  bool failing_ = false;
  Secret key_{};
};

struct ParsedHandle {
  KeyId id{};
  std::vector<std::uint8_t> sealed;  // IV 12 ‖ ciphertext ‖ tag 16
};

// "se1." + 32 lower-case hex digits + "." + lower-case hex of at least IV and tag.
std::optional<ParsedHandle> parse_handle(std::string_view handle);

enum class OpenStatus { Ok, Gone, Failed };

struct Sealed {
  std::string handle;
  Secret secret{};
};

class KeyStore {
 public:
  KeyStore(std::filesystem::path folder, StoreKeySource& keys) : folder_(std::move(folder)), keys_(keys) {}

  // A new key file and a secret sealed under it; nothing on failure (no file left behind).
  std::optional<Sealed> create();
  // Gone: the file or the keyring's store key is missing. Failed: anything else.
  OpenStatus can_open(const ParsedHandle& h);
  OpenStatus open(const ParsedHandle& h, Secret& out);
  void remove(const KeyId& id);
  std::filesystem::path file_of(const KeyId& id) const;
  // The key files have a folder of their own (an absolute one).
  bool has_folder() const;

 private:
  std::filesystem::path folder_;
  StoreKeySource& keys_;
};

std::string to_hex(const std::uint8_t* data, std::size_t n);
// Wipes a buffer in a way the compiler keeps.
void wipe(void* data, std::size_t n);

}  // namespace marrowleaf::biometric
