/*
 * Runs the built service as a child process and talks HTTP to it over loopback. A constructor
 * makes a temporary folder, opens the data folder in it for the keys, and calls start(), which
 * forks, execs and learns the port from the child's stdout. Requests are composed as text by
 * http_request() and sent by exchange(), on which call(), hook() and the account helpers build.
 * The folder, keys and database name outlive stop() and kill(), so start() can bring the service
 * up again on the same data, though the port may differ.
 */
#include "live_service.h"

#include "codec.h"
#include "data_dir.h"
#include "postgres_cluster.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mlsync::live {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

namespace {

// Reads the child's stdout until its "listening on" line; the port, or 0 when it never came.
unsigned short read_port(int fd, std::chrono::seconds timeout) {
  // The line may arrive split over several reads, so the chunks are joined before matching. The
  // newline in the pattern keeps a half-received port from matching: "…:43" waits until
  // "…:43127\n" is complete.
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  static const std::regex line(R"(listening on http://127\.0\.0\.1:(\d+)\n)");
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A 200 ms slice that ends with no data, or a poll cut short by a signal, goes back to the
    // deadline check.
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[256];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // End of file means the child has closed its stdout, for instance by exiting, so the caller
    // learns at once instead of after the whole timeout.
    if (n <= 0) return 0;
    seen.append(chunk, static_cast<size_t>(n));
    std::smatch m;
    if (std::regex_search(seen, m, line)) return static_cast<unsigned short>(std::stoi(m[1]));
  }
  return 0;
}

}  // namespace

// With exceptions turned off, a malformed body gives a discarded value, for which is_object() is
// false; callers test that rather than catch.
json Answer::json() const { return json::parse(body, nullptr, false); }

// The lookup is exact and exchange() stores names in lower case, so "location" finds the field and
// "Location" returns an empty string.
std::string Answer::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string http_request(const std::string& method, const std::string& target, const Headers& headers,
                         const std::string& body, std::optional<size_t> declared_length) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool framed = false;  // the headers say how the body ends
  for (const auto& [name, value] : headers) {
    out += name + ": " + value + "\r\n";
    framed = framed || name == "Content-Length" || name == "Transfer-Encoding";
  }
  // The declared length is sent as given, even when it disagrees with the body: 10 can be
  // announced with 3 bytes following. Otherwise an empty POST, PATCH or PUT still says 0, while an
  // empty GET carries no length.
  if (declared_length) out += "Content-Length: " + std::to_string(*declared_length) + "\r\n";
  else if (!framed && (!body.empty() || method == "POST" || method == "PATCH" || method == "PUT"))
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

namespace {

std::string new_root() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  // mkdtemp replaces the X's in place, so the pattern itself becomes the path that is returned.
  std::string pattern = (std::filesystem::temp_directory_path() / "ml-sync-live-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

}  // namespace

LiveService::LiveService(std::vector<std::string> args, std::optional<unsigned> fd_limit)
    : args_(std::move(args)), fd_limit_(fd_limit), root_(new_root()) {
  DataDir dir = open_data_dir(root_ + "/data");
  anon_key_ = dir.anon_key;
  jwt_secret_ = dir.jwt_secret;
  if (postgres_backend()) database_ = shared_postgres().create_database();
  start();
}

LiveService::LiveService(SameDatabaseAs same, std::vector<std::string> args)
    : args_(std::move(args)), root_(new_root()), database_(same.peer.database_) {
  if (database_.empty()) throw std::runtime_error("only a PostgreSQL service has a database to share");
  // The default copy takes the files directly in the folder and does not descend into subfolders.
  // It must precede open_data_dir, which then finds the peer's keys here.
  std::filesystem::copy(same.peer.root_ + "/data", root_ + "/data");
  DataDir dir = open_data_dir(root_ + "/data");
  anon_key_ = dir.anon_key;
  jwt_secret_ = dir.jwt_secret;
  start();
}

LiveService::~LiveService() {
  // Stopping first means the process has ended before its log is read and its folder removed.
  stop();
  // A failed test's service says why in its log (a storage error, a refused start): print its end
  // before the folder goes.
  if (::testing::Test::HasFailure()) {
    std::ifstream in(root_ + "/service.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kShown = 16 * 1024;
    // Only the tail is printed: of a 20000-byte log the first 3616 bytes are dropped and the last
    // 16384 shown.
    if (log.size() > kShown) log = "[...]" + log.substr(log.size() - kShown);
    std::fprintf(stderr, "--- the service's log (%s) ---\n%s--- end of the service's log ---\n", root_.c_str(), log.c_str());
  }
  // The error_code overload reports a failed removal here instead of throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void LiveService::start() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Appending keeps the log of earlier runs when the service is started again on the same folder.
  int log = ::open((root_ + "/service.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::vector<std::string> argv_text = {sync_binary(), "--listen", "127.0.0.1:0", "--data", root_ + "/data", "--test-hooks"};
  if (!database_.empty()) argv_text.insert(argv_text.end(), {"--database", database_});
  argv_text.insert(argv_text.end(), args_.begin(), args_.end());
  // The pointers refer into argv_text, so it must be complete by now: a later insert could move
  // the strings. Building this before the fork also spares the child any allocation, which is
  // risky after forking a threaded process.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test process that dies leaves no service behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (fd_limit_) {
      // Soft and hard limits are both set, in the child alone; they survive the exec and leave the
      // test process's own limit untouched.
      rlimit limit{*fd_limit_, *fd_limit_};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(log);
  // The parent's copy of the write end had to be closed before this, or a child that died early
  // would never show as end of file.
  port_ = read_port(out[0], std::chrono::seconds(30));
  // Kept open until the end: the service never writes again, and a closed pipe would kill it if it did.
  std::thread([fd = out[0]] {
    char sink[256];
    // The loop ends when the last write end closes. The thread holds only its own copy of the
    // descriptor, so it may outlive this object.
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    ::close(fd);
  }).detach();
  if (!port_) {
    stop();
    throw std::runtime_error("marrowleaf-sync did not start; its log: " + root_ + "/service.log");
  }
}

void LiveService::kill() {
  // The guard matters beyond repeated calls: signalling pid -1 would reach every process this user
  // may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void LiveService::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Clearing the pid makes a second stop() or kill() do nothing, as when the destructor runs after
  // a test's own kill().
  pid_ = -1;
}

// Asynchronous under one deadline: a blocking read would wait past any socket timeout.
Answer LiveService::exchange(const std::string& raw, bool half_close, bool head, std::chrono::seconds timeout) const {
  asio::io_context io;
  beast::tcp_stream stream(io);
  // Set once, this deadline spans connecting, writing and reading together. When it passes, the
  // pending operations fail, run() returns and the answer stays unanswered with status 0.
  stream.expires_after(timeout);
  Answer answer;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  std::function<void()> read_answer = [&] {
    // A parser handles a single message, so each read gets a new one; the buffer is kept because
    // it may already hold bytes of the next message.
    parser.emplace();
    parser->body_limit(boost::none);
    // A HEAD answer may announce a Content-Length with no body after it; without the skip the read
    // would wait for those bytes.
    parser->skip(head);
    http::async_read(stream, buffer, *parser, [&](beast::error_code ec, size_t) {
      if (ec) return;
      // An interim 100 Continue comes before the answer.
      if (parser->get().result_int() == 100) return read_answer();
      const auto& res = parser->get();
      answer.answered = true;
      answer.status = static_cast<int>(res.result_int());
      for (const auto& field : res) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // When a field is repeated, the last value replaces the earlier ones.
        answer.headers[name] = std::string(field.value());
      }
      answer.body = res.body();
    });
  };
  stream.async_connect({asio::ip::make_address("127.0.0.1"), port_}, [&](beast::error_code ec) {
    if (ec) return;
    // A refusal may come before everything is sent; the write stops there and the answer is read.
    asio::async_write(stream, asio::buffer(raw), [&](beast::error_code, size_t) {
      beast::error_code ignored;
      if (half_close) stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    });
    read_answer();
  });
  // Returns once no operation is pending, so the handlers' references to these locals stay valid
  // throughout.
  io.run();
  return answer;
}

Answer LiveService::call(const std::string& method, const std::string& target, const std::string& token,
                         const std::string& body, Headers extra) const {
  Headers headers = {{"apikey", anon_key_}, {"Connection", "close"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  headers.insert(headers.end(), extra.begin(), extra.end());
  return exchange(http_request(method, target, headers, body), true, method == "HEAD");
}

json LiveService::hook(const std::string& name, const json& body) const {
  // Goes through exchange() directly, so the request carries neither the client key nor a bearer
  // token.
  Answer a = exchange(http_request("POST", "/__test__/" + name, {{"Connection", "close"}}, body.dump()));
  if (!a.answered || a.status != 200) throw std::runtime_error("test hook " + name + " answered " + std::to_string(a.status));
  return a.json();
}

Account LiveService::sign_up() const {
  Answer a = call("POST", "/auth/v1/signup", "", "{}");
  json s = a.json();
  if (a.status != 200 || !s.is_object()) throw std::runtime_error("sign-up answered " + std::to_string(a.status) + " " + a.body);
  return Account{s["user"]["id"], s["access_token"], s["refresh_token"], "", ""};
}

std::string sign_hex(const Account& account, const std::string& message) {
  unsigned char sig[crypto_sign_BYTES];
  // Signing reads a fixed 64 bytes of secret key whatever the string's size, so the account must
  // already have its key.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(account.secret_key.data()));
  return hex_encode(std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
}

Account LiveService::linked_account(const std::string& password) const {
  Account account = sign_up();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  account.pubkey = hex_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
  account.secret_key.assign(reinterpret_cast<char*>(sk), sizeof sk);
  // The key must be in the account before this line, since sign_hex() reads it. The signed text
  // ties the key to this user id.
  json link = {{"pubkey", account.pubkey}, {"signature", sign_hex(account, "link:" + account.user_id)}};
  if (!password.empty()) link["authPassword"] = password;
  Answer linked = call("POST", "/functions/v1/link-pubkey", account.access_token, link.dump());
  if (linked.status != 200) throw std::runtime_error("link-pubkey answered " + std::to_string(linked.status) + " " + linked.body);
  // This spends one refresh, which a test with a low refresh allowance must count; the returned
  // account holds the new token pair.
  Answer refreshed = call("POST", "/auth/v1/token?grant_type=refresh_token", "",
                          json{{"refresh_token", account.refresh_token}}.dump());
  json s = refreshed.json();
  if (refreshed.status != 200 || !s.is_object()) throw std::runtime_error("refresh answered " + refreshed.body);
  account.access_token = s["access_token"];
  account.refresh_token = s["refresh_token"];
  return account;
}

int LiveService::log_count(const std::string& text) const {
  std::ifstream in(root_ + "/service.log");
  std::string line;
  int count = 0;
  // A line holding the text twice counts once, and a log that cannot be opened gives 0.
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

bool LiveService::wait_for_log(const std::string& text, int count, std::chrono::seconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count covers the whole log, earlier runs included, so waiting for a new line means asking
  // for the present count plus one.
  while (log_count(text) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace mlsync::live
