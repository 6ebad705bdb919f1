#include "server_session.h"

namespace mlsync::serving {
namespace {

class PlainSession : public SessionBase<PlainSession>, public std::enable_shared_from_this<PlainSession> {
 public:
  PlainSession(tcp::socket&& socket, Service& service, Workers& workers, Load& load, std::string peer)
      : SessionBase(service, workers, load, std::move(peer)), stream_(std::move(socket)) {}
  void run() { do_read(); }
  beast::tcp_stream& stream() { return stream_; }
  void do_close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
  // Closing with unread input would reset the connection and could discard the answer before the
  // client reads it; so the input is read and dropped until the client closes, for a while.
  void linger() {
    do_close();
    start_waiting();
    drain_ = std::make_unique<std::array<char, 16384>>();
    stream_.expires_after(kLingerTime);
    drain();
  }

 private:
  void drain() {
    stream_.async_read_some(asio::buffer(*drain_), [s = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) s->drain();
    });
  }

  beast::tcp_stream stream_;
  std::unique_ptr<std::array<char, 16384>> drain_;
};

}  // namespace

void start_plain_session(tcp::socket&& socket, Service& service, Workers& workers, Load& load, std::string peer) {
  std::make_shared<PlainSession>(std::move(socket), service, workers, load, std::move(peer))->run();
}

}  // namespace mlsync::serving
