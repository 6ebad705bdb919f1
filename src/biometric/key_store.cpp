/*
 * Keeps secrets under two layers of AES-256-GCM: the keyring's store key seals a random file key
 * on disk, and that file key seals the secret carried in the handle. KeyStore::create draws and
 * writes these, and open undoes the layers in the same order, with the key id bound into both.
 * can_open checks the file and the store key without unsealing, so it can run before a prompt.
 * Results keep Gone apart from Failed throughout, so that a keyring that cannot be asked is not
 * taken for a lost key.
 */
#include "key_store.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace marrowleaf::biometric {
namespace {

constexpr std::string_view kPrefix = "se1.";
constexpr std::size_t kIv = 12;
constexpr std::size_t kTag = 16;
constexpr int kBusTimeoutMs = 2000;

const SecretSchema* store_schema() {
  static const SecretSchema schema = {
      "app.marrowleaf.BiometricStore",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

bool random_bytes(std::uint8_t* out, std::size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

// AES-256-GCM: IV ‖ ciphertext ‖ tag, with `aad` bound in.
std::optional<std::vector<std::uint8_t>> seal(const Secret& key, const std::uint8_t* plain, std::size_t n,
                                              const KeyId& aad) {
  std::vector<std::uint8_t> out(kIv + n + kTag);
  // A fresh random IV for each call, stored in front of the ciphertext; GCM must not see the same
  // IV twice under one key.
  if (!random_bytes(out.data(), kIv)) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kIv, &len, plain, static_cast<int>(n)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kIv + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kIv + n) != 1)
    return std::nullopt;
  return out;
}

// Opens what `seal` made into exactly 32 bytes; false for any other length or a failed tag.
bool unseal(const Secret& key, const std::vector<std::uint8_t>& in, const KeyId& aad, Secret& out) {
  if (in.size() != kIv + out.size() + kTag) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::uint8_t tag[kTag];
  std::memcpy(tag, in.data() + in.size() - kTag, kTag);
  // Decryption writes here first because the tag is not checked until EVP_DecryptFinal_ex. The
  // caller's out is touched only after that check succeeds.
  Secret plain{};
  int len = 0;
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in.data()) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), plain.data(), &len, in.data() + kIv, static_cast<int>(plain.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
  if (ok) out = plain;
  wipe(plain.data(), plain.size());
  return ok;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not a handle's spelling
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view s) {
  // Empty and odd-length input is refused, so a handle with an empty part does not parse.
  if (s.empty() || s.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// A private connection to the session bus, so a test's bus address is read afresh.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  // Connecting by address gives a connection of the caller's own, which reachable releases with
  // g_object_unref. The flags add the authentication and the Hello call that a message bus
  // expects. On failure c is null.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return c;
}

bool name_listed(GDBusConnection* bus, const char* method, const char* name) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            method, nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                            kBusTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  if (!r) return false;
  bool found = false;
  GVariantIter* it = nullptr;
  const gchar* n = nullptr;
  g_variant_get(r, "(as)", &it);
  while (g_variant_iter_next(it, "&s", &n)) found = found || std::strcmp(n, name) == 0;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

// A key file as `create` writes it: a regular file of this user, not a link, of exactly one
// sealed key. Anything else fails without being read (a pipe or a device never holds it up).
OpenStatus read_key_file(const std::filesystem::path& path, std::vector<std::uint8_t>& body) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Only a file that does not exist is Gone. A link, refused by O_NOFOLLOW, or a lack of
  // permission is Failed, so the caller does not take the key for lost.
  if (fd < 0) return errno == ENOENT ? OpenStatus::Gone : OpenStatus::Failed;
  struct stat st {};
  // 12 bytes of IV, 32 of sealed key and 16 of tag make 60; a file of any other size is refused.
  const std::size_t size = kIv + Secret{}.size() + kTag;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_size == static_cast<off_t>(size);
  // Bits for group or others are taken away before reading: mode 0644 & 077 leaves 044, so the
  // file is set back to 0600. If that fails, the file is not used.
  if (ok && (st.st_mode & 077)) ok = ::fchmod(fd, 0600) == 0;
  if (ok) {
    body.resize(size);
    ok = ::read(fd, body.data(), size) == static_cast<ssize_t>(size);
  }
  ::close(fd);
  return ok ? OpenStatus::Ok : OpenStatus::Failed;
}

}  // namespace

void wipe(void* data, std::size_t n) { OPENSSL_cleanse(data, n); }

// Writes the high half of each byte first, so 163 becomes "a3". The digits must stay lower case,
// because from_hex refuses upper case and handles and the stored key are read back through it.
std::string to_hex(const std::uint8_t* data, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[data[i] >> 4];
    s[2 * i + 1] = digits[data[i] & 15];
  }
  return s;
}

std::optional<ParsedHandle> parse_handle(std::string_view handle) {
  if (handle.size() <= kPrefix.size() || handle.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const auto rest = handle.substr(kPrefix.size());
  // Splits at the first dot; a second one would end up in the sealed part and fail as a hex digit.
  // A handle made by create has 4 + 32 + 1 + 120 = 157 characters, the last 120 for a 60-byte
  // sealed secret.
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto id = from_hex(rest.substr(0, dot));
  const auto sealed = from_hex(rest.substr(dot + 1));
  // This sets only the least length of the sealed part, 28 bytes; unseal later insists on the
  // exact 60.
  if (!id || !sealed || id->size() != KeyId{}.size() || sealed->size() < kIv + kTag) return std::nullopt;
  ParsedHandle h;
  std::copy(id->begin(), id->end(), h.id.begin());
  h.sealed = *sealed;
  return h;
}

// --- Store keys ---

bool SecretServiceKeySource::reachable() {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  // A service that is not running but that the bus can start counts as reachable too. Each of the
  // two calls waits at most 2000 ms.
  const bool found = name_listed(bus, "ListNames", "org.freedesktop.secrets") ||
                     name_listed(bus, "ListActivatableNames", "org.freedesktop.secrets");
  g_object_unref(bus);
  return found;
}

StoreKeyResult SecretServiceKeySource::get(bool create) {
  StoreKeyResult r;
  // The result starts out as Failed, so the early returns here report a keyring that could not be
  // asked, not a missing key.
  if (!reachable()) return r;
  GError* error = nullptr;
  // Every item, locked ones too, without unlocking: a locked keyring is no missing key.
  GList* items = secret_password_search_sync(store_schema(), SECRET_SEARCH_ALL, nullptr, &error, "application",
                                             identifier_.c_str(), nullptr);
  // A failed search also returns no items, so the error must be looked at before the empty list is
  // read as a missing key.
  if (error) {
    g_clear_error(&error);
    return r;
  }
  const bool exists = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (!exists && !create) {
    r.status = StoreKeyStatus::Missing;
    return r;
  }
  // A new key is made only when the search found no item at all. Storing one over a locked item
  // would make the existing key files unreadable for good.
  if (!exists) {
    Secret fresh{};
    if (!random_bytes(fresh.data(), fresh.size())) return r;
    std::string hex = to_hex(fresh.data(), fresh.size());
    const gboolean stored = secret_password_store_sync(store_schema(), SECRET_COLLECTION_DEFAULT,
                                                       "Marrowleaf biometric unlock", hex.c_str(), nullptr, &error,
                                                       "application", identifier_.c_str(), nullptr);
    wipe(hex.data(), hex.size());
    wipe(fresh.data(), fresh.size());
    g_clear_error(&error);
    if (!stored) return r;
  }
  // A key just stored is read back as well, so Ok means that the keyring really returns it.
  gchar* value = secret_password_lookup_sync(store_schema(), nullptr, &error, "application", identifier_.c_str(), nullptr);
  g_clear_error(&error);
  if (!value) return r;  // there but not readable: refused or locked
  auto bytes = from_hex(value);
  secret_password_free(value);
  // The value must be 64 lower-case hex digits, giving 32 bytes; anything else leaves the status
  // at Failed.
  if (bytes && bytes->size() == r.key.size()) {
    std::copy(bytes->begin(), bytes->end(), r.key.begin());
    r.status = StoreKeyStatus::Ok;
  }
  if (bytes) wipe(bytes->data(), bytes->size());  // the store key's only other copy
  return r;
}

// Mirrors the keyring's three outcomes: unreachable or failing gives Failed, no key without create
// gives Missing, and otherwise the key is returned, made on first use when create is set.
StoreKeyResult MemoryKeySource::get(bool create) {
  StoreKeyResult r;
  if (!reachable_ || failing_) return r;
  if (!has_key_ && create) {
    if (!random_bytes(key_.data(), key_.size())) return r;
    has_key_ = true;
  }
  r.status = has_key_ ? StoreKeyStatus::Ok : StoreKeyStatus::Missing;
  if (has_key_) r.key = key_;
  return r;
}

// --- Key files ---

std::filesystem::path KeyStore::file_of(const KeyId& id) const {
  // The name is built from the id's bytes and not from the handle's text, so it is always 32 hex
  // digits and ".key".
  return folder_ / (to_hex(id.data(), id.size()) + ".key");
}

// A relative folder is what is left when there is no data folder (no home): the key files
// would land wherever the process runs, so there is no store then.
bool KeyStore::has_folder() const { return folder_.is_absolute(); }

std::optional<Sealed> KeyStore::create() {
  if (!has_folder()) return std::nullopt;
  // This may put a new store key into the keyring, which stays there even if a later step fails.
  auto store = keys_.get(true);
  if (store.status != StoreKeyStatus::Ok) return std::nullopt;
  KeyId id{};
  Secret file_key{}, secret{};
  std::optional<Sealed> result;
  if (random_bytes(id.data(), id.size()) && random_bytes(file_key.data(), file_key.size()) &&
      random_bytes(secret.data(), secret.size())) {
    const auto file_body = seal(store.key, file_key.data(), file_key.size(), id);
    const auto tail = seal(file_key, secret.data(), secret.size(), id);
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // create_directories leaves the mode to the umask and does not change an existing folder, so
    // the mode is set explicitly.
    if (file_body && tail && !ec && ::chmod(folder_.c_str(), 0700) == 0) {
      const auto path = file_of(id);
      const auto temp = folder_ / (path.filename().string() + ".tmp");
      // The body goes to a temporary name first and is renamed only once it is complete and
      // flushed, so the final name never shows a half-written key. O_EXCL refuses a temporary file
      // that already exists.
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      bool written = fd >= 0;
      if (written) {
        // The umask can only take bits away from the mode given to open, so the exact 0600 is set
        // here.
        written = ::fchmod(fd, 0600) == 0 &&
                  ::write(fd, file_body->data(), file_body->size()) == static_cast<ssize_t>(file_body->size()) &&
                  ::fsync(fd) == 0;
        // close stands first in the condition so that the descriptor is closed even when the write
        // failed.
        written = ::close(fd) == 0 && written;
        written = written && ::rename(temp.c_str(), path.c_str()) == 0;
        if (!written) ::unlink(temp.c_str());
      }
      if (written) {
        // Flushes the folder so that the rename itself survives a crash. This is best effort: the
        // key counts as made even if it fails.
        const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
          ::fsync(dir);
          ::close(dir);
        }
        // The result holds its own copy of the secret, so the local one can be wiped below.
        result = Sealed{"se1." + to_hex(id.data(), id.size()) + "." + to_hex(tail->data(), tail->size()), secret};
      }
    }
  }
  wipe(store.key.data(), store.key.size());
  wipe(file_key.data(), file_key.size());
  wipe(secret.data(), secret.size());
  return result;
}

OpenStatus KeyStore::can_open(const ParsedHandle& h) {
  if (!has_folder()) return OpenStatus::Failed;
  // The folder is this user's alone: one opened to others (a backup put back, a loose umask) is
  // closed again; one of another user is not this store's.
  struct stat dir {};
  // If stat fails, for example because the folder does not exist, the check of the key file below
  // decides.
  if (::stat(folder_.c_str(), &dir) == 0) {
    if (!S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid()) return OpenStatus::Failed;
    if ((dir.st_mode & 077) && ::chmod(folder_.c_str(), 0700) != 0) return OpenStatus::Failed;
  }
  std::error_code ec;
  // Whatever sits at the path (a dangling link too) is no missing file.
  const auto st = std::filesystem::symlink_status(file_of(h.id), ec);
  // Tested before ec, because the library may also set ec for a path that does not exist, and that
  // case is Gone, not Failed.
  if (st.type() == std::filesystem::file_type::not_found) return OpenStatus::Gone;
  if (ec) return OpenStatus::Failed;
  // Asks without create: a newly made store key could not open the existing files and would hide
  // that the old one is lost. Only the status is used, so the key is wiped at once.
  auto store = keys_.get(false);
  wipe(store.key.data(), store.key.size());
  if (store.status == StoreKeyStatus::Missing) return OpenStatus::Gone;
  return store.status == StoreKeyStatus::Ok ? OpenStatus::Ok : OpenStatus::Failed;
}

OpenStatus KeyStore::open(const ParsedHandle& h, Secret& out) {
  if (!has_folder()) return OpenStatus::Failed;
  std::vector<std::uint8_t> body;
  // The file is read before the keyring is asked, so a missing file is reported as Gone whatever
  // state the keyring is in.
  if (const auto read = read_key_file(file_of(h.id), body); read != OpenStatus::Ok) return read;
  auto store = keys_.get(false);
  if (store.status != StoreKeyStatus::Ok) {
    wipe(store.key.data(), store.key.size());
    return store.status == StoreKeyStatus::Missing ? OpenStatus::Gone : OpenStatus::Failed;
  }
  Secret file_key{};
  // The first step yields the file key and the second uses it on the handle's sealed part. Both
  // check the id, so a key file renamed to another id or a tail joined to another id fails. out is
  // written only when both succeed.
  bool ok = unseal(store.key, body, h.id, file_key) && unseal(file_key, h.sealed, h.id, out);
  wipe(store.key.data(), store.key.size());
  wipe(file_key.data(), file_key.size());
  return ok ? OpenStatus::Ok : OpenStatus::Failed;
}

void KeyStore::remove(const KeyId& id) {
  if (!has_folder()) return;
  std::error_code ec;
  // Errors, including a file that is not there, are dropped; the store key stays in the keyring,
  // since other key files may depend on it.
  std::filesystem::remove(file_of(id), ec);
}

}  // namespace marrowleaf::biometric
