#include "server.h"

#include "codec.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <iostream>
#include <memory>
#include <optional>

namespace mlsync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

Request to_request(const http::request<http::string_body>& in) {
  Request r;
  r.method = std::string(in.method_string());
  std::string_view target = in.target();
  size_t q = target.find('?');
  r.path = percent_decode(target.substr(0, q));
  if (q != std::string_view::npos) {
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
      size_t amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      if (!pair.empty()) {
        size_t eq = pair.find('=');
        r.query.emplace_back(url_decode(pair.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1)));
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  for (const auto& field : in) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto [it, inserted] = r.headers.emplace(name, std::string(field.value()));
    if (!inserted) it->second += ", " + std::string(field.value());
  }
  r.body = in.body();
  return r;
}

http::response<http::string_body> to_beast(const Response& res, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> out{static_cast<http::status>(res.status), version};
  out.set(http::field::server, "marrowleaf-sync");
  for (const auto& [k, v] : res.headers) out.insert(k, v);
  out.keep_alive(keep_alive);
  if (head) {
    out.content_length(res.body.size());
  } else {
    out.body() = res.body;
    out.prepare_payload();
  }
  return out;
}

template <class Derived>
class SessionBase {
 public:
  SessionBase(Service& service, size_t body_limit) : service_(service), body_limit_(body_limit) {}

 protected:
  Derived& self() { return static_cast<Derived&>(*this); }

  void do_read() {
    parser_.emplace();
    parser_->body_limit(body_limit_);
    beast::get_lowest_layer(self().stream()).expires_after(std::chrono::seconds(120));
    http::async_read(self().stream(), buffer_, *parser_,
                     [s = self().shared_from_this()](beast::error_code ec, size_t) { s->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return self().do_close();
    if (ec == http::error::body_limit) {
      Response tooBig = json_response(413, {{"statusCode", "413"}, {"error", "Payload too large"},
                                            {"message", "The object exceeded the maximum allowed size"}});
      Request empty;
      add_cors_headers(empty, tooBig);
      return send(to_beast(tooBig, 11, false, false), false);
    }
    if (ec) return;
    auto req = parser_->release();
    Response res = service_.handle(to_request(req));
    if (res.drop_connection) {
      beast::error_code ignored;
      beast::get_lowest_layer(self().stream()).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self().stream()).socket().close(ignored);
      return;
    }
    auto out = to_beast(res, req.version(), req.keep_alive(), req.method() == http::verb::head);
    bool keep = req.keep_alive();
    if (res.delay_ms > 0) {
      timer_ = std::make_unique<asio::steady_timer>(beast::get_lowest_layer(self().stream()).get_executor());
      timer_->expires_after(std::chrono::milliseconds(res.delay_ms));
      auto held = std::make_shared<http::response<http::string_body>>(std::move(out));
      timer_->async_wait([s = self().shared_from_this(), held, keep](beast::error_code) {
        s->send(std::move(*held), keep);
      });
      return;
    }
    send(std::move(out), keep);
  }

  void send(http::response<http::string_body>&& msg, bool keep_alive) {
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(msg));
    http::async_write(self().stream(), *sp,
                      [s = self().shared_from_this(), sp, keep_alive](beast::error_code ec, size_t) {
                        if (ec) return;
                        if (!keep_alive) return s->do_close();
                        s->do_read();
                      });
  }

  Service& service_;
  size_t body_limit_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<asio::steady_timer> timer_;
};

class PlainSession : public SessionBase<PlainSession>, public std::enable_shared_from_this<PlainSession> {
 public:
  PlainSession(tcp::socket&& socket, Service& service, size_t limit)
      : SessionBase(service, limit), stream_(std::move(socket)) {}
  void run() { do_read(); }
  beast::tcp_stream& stream() { return stream_; }
  void do_close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

 private:
  beast::tcp_stream stream_;
};

class TlsSession : public SessionBase<TlsSession>, public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(tcp::socket&& socket, asio::ssl::context& ctx, Service& service, size_t limit)
      : SessionBase(service, limit), stream_(std::move(socket), ctx) {}
  void run() {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    stream_.async_handshake(asio::ssl::stream_base::server, [s = shared_from_this()](beast::error_code ec) {
      if (!ec) s->do_read();
    });
  }
  beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
  void do_close() {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([s = shared_from_this()](beast::error_code) {});
  }

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

void serve(Service& service, const ListenOptions& options, const std::function<void(const std::string&)>& on_ready) {
  asio::io_context io{1};
  std::optional<asio::ssl::context> tls;
  if (!options.tls_cert.empty()) {
    tls.emplace(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    tls->use_certificate_chain_file(options.tls_cert);
    tls->use_private_key_file(options.tls_key, asio::ssl::context::pem);
  }
  tcp::endpoint endpoint{asio::ip::make_address(options.address), options.port};
  tcp::acceptor acceptor{io};
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);

  std::function<void()> accept = [&]() {
    acceptor.async_accept(asio::make_strand(io), [&](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted) return;
      } else {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls)
          std::make_shared<TlsSession>(std::move(socket), *tls, service, options.body_limit)->run();
        else
          std::make_shared<PlainSession>(std::move(socket), service, options.body_limit)->run();
      }
      accept();
    });
  };
  accept();

  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](beast::error_code, int) {
    beast::error_code ignored;
    acceptor.close(ignored);
    io.stop();
  });

  auto bound = acceptor.local_endpoint();
  std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  on_ready(std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(bound.port()));
  io.run();
}

}  // namespace mlsync
