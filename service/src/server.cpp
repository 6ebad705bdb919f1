#include "server.h"

#include "codec.h"
#include "server_session.h"

#include <sys/resource.h>

#include <algorithm>

namespace mlsync {
namespace serving {

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// What the server knows of a request it refuses before it is read whole.
Request refused_request(std::string_view method, std::string_view target, std::string_view origin,
                        const std::string& peer) {
  Request r;
  r.method = std::string(method);
  r.path = std::string(path_of(target));
  if (!origin.empty()) r.headers["origin"] = std::string(origin);
  r.peer = peer;
  return r;
}

// The request line and headers; nullopt when the address does not decode to UTF-8.
std::optional<Request> to_request(const http::request_header<>& in, const std::string& peer) {
  Request r;
  r.method = std::string(in.method_string());
  r.peer = peer;
  std::string_view target = in.target();
  size_t q = target.find('?');
  auto path = percent_decode(target.substr(0, q));
  if (!path) return std::nullopt;
  r.path = std::move(*path);
  if (q != std::string_view::npos) {
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
      size_t amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      if (!pair.empty()) {
        size_t eq = pair.find('=');
        auto key = url_decode(pair.substr(0, eq));
        auto value = eq == std::string_view::npos ? std::optional<std::string>("") : url_decode(pair.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        r.query.emplace_back(std::move(*key), std::move(*value));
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
  return r;
}

// A body is framed by its length or by chunks alone: a coding this server cannot undo (or
// "chunked" not alone) would leave where the body ends to guesswork.
bool plain_framing(const http::request_header<>& h) {
  auto codings = h.equal_range(http::field::transfer_encoding);
  if (codings.first == codings.second) return true;
  return std::next(codings.first) == codings.second && beast::iequals(codings.first->value(), "chunked");
}

http::response<http::string_body> to_beast(Response&& res, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> out{static_cast<http::status>(res.status), version};
  out.set(http::field::server, "marrowleaf-sync");
  for (const auto& [k, v] : res.headers) out.insert(k, v);
  out.keep_alive(keep_alive);
  if (head) {
    out.content_length(res.content_length.value_or(res.body.size()));
  } else {
    out.body() = std::move(res.body);
    out.prepare_payload();
  }
  return out;
}

namespace {

// Requests of one IPv6 host come from anywhere in its /64, so that is its address.
std::string peer_address(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (address.is_v4()) return address.to_string();
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

// Every connection is a descriptor: the soft limit is raised toward the hard one, as far as an
// honest load of this service could use.
std::optional<size_t> connection_ceiling() {
  constexpr rlim_t kWanted = 65536;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  if (limit.rlim_cur < kWanted && limit.rlim_max > limit.rlim_cur) {
    rlimit raised{std::min(kWanted, limit.rlim_max), limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // With a handful of descriptors there is none to keep back: running out pauses accepting instead.
  if (limit.rlim_cur <= 2 * kReservedDescriptors) return std::nullopt;
  return limit.rlim_cur - kReservedDescriptors;
}

}  // namespace

}  // namespace serving

using namespace serving;

void serve(Service& service, const ListenOptions& options, const std::function<void(const std::string&)>& on_ready) {
  Load load(connection_ceiling());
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
  Workers workers(std::max(1u, options.request_threads), options.on_request_thread);
  // A sync is announced from the syncer thread; the answers it frees are sent from this one.
  load.group = service.group_commit();
  if (load.group)
    load.group->set_listener([&](uint64_t durable) { asio::post(io, [&load, durable] { load.release(durable); }); });

  // A failed accept (out of descriptors, mostly) leaves the connection queued, so trying again at
  // once would spin: wait, longer each time, until one succeeds.
  asio::steady_timer accept_pause{io};
  auto pause = std::chrono::milliseconds(0);
  std::function<void()> accept = [&]() {
    acceptor.async_accept(asio::make_strand(io), [&](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        pause = std::clamp(pause * 2, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
        std::cerr << "[sync] accept failed (" << ec.message() << "); pausing accepts for " << pause.count() << " ms\n";
        accept_pause.expires_after(pause);
        accept_pause.async_wait([&](beast::error_code wait_ec) {
          if (!wait_ec) accept();
        });
        return;
      }
      pause = std::chrono::milliseconds(0);
      beast::error_code peer_ec;
      auto remote = socket.remote_endpoint(peer_ec);
      if (!peer_ec) {
        socket.set_option(tcp::no_delay(true), peer_ec);
        if (tls)
          start_tls_session(std::move(socket), *tls, service, workers, load, peer_address(remote));
        else
          start_plain_session(std::move(socket), service, workers, load, peer_address(remote));
      }
      accept();
    });
  };
  accept();

  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](beast::error_code, int) {
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    io.stop();
  });

  auto bound = acceptor.local_endpoint();
  std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  on_ready(std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(bound.port()));
  // A handler that throws ends its own connection, not the service: run() goes on where it stopped.
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::exception& e) {
      std::cerr << "[sync] a connection failed: " << printable(e.what()) << "\n";
    }
  }
  // Queued requests and hashing are dropped; what runs now ends without an answer to post.
  workers.stop();
  // Answers still waiting for a sync are never sent: their writes were never acknowledged.
  if (load.group) load.group->set_listener(nullptr);
  load.held.clear();
}

}  // namespace mlsync
