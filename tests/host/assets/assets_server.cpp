// marrowleaf-assets-server: serves the embedded front end over plain HTTP on the loopback
// interface, with exactly the headers and the app page of the page scheme (the build's sync
// key in it), so browser tests load the very files and policy that ship.
//
//   marrowleaf-assets-server [--listen 127.0.0.1:PORT]   (PORT 0: any free port)
//
// Prints "listening on http://127.0.0.1:<port>" once ready; exits on SIGTERM, SIGINT or
// when its standard input closes.

#include <signal.h>
#include <unistd.h>

#include <utility>  // before asio: Boost 1.74 needs std::exchange declared
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "asset_serving.hpp"
#include "configured_policy.hpp"
#include "embedded_assets.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

void serve_connection(tcp::socket socket, const marrowleaf::EmbeddedAssets& assets, const std::string& policy,
                      const std::string& sync_key) {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) return;

    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      res.result(http::status::method_not_allowed);
      res.set(http::field::allow, "GET, HEAD");
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "method not allowed";
    } else {
      auto answer = marrowleaf::serve_asset(assets, std::string(req.target()), policy, sync_key);
      res.result(static_cast<unsigned>(answer.status));
      for (const auto& [name, value] : answer.headers) res.set(name, value);
      res.body() = std::move(answer.body);
    }
    res.prepare_payload();
    if (req.method() == http::verb::head) {
      http::response_serializer<http::string_body> sr(res);
      sr.split(true);
      http::write_header(socket, sr, ec);
    } else {
      http::write(socket, res, ec);
    }
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

int usage(const std::string& message) {
  std::cerr << "marrowleaf-assets-server: " << message << "\n"
            << "usage: marrowleaf-assets-server [--listen 127.0.0.1:PORT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else {
      return usage("unknown argument " + arg);
    }
  }
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) return usage("--listen wants 127.0.0.1:PORT");
  const std::string host = listen.substr(0, colon);
  const std::string port_text = listen.substr(colon + 1);
  // A test server: never reachable from another machine.
  if (host != "127.0.0.1") return usage("refusing to listen on " + host + ": only 127.0.0.1 is allowed");
  unsigned port = 0;
  const auto [end, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (err != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return usage("bad port " + port_text);
  }

  // Signals are taken by one thread; writes to a closed connection must not kill us.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  static const marrowleaf::EmbeddedAssets assets(marrowleaf::embedded_asset_table());
  static const std::string policy = marrowleaf::configured_page_policy();
  static const std::string sync_key = marrowleaf::configured_sync_key();

  asio::io_context io;
  tcp::acceptor acceptor(io);
  try {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  } catch (const std::exception& e) {
    std::cerr << "marrowleaf-assets-server: cannot listen on " << listen << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;

  std::thread([stop] {
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    _exit(0);
  }).detach();
  std::thread([] {
    char buffer[512];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    _exit(0);
  }).detach();

  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread(serve_connection, std::move(socket), std::cref(assets), std::cref(policy), std::cref(sync_key)).detach();
  }
}
