#include "server.h"

#include "codec.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <iostream>
#include <limits>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace mlsync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The client's existence probe of 200 ids is an address of about 8 KB; headers get four times that.
constexpr size_t kHeaderLimit = 32 * 1024;
// Argon2id takes 64 MiB a hash: a few at a time, and a bounded queue behind them.
constexpr int kWorkers = 2;
constexpr int kMaxQueuedJobs = 64;
// How long a refused connection's unread input is drained, so closing does not reset the answer away.
constexpr auto kLingerTime = std::chrono::seconds(10);
// Input read ahead of the parser: the headers and some room. It also bounds what the parser needs
// whole that no limit of its own covers (a chunk's extensions, the trailer fields).
constexpr size_t kReadBufferMax = kHeaderLimit + 16 * 1024;
// Bodies up to this size are read for anyone; larger ones only once the route has taken the
// request line and headers.
constexpr size_t kUncheckedBodyMax = 64 * 1024;
// Request and answer bodies held at once. Past this a large body is refused (and a large answer
// replaced by a refusal) instead of the process growing with every caller's upload.
constexpr size_t kBodyBudget = 256 * 1024 * 1024;
// Descriptors kept for the database, its journals and the process itself, below the connection ceiling.
constexpr size_t kReservedDescriptors = 64;

// Open connections against a ceiling below the descriptor limit. Those waiting for a request's
// bytes (idle between requests, slow headers or body, a refusal's drain) queue in the order they
// began to wait; at the ceiling the longest waiter is closed, so a flood of connections that say
// nothing cannot lock out a caller that speaks.
class Connections {
 public:
  using Waiter = std::list<std::function<void()>>::iterator;

  explicit Connections(std::optional<size_t> ceiling) : ceiling_(ceiling) {}

  void opened() {
    ++open_;
    if (ceiling_ && open_ > *ceiling_ && !waiting_.empty()) {
      auto cut = std::move(waiting_.front());
      waiting_.pop_front();
      cut();
    }
  }
  void closed() { --open_; }
  // `cut` closes the connection (and calls closed()); it is called at most once, after which the
  // waiter is gone.
  Waiter wait(std::function<void()> cut) { return waiting_.insert(waiting_.end(), std::move(cut)); }
  void done_waiting(Waiter waiter) { waiting_.erase(waiter); }

 private:
  std::optional<size_t> ceiling_;
  size_t open_ = 0;
  std::list<std::function<void()>> waiting_;
};

// Requests run on the request threads, each with its own database connection; the I/O thread
// only reads, parses and writes. Hashing has a pool of its own, so a storm of sign-ins never
// holds up the other requests.
struct Workers {
  Workers(unsigned threads, const std::function<void(unsigned)>& on_start) {
    for (unsigned i = 0; i < threads; ++i)
      request_threads.emplace_back([this, i, on_start] {
        if (on_start) on_start(i);
        // As on the I/O thread: a handler that throws ends its own request, not the thread.
        for (;;) {
          try {
            requests.run();
            return;
          } catch (const std::exception& e) {
            std::cerr << ("[sync] a request failed: " + printable(e.what()) + "\n");
          }
        }
      });
  }
  // What runs ends; what is queued is dropped.
  void stop() {
    if (request_threads.empty()) return;
    keep.reset();
    requests.stop();
    for (auto& t : request_threads) t.join();
    request_threads.clear();
    hashing.stop();
    hashing.join();
  }
  ~Workers() { stop(); }

  asio::io_context requests;
  asio::executor_work_guard<asio::io_context::executor_type> keep = asio::make_work_guard(requests);
  std::vector<std::thread> request_threads;
  asio::thread_pool hashing{kWorkers};
  std::atomic<int> queued{0};  // hashing jobs
};

// An answer that waits until the commits its request could have seen are durable.
struct HeldAnswer {
  uint64_t commits;  // the commit count when the answer was made
  std::function<void()> send;
};

// What the sessions hold together; touched on the I/O thread only. It outlives the I/O context,
// whose destruction ends the sessions still open.
struct Load {
  Load(std::optional<size_t> ceiling, std::chrono::seconds idle) : connections(ceiling), idle(idle) {}
  Connections connections;
  std::chrono::seconds idle;  // silence allowed while a request or its answer is under way
  size_t body_bytes = 0;  // request and answer bodies held by all sessions
  GroupCommit* group = nullptr;  // set when commits are made durable together
  std::deque<HeldAnswer> held;   // commit counts never decrease along it

  // Answers come back from several request threads, not quite in the order of their counts.
  void hold(HeldAnswer answer) {
    auto at = held.end();
    while (at != held.begin() && std::prev(at)->commits > answer.commits) --at;
    held.insert(at, std::move(answer));
  }
  void release(uint64_t durable) {
    while (!held.empty() && held.front().commits <= durable) {
      auto send = std::move(held.front().send);
      held.pop_front();
      send();
    }
  }
};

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

template <class Derived>
class SessionBase {
 public:
  SessionBase(Service& service, Workers& workers, Load& load, std::string peer)
      : service_(service), workers_(workers), load_(load), peer_(std::move(peer)) {
    load_.connections.opened();
  }
  ~SessionBase() {
    stop_waiting();
    release_bodies();
    if (open_) load_.connections.closed();
  }

 protected:
  Derived& self() { return static_cast<Derived&>(*this); }
  auto& transport() { return beast::get_lowest_layer(self().stream()); }

  void start_waiting() {
    if (waiter_) return;
    waiter_ = load_.connections.wait([w = self().weak_from_this()] {
      if (auto s = w.lock()) s->cut();
    });
  }
  void stop_waiting() {
    if (waiter_) load_.connections.done_waiting(*waiter_);
    waiter_.reset();
  }
  // Closed to make room for a newer connection.
  void cut() {
    waiter_.reset();
    if (open_) load_.connections.closed();
    open_ = false;
    transport().close();
  }

  void hold(size_t bytes) {
    held_ += bytes;
    load_.body_bytes += bytes;
  }
  void release_bodies() {
    load_.body_bytes -= held_;
    held_ = 0;
  }

  void do_read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // Unbounded until the route is known (the parser would hold a declared length to its default).
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    start_waiting();
    // The headers are small: they come whole within the limit, or the connection goes.
    transport().expires_after(load_.idle);
    http::async_read_header(self().stream(), buffer_, *parser_,
                            [s = self().shared_from_this()](beast::error_code ec, size_t) { s->on_header(ec); });
  }

  // The body limit is the route's, and a declared length above it is refused before any of it is
  // read; so is a large body the route would refuse from the headers alone.
  void on_header(beast::error_code ec) {
    if (ec) return on_error(ec);
    const auto& h = parser_->get();
    if (!plain_framing(h))
      return refuse(service_.refuse(refused_request(h.method_string(), h.target(), h[http::field::origin], peer_), 400,
                                    "bad_request", "A body is framed by its length or by chunks alone"));
    size_t limit = service_.body_limit(h.method_string(), h.target());
    auto length = parser_->content_length();
    if (length && *length > limit) return refuse_too_large();
    auto head = to_request(h, peer_);
    if (!head)
      return refuse(service_.refuse(refused_request(h.method_string(), h.target(), h[http::field::origin], peer_), 400,
                                    "invalid_encoding", "The request address is not percent-encoded UTF-8"));
    // Shared from the start: offloaded work reads the request it was given.
    req_ = std::make_shared<Request>(std::move(*head));
    parser_->body_limit(limit);
    if (parser_->is_done()) return on_read();
    if (!length || *length > kUncheckedBodyMax)
      if (auto refusal = service_.admit(*req_)) return refuse(std::move(*refusal));
    // A declared body takes its room in the budget now: once admitted, a transfer that goes on
    // arriving is never refused for what later callers hold.
    if (length && *length > kUncheckedBodyMax) {
      if (load_.body_bytes + *length > kBodyBudget) return refuse(busy(*req_));
      hold(*length);
    }
    if (h.version() >= 11 && beast::iequals(h[http::field::expect], "100-continue")) {
      auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, h.version());
      http::async_write(self().stream(), *go_on, [s = self().shared_from_this(), go_on](beast::error_code ec, size_t) {
        if (!ec) s->read_body();
      });
      return;
    }
    read_body();
  }

  // In pieces, so the bytes held are counted as they come. The limit is on silence, not on the
  // whole body: a slow link or a busy machine may take long over it as long as bytes come.
  void read_body() {
    transport().expires_after(load_.idle);
    http::async_read_some(self().stream(), buffer_, *parser_,
                          [s = self().shared_from_this()](beast::error_code ec, size_t) { s->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec) return on_error(ec);
    size_t have = parser_->get().body().size();
    // Bytes came: among the connections waiting for input, this one is now the freshest, so a
    // flood of silent ones is cut before a body that keeps arriving.
    stop_waiting();
    start_waiting();
    if (have > held_) {
      hold(have - held_);
      if (have > kUncheckedBodyMax && load_.body_bytes > kBodyBudget) return refuse(busy(*req_));
    }
    if (!parser_->is_done()) return read_body();
    on_read();
  }

  void on_error(beast::error_code ec) {
    stop_waiting();
    // A closed or silent connection gets no answer; a broken request gets one in its route's form.
    if (ec == http::error::end_of_stream || ec.category() != beast::http::make_error_code(http::error::end_of_stream).category())
      return;
    if (ec == http::error::body_limit) return refuse_too_large();
    if (ec == http::error::header_limit) return refuse_long_header();
    const auto& h = parser_->get();
    refuse(service_.refuse(refused_request(h.method_string(), h.target(), h[http::field::origin], peer_), 400,
                           "bad_request", "The request is not well-formed HTTP"));
  }

  void refuse_too_large() {
    const auto& h = parser_->get();
    refuse(service_.refuse(refused_request(h.method_string(), h.target(), h[http::field::origin], peer_), 413,
                           "payload_too_large", "The request body exceeds the limit of this route"));
  }

  // A parsed request line means the fields were too long; otherwise the line itself was, and its
  // start, still in the buffer, tells the route.
  void refuse_long_header() {
    const auto& h = parser_->get();
    if (!h.target().empty())
      return refuse(service_.refuse(refused_request(h.method_string(), h.target(), h[http::field::origin], peer_), 431,
                                    "headers_too_large", "The request headers exceed 32 KiB"));
    std::string_view raw(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    size_t space = raw.find(' ');
    std::string_view method = raw.substr(0, std::min(space, raw.size()));
    std::string_view target = space == std::string_view::npos ? std::string_view() : raw.substr(space + 1);
    target = target.substr(0, target.find(' '));
    refuse(service_.refuse(refused_request(method, target, {}, peer_), 414, "uri_too_long",
                           "The request line exceeds 32 KiB"));
  }

  Response busy(const Request& req) {
    Response res = service_.refuse(req, 503, "server_busy", "Too many large bodies are in transit; try again shortly");
    res.set_header("Retry-After", "1");
    return res;
  }

  void on_read() {
    stop_waiting();
    // The request's own work takes what it takes; the client is not waiting on the wire then.
    transport().expires_never();
    const auto& in = parser_->get();
    Reply reply{in.version(), in.keep_alive(), in.method() == http::verb::head};
    const bool preflight = in.method() == http::verb::options;
    req_->body = std::move(parser_->get().body());
    parser_.reset();
    // A preflight touches no stored state: answered here at once, not behind the request threads
    // nor held for a sync of other requests' commits (each edit a browser pushes has its own).
    if (preflight) return send_reply(service_.handle(*req_), reply);
    asio::post(workers_.requests, [s = self().shared_from_this(), home = transport().get_executor(), req = req_, reply]() mutable {
      Response res = s->service_.handle(*req);
      if (res.offload) return run_offloaded(std::move(s), std::move(home), std::move(req), reply, std::move(res.offload));
      answered(std::move(s), home, std::move(res), reply);
    });
  }

  struct Reply {
    unsigned version;
    bool keep_alive;
    bool head;
  };

  // On a request thread: hashing runs on its own pool, then the answer is made on a request
  // thread again.
  static void run_offloaded(std::shared_ptr<Derived> s, asio::any_io_executor home, std::shared_ptr<Request> req,
                            Reply reply, std::shared_ptr<Offload> job) {
    Workers& workers = s->workers_;
    if (workers.queued.fetch_add(1) >= kMaxQueuedJobs) {
      --workers.queued;
      Response busy = s->service_.refuse(*req, 429, "over_request_rate_limit", "Too many requests are waiting; try again shortly");
      busy.set_header("Retry-After", "1");
      busy.delay_ms = job->delay_ms;
      return answered(std::move(s), home, std::move(busy), reply);
    }
    asio::post(workers.hashing, [s = std::move(s), home = std::move(home), req = std::move(req), job = std::move(job), reply]() mutable {
      std::exception_ptr failure;
      try {
        job->work();
      } catch (...) {
        failure = std::current_exception();
      }
      --s->workers_.queued;
      Workers& workers = s->workers_;
      asio::post(workers.requests, [s = std::move(s), home = std::move(home), req = std::move(req), job = std::move(job), reply, failure]() mutable {
        Response res = s->service_.finish(*req, [&] {
          if (failure) std::rethrow_exception(failure);
          return job->finish();
        });
        res.delay_ms = std::max(res.delay_ms, job->delay_ms);
        answered(std::move(s), home, std::move(res), reply);
      });
    });
  }

  // On a request thread, once the service has answered: the commit count is taken here, where
  // the request has ended, and the answer goes back to the I/O thread. The session moves along
  // with it, so its last owner is never a request thread.
  static void answered(std::shared_ptr<Derived> s, const asio::any_io_executor& home, Response res, Reply reply) {
    GroupCommit* group = s->load_.group;
    const uint64_t seen = group ? group->committed() : 0;
    asio::post(home, [s = std::move(s), res = std::move(res), reply, seen]() mutable {
      s->send_when_durable(std::move(res), reply, seen);
    });
  }

  // With group commit an answer may tell of a commit not yet durable: its own write, or another
  // request's that it read (shown and then lost to a power cut, it could have been built upon).
  // Such an answer waits for the sync that covers every commit counted when its request ended
  // (`seen`), which bounds what the request could have seen.
  void send_when_durable(Response res, Reply reply, uint64_t seen) {
    if (GroupCommit* group = load_.group; group && group->durable() < seen) {
      load_.hold({seen, [s = self().shared_from_this(), res = std::move(res), reply]() mutable {
                    s->send_reply(std::move(res), reply);
                  }});
      return;
    }
    send_reply(std::move(res), reply);
  }

  // The request's body is let go; a large answer is held until written, if it fits.
  void send_reply(Response res, Reply reply) {
    release_bodies();
    if (res.drop_connection) {
      beast::error_code ignored;
      transport().socket().shutdown(tcp::socket::shutdown_both, ignored);
      transport().socket().close(ignored);
      return;
    }
    if (!reply.head && res.body.size() > kUncheckedBodyMax && load_.body_bytes + res.body.size() > kBodyBudget)
      res = busy(*req_);
    req_.reset();
    if (!reply.head) hold(res.body.size());
    int delay_ms = res.delay_ms;
    auto out = to_beast(std::move(res), reply.version, reply.keep_alive, reply.head);
    if (delay_ms > 0) {
      timer_ = std::make_unique<asio::steady_timer>(transport().get_executor());
      timer_->expires_after(std::chrono::milliseconds(delay_ms));
      auto held = std::make_shared<http::response<http::string_body>>(std::move(out));
      timer_->async_wait([s = self().shared_from_this(), held, keep = reply.keep_alive](beast::error_code) {
        s->send(std::move(*held), keep);
      });
      return;
    }
    send(std::move(out), reply.keep_alive);
  }

  // An answer with its serializer, written in pieces.
  struct Outgoing {
    explicit Outgoing(http::response<http::string_body>&& m) : msg(std::move(m)), serializer(msg) {}
    http::response<http::string_body> msg;
    http::response_serializer<http::string_body> serializer;
  };

  void send(http::response<http::string_body>&& msg, bool keep_alive) {
    write_some(std::make_shared<Outgoing>(std::move(msg)), keep_alive);
  }

  // Each piece gets the idle limit afresh: a reader that keeps taking bytes is never cut off,
  // one that stops is.
  void write_some(std::shared_ptr<Outgoing> out, bool keep_alive) {
    transport().expires_after(load_.idle);
    http::async_write_some(self().stream(), out->serializer,
                           [s = self().shared_from_this(), out, keep_alive](beast::error_code ec, size_t) {
                             if (!ec && !out->serializer.is_done()) return s->write_some(std::move(out), keep_alive);
                             s->release_bodies();
                             if (ec) return;
                             if (!keep_alive) return s->do_close();
                             s->do_read();
                           });
  }

  // The rest of a refused request is never read as a request: answer, then close.
  void refuse(Response res) {
    stop_waiting();
    release_bodies();
    parser_.reset();
    req_.reset();
    auto sp = std::make_shared<http::response<http::string_body>>(to_beast(std::move(res), 11, false, false));
    http::async_write(self().stream(), *sp, [s = self().shared_from_this(), sp](beast::error_code ec, size_t) {
      if (!ec) s->linger();
    });
  }

  Service& service_;
  Workers& workers_;
  Load& load_;
  std::string peer_;
  bool open_ = true;  // counted among the open connections
  std::optional<Connections::Waiter> waiter_;
  size_t held_ = 0;  // body bytes of this session counted in load_
  beast::flat_buffer buffer_{kReadBufferMax};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Request> req_;  // the request being read or answered
  std::unique_ptr<asio::steady_timer> timer_;
};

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

class TlsSession : public SessionBase<TlsSession>, public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(tcp::socket&& socket, asio::ssl::context& ctx, Service& service, Workers& workers, Load& load,
             std::string peer)
      : SessionBase(service, workers, load, std::move(peer)), stream_(std::move(socket), ctx) {}
  void run() {
    start_waiting();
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
  void linger() { do_close(); }

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
};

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

void serve(Service& service, const ListenOptions& options, const std::function<void(const std::string&)>& on_ready) {
  Load load(connection_ceiling(), options.idle_timeout);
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
          std::make_shared<TlsSession>(std::move(socket), *tls, service, workers, load, peer_address(remote))->run();
        else
          std::make_shared<PlainSession>(std::move(socket), service, workers, load, peer_address(remote))->run();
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
