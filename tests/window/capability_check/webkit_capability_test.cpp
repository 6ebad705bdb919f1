// The webview's capabilities on our page scheme, in a real window (needs $DISPLAY):
// storage, WebCrypto, locks, channels, workers and a CORS fetch to a loopback origin,
// with IndexedDB and localStorage surviving a restart on the application's data folder,
// and the async clipboard reaching the desktop clipboard from a click.

#include <gtest/gtest.h>

#include <atomic>
#include <utility>  // before asio: Boost 1.74 needs std::exchange declared
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "fw/json.hpp"
#include "tests/window/test_folder.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// A loopback origin that answers CORS for the page's origin, as the sync service does.
class CorsServer {
 public:
  CorsServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        std::thread([this, s = std::move(socket)]() mutable { serve(std::move(s)); }).detach();
      }
    });
  }
  ~CorsServer() {
    // Closing alone does not wake a blocking accept on Linux; shutting the socket down does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<std::string> origins_seen() {
    std::lock_guard lock(mutex_);
    return origins_;
  }

 private:
  void serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) return;
      const std::string origin(req[http::field::origin]);
      {
        std::lock_guard lock(mutex_);
        origins_.push_back(origin);
      }
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::access_control_allow_origin, origin);
      res.set(http::field::access_control_allow_methods, "GET, POST");
      res.set(http::field::access_control_allow_headers, "Content-Type");
      res.set(http::field::vary, "Origin");
      if (req.method() != http::verb::options) res.body() = "pong";
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> origins_;
};

fw::Json run_probe(const fs::path& root, const std::string& phase, const std::string& cors_origin,
                   const std::string& clipboard_text) {
  const fs::path report = root / (phase + ".json");
  const std::string command = std::string(ML_PROBE_EXE) + " --phase " + phase + " --cors-origin " + cors_origin +
                              " --clipboard-text " + clipboard_text + " --report " + report.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << phase;
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  return fw::Json::parse(text.str(), nullptr, false);
}

// Unique per run, so nothing an earlier run left on the clipboard can pass for it.
std::string unique_clipboard_text(const std::string& phase) {
  std::random_device random;
  return "marrowleaf-clipboard-" + phase + "-" + std::to_string(getpid()) + "-" + std::to_string(random());
}

// The copy buttons' path: writeText from a click handler lands on the desktop clipboard.
// Text another program put there stays unreadable to the page (the request for it is
// refused by default), with or without a click.
void expect_clipboard(const fw::Json& clipboard, const std::string& written, const std::string& phase) {
  const std::string seen = phase + ": " + clipboard.dump();
  EXPECT_EQ(clipboard["clickTrusted"], true) << seen;
  EXPECT_EQ(clipboard["withGesture"]["resolved"], true) << seen;
  EXPECT_EQ(clipboard["desktopAfterGesture"], written) << seen;
  // Outside a gesture WebKit refuses; whatever it answers, the answer must be the truth.
  const bool claimed = clipboard["withoutGesture"]["resolved"] == true;
  EXPECT_EQ(clipboard["desktopAfterWithoutGesture"] == written + "-without-gesture", claimed) << seen;
  for (const char* read : {"readForeignWithGesture", "readForeignWithoutGesture"}) {
    EXPECT_EQ(clipboard[read]["resolved"], false) << read << " " << seen;
    EXPECT_TRUE(clipboard[read].value("error", "").starts_with("NotAllowedError")) << read << " " << seen;
  }
  EXPECT_EQ(clipboard["permissionRequests"], fw::Json::array({"WebKitClipboardPermissionRequest"})) << seen;
}

void expect_all_ok(const fw::Json& report, const std::string& phase, const std::string& clipboard_text) {
  ASSERT_TRUE(report.is_object() && report.contains("results")) << phase << ": no report";
  const auto& results = report["results"];
  for (const char* name : {"secureContext", "localStorage", "sessionStorage", "getRandomValues", "sha256", "pbkdf2",
                           "hkdf", "aesGcm", "indexedDbKey", "indexedDb", "webLocks", "broadcastChannel",
                           "corsFetch", "worker", "assetProtocol", "appCommands", "clipboard"}) {
    ASSERT_TRUE(results.contains(name)) << phase << ": " << name << " not checked";
    EXPECT_TRUE(results[name].value("ok", false)) << phase << ": " << name << ": " << results[name].dump();
  }
  EXPECT_EQ(results["secureContext"]["value"], "app://localhost");
  EXPECT_EQ(results["corsFetch"]["value"], "pong");
  EXPECT_EQ(results["broadcastChannel"]["value"], "hello");
  EXPECT_EQ(results["worker"]["value"], 42);
  EXPECT_EQ(results["assetProtocol"]["value"],
            (fw::Json{{"picture", 1}, {"sshKey", "refused"}, {"throughDots", "refused"}, {"throughLink", "refused"}}));
  const auto& commands = results["appCommands"]["value"];
  EXPECT_EQ(commands["canSelfUpdate"], true);
  EXPECT_EQ(commands["isScoopInstall"], false);
  EXPECT_EQ(commands["missingKey"], "command set_capture_block missing required key enabled");
  EXPECT_EQ(commands["unknown"], "Command Can_self_update not found");
  EXPECT_EQ(commands["asyncUnavailable"], "command print_html is not available in this build");
  expect_clipboard(results["clipboard"]["value"], clipboard_text, phase);
}

TEST(WebKitCapabilities, PageSchemeOffersWhatTheFrontEndNeedsAndKeepsItAcrossARestart) {
  const fs::path root = fs::temp_directory_path() / ("ml-capability-" + std::to_string(getpid()));
  fs::remove_all(root);
  // A picture in the home folder, a key file beside it and a link to the key.
  fs::create_directories(root / "home/Pictures");
  fs::create_directories(root / "home/.ssh");
  fs::copy_file(ML_PICTURE, root / "home/Pictures/cat.png");
  fs::copy_file(ML_PICTURE, root / "home/.ssh/id.png");
  fs::create_symlink("../.ssh/id.png", root / "home/Pictures/link.png");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  // No session bus of our own: GTK would otherwise start one (and an accessibility bus
  // registered on the shared display) that outlive the probe.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-session-bus").string()).c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);

  CorsServer cors;
  const std::string write_text = unique_clipboard_text("write");
  expect_all_ok(run_probe(root, "write", cors.origin(), write_text), "write", write_text);
  const fs::path webkit_data = root / "data" / ML_APP_IDENTIFIER / "webkit";
  EXPECT_TRUE(fs::is_directory(webkit_data)) << webkit_data;
  // The second process finds what the first one stored.
  const std::string verify_text = unique_clipboard_text("verify");
  expect_all_ok(run_probe(root, "verify", cors.origin(), verify_text), "verify", verify_text);
  for (const auto& origin : cors.origins_seen()) EXPECT_EQ(origin, "app://localhost");
  EXPECT_FALSE(cors.origins_seen().empty());
  EXPECT_TRUE(marrowleaf::testing_support::remove_test_folder(root)) << root;
}

}  // namespace
