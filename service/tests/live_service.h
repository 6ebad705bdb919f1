// The built marrowleaf-sync as a test talks to it: its own process on a fresh data folder and a
// free loopback port, reached over raw sockets so a test can send what no client library would.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mlsync::live {

// The marrowleaf-sync binary of this build.
const char* sync_binary();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  bool answered = false;  // a whole HTTP response came back
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  nlohmann::json json() const;  // the body as JSON; discarded when it is not
  std::string header(const std::string& name) const;
};

// A request as bytes: the request line, Host, the given headers, Content-Length when there is a
// body (or `declared_length` instead, when set), then the body.
std::string http_request(const std::string& method, const std::string& target, const Headers& headers,
                         const std::string& body = "", std::optional<size_t> declared_length = std::nullopt);

struct Account {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
  std::string pubkey;  // empty until linked
  std::string secret_key;  // the account key's signing half (bytes), empty until linked
};

// The account key's signature over `message`, as hex.
std::string sign_hex(const Account& account, const std::string& message);

class LiveService;

// Another process on the database of `peer`, with the same keys.
struct SameDatabaseAs {
  const LiveService& peer;
};

class LiveService {
 public:
  // fd_limit: the process's descriptor limit (RLIMIT_NOFILE), when given. Its data lives in SQLite
  // in the data folder, or with ML_SYNC_BACKEND=postgres in a fresh database of this test
  // process's PostgreSQL cluster.
  explicit LiveService(std::vector<std::string> args = {}, std::optional<unsigned> fd_limit = std::nullopt);
  LiveService(SameDatabaseAs same, std::vector<std::string> args = {});
  ~LiveService();
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& anon_key() const { return anon_key_; }
  const std::string& jwt_secret() const { return jwt_secret_; }
  // The --database address, or empty on SQLite.
  const std::string& database() const { return database_; }

  // Sends raw bytes on a fresh connection and reads one answer. half_close: end the sending side
  // first, as a client that has said all it will. head: the answer has no body.
  Answer exchange(const std::string& raw, bool half_close = true, bool head = false,
                  std::chrono::seconds timeout = std::chrono::seconds(20)) const;
  // A request with the public client key (and a bearer token when given).
  Answer call(const std::string& method, const std::string& target, const std::string& token = "",
              const std::string& body = "", Headers extra = {}) const;
  nlohmann::json hook(const std::string& name, const nlohmann::json& body = nlohmann::json::object()) const;

  Account sign_up() const;
  // An anonymous account with a fresh key linked (and a password account when password is given).
  Account linked_account(const std::string& password = "") const;

  // Lines of the service's log holding text.
  int log_count(const std::string& text) const;
  // Polls the log until it holds text `count` times; false after the timeout.
  bool wait_for_log(const std::string& text, int count, std::chrono::seconds timeout) const;

  void stop();  // SIGTERM and wait
  void kill();  // SIGKILL and wait
  void start();

 private:
  std::vector<std::string> args_;
  std::optional<unsigned> fd_limit_;
  std::string root_;  // holds data/ and service.log
  std::string database_;  // --database, or empty for SQLite
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::string anon_key_;
  std::string jwt_secret_;
};

}  // namespace mlsync::live
