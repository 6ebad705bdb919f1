/*
 * Serves one connection over TLS: start_tls_session makes a shared session, run() does the server
 * handshake, and do_read() takes over once it succeeds.
 */
#include "server_session.h"

namespace mlsync::serving {
namespace {

class TlsSession : public SessionBase<TlsSession>, public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(tcp::socket&& socket, asio::ssl::context& ctx, Service& service, Workers& workers, Load& load,
             std::string peer)
      : SessionBase(service, workers, load, std::move(peer)), stream_(std::move(socket), ctx) {}
  void run() {
    start_waiting();
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    // The handler's shared pointer keeps the session alive while the handshake runs. On failure no
    // read is started and that reference is released.
    stream_.async_handshake(asio::ssl::stream_base::server, [s = shared_from_this()](beast::error_code ec) {
      if (!ec) s->do_read();
    });
  }
  beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
  void do_close() {
    // Sets a new limit, so a peer that never answers the shutdown cannot hold the session much
    // beyond five seconds.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([s = shared_from_this()](beast::error_code) {});
  }
  void linger() { do_close(); }

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

void start_tls_session(tcp::socket&& socket, asio::ssl::context& ctx, Service& service, Workers& workers, Load& load,
                       std::string peer) {
  std::make_shared<TlsSession>(std::move(socket), ctx, service, workers, load, std::move(peer))->run();
}

}  // namespace mlsync::serving
