/*
 * Prepares the data folder and loads its keys, creating whichever files are missing. Existing
 * files are kept, so tokens and sealed phrases stay usable across restarts. The signing secret has
 * to be ready before the client key, which is a token signed with it.
 */
#include "data_dir.h"

#include "codec.h"
#include "jwt.h"
#include "time_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mlsync {

namespace {

// Trims the newline write_private() adds, which would otherwise become part of the secret. An
// unreadable file gives "", which the length checks on the two secret keys refuse.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Writes a new private file atomically: a temporary file of mode 0600, synced, then renamed.
void write_private(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
  std::string data = content + "\n";
  // Synced before the rename, so the final name doesn't come to stand for content that never
  // reached the disk.
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace

DataDir open_data_dir(const std::string& path) {
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), 0700);
  DataDir d;
  std::string secret_path = path + "/jwt-secret";
  std::string anon_path = path + "/anon-key";
  if (!std::filesystem::exists(secret_path)) write_private(secret_path, hex_encode(random_bytes(32)));
  d.jwt_secret = read_file(secret_path);
  // The hex text itself is the secret, not its decoded bytes: a generated one has 64 characters.
  if (d.jwt_secret.size() < 32) throw std::runtime_error("the signing secret in " + secret_path + " is too short");
  if (!std::filesystem::exists(anon_path)) {
    int64_t now = system_micros() / 1000000;
    // Valid for 3650 days, or 315,360,000 seconds, counted from the file's creation.
    nlohmann::json claims = {{"iss", "marrowleaf-sync"}, {"role", "anon"}, {"iat", now},
                             {"exp", now + int64_t{10} * 365 * 86400}};
    write_private(anon_path, jwt_sign(claims, d.jwt_secret));
  }
  d.anon_key = read_file(anon_path);
  std::string custody_path = path + "/custody-key";
  if (!std::filesystem::exists(custody_path)) write_private(custody_path, hex_encode(random_bytes(32)));
  auto custody = hex_decode(read_file(custody_path));
  if (!custody || custody->size() != 32) throw std::runtime_error(custody_path + " does not hold a 32-byte key");
  d.custody_key = *custody;
  d.database_path = path + "/sync.db";
  return d;
}

}  // namespace mlsync
