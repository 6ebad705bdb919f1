// The loopback test server as the browser tests start it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>  // before asio: Boost 1.74 needs std::exchange declared
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <string>

#include "asset_serving.hpp"
#include "configured_policy.hpp"
#include "embedded_assets.hpp"

namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Runs the server as a child process with a pipe on its stdin and one on its stdout. The parent's
// write end of stdin keeps the child alive, since the server exits when its input closes.
struct Server {
  pid_t pid = -1;
  int in = -1;   // the server's stdin
  int out = -1;  // the server's stdout

  explicit Server(std::vector<std::string> args) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      // The child must drop its own copy of the write end: while it held one, its stdin could
      // never reach end of file and closing the parent's end would not stop it.
      close(to_child[1]);
      close(from_child[0]);
      std::vector<char*> argv{const_cast<char*>(ML_ASSETS_SERVER)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ML_ASSETS_SERVER, argv.data());
      // Reached only when execv fails. Status 127 differs from the 0 and 2 the tests expect, and
      // _exit skips the exit handlers copied from the test process.
      _exit(127);
    }
    close(to_child[0]);
    // With this copy left open, first_line would wait for ever on a server that exits without
    // printing.
    close(from_child[1]);
    in = to_child[1];
    out = from_child[0];
  }
  ~Server() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    // With WNOHANG a result of 0 means the child still runs, so it is killed and then reaped; a
    // child that has already ended is reaped by this very call.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Reads byte by byte up to the newline. End of file ends the line too, so a server that refuses
  // its arguments, writing to stderr only, gives "".
  std::string first_line() const {
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid, &status, 0);
    // Tells the destructor that the child is already reaped.
    pid = -1;
    // Death by a signal stays distinct from a normal exit: an unhandled SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

unsigned short port_of(const std::string& line) {
  const std::string prefix = "listening on http://127.0.0.1:";
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  // The check above does not stop the function, so on a line shorter than the prefix substr throws
  // and the test fails there.
  return static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
}

http::response<http::string_body> get(unsigned short port, const std::string& target) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(1 << 20);  // the page policy lists every script hash
  parser.body_limit(64 << 20);
  http::read(socket, buffer, parser);
  return parser.release();
}

TEST(AssetsServer, ServesTheTableWithThePageSchemeHeadersAndStopsWhenStdinCloses) {
  Server server({"--listen", "127.0.0.1:0"});
  const auto port = port_of(server.first_line());
  const marrowleaf::EmbeddedAssets assets(marrowleaf::embedded_asset_table());
  const std::string key = marrowleaf::configured_sync_key();
  for (const char* path : {"/", "/some/route", "/assets/missing.js"}) {
    const auto res = get(port, path);
    EXPECT_EQ(res.result_int(), 200u) << path;
    // The same page and policy as the page scheme (the build's key in the page), nonce aside.
    auto expected = marrowleaf::serve_asset(assets, path, marrowleaf::configured_page_policy(), key, [] { return "N"; });
    // None of the three paths names a file, so all of them fall back to the app page.
    EXPECT_EQ(expected.key, "/index.html");
    EXPECT_EQ(res.body(), expected.body) << path;
    if (!key.empty()) {
      EXPECT_NE(res.body().find("<meta name=\"marrowleaf-sync-key\" content=\"" + marrowleaf::html_attribute_escape(key) + "\">"),
                std::string::npos);
    }
    std::string csp(res["Content-Security-Policy"]);
    const auto nonce = csp.find("'nonce-");
    ASSERT_NE(nonce, std::string::npos);
    // The nonce differs per answer, so it is replaced by the fixed one, both quotes included:
    // 'nonce-ab12' found at 10 closes at 21, giving a length of 21 + 1 - 10 = 12.
    csp.replace(nonce, csp.find('\'', nonce + 1) + 1 - nonce, "'nonce-N'");
    // The policy is taken by position, so a change in the order of serve_asset's headers breaks
    // this line.
    EXPECT_EQ(csp, expected.headers.at(1).second) << path;
    EXPECT_EQ(std::string(res[http::field::content_type]), expected.content_type);
  }
  for (const auto key : assets.keys()) {
    if (!key.ends_with(".js")) continue;
    const auto res = get(port, std::string(key));
    EXPECT_EQ(std::string(res[http::field::content_type]), "text/javascript; charset=utf-8") << key;
    EXPECT_EQ(res.count("Content-Security-Policy"), 0u) << key;
    break;
  }
  close(server.in);
  // Keeps the destructor from closing the same descriptor number a second time.
  server.in = -1;
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(AssetsServer, StopsOnSigterm) {
  Server server({"--listen", "127.0.0.1:0"});
  // Waiting for the line matters: the server blocks SIGTERM before printing it, so a signal sent
  // now stays pending until its waiting thread takes it and exits with 0. An earlier one could
  // kill the process instead.
  port_of(server.first_line());
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(AssetsServer, RefusesEveryAddressButLoopback) {
  // The host is compared as text, so even localhost is refused. "::1:0" splits at its last colon
  // into "::1" and "0"; the last case has no port at all.
  for (const char* listen : {"0.0.0.0:0", "localhost:0", "::1:0", "127.0.0.2:0", "192.168.1.1:0", "127.0.0.1"}) {
    Server server({"--listen", listen});
    EXPECT_EQ(server.first_line(), "") << listen;
    EXPECT_EQ(server.wait_exit(), 2) << listen;
  }
}

}  // namespace
