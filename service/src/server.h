// HTTP(S) front of the service on Boost.Beast: one I/O thread that reads and writes, a few
// request threads that run the service, a small pool for password hashing, keep-alive, clean stop
// on SIGTERM.
#pragma once

#include "service.h"

#include <chrono>
#include <functional>
#include <string>

namespace mlsync {

struct ListenOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 54321;
  std::string tls_cert;  // PEM files; both empty: plain HTTP
  std::string tls_key;
  unsigned request_threads = 1;
  // Silence allowed on a connection with a request or answer under way (see --idle-timeout).
  std::chrono::seconds idle_timeout{120};
  // Runs first on each request thread (0 to request_threads - 1): it takes its own connection.
  std::function<void(unsigned)> on_request_thread;
};

// Serves until SIGTERM or SIGINT. on_ready gets the bound origin once the socket listens.
void serve(Service& service, const ListenOptions& options, const std::function<void(const std::string&)>& on_ready);

}  // namespace mlsync
