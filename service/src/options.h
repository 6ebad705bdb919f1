// Command line of marrowleaf-sync.
#pragma once

#include "config.h"
#include "rate_limit.h"

#include <optional>
#include <string>
#include <vector>

namespace mlsync {

constexpr long kMaxThreads = 64;
// Request threads unless --threads says otherwise.
constexpr long kMaxDefaultThreads = 8;
// The machine's cores, at most kMaxDefaultThreads: past that a process mostly waits on its
// database, and each thread holds a connection (PostgreSQL counts them against max_connections).
long default_threads();

struct Options {
  std::string listen = "127.0.0.1:54321";
  std::string data_dir;
  std::string database_url;  // empty: SQLite in the data folder
  std::string tls_cert;
  std::string tls_key;
  std::string published_keys_file;
  std::string auth_email_domain;
  std::string app_origin;                 // empty: the service's own origin
  std::vector<std::string> redirect_allow;  // further OAuth return addresses
  long token_ttl = 3600;
  long device_limit = 2;
  QuotaLimits quota_limits;
  RateLimits rate_limits;
  bool print_anon_key = false;
  bool help = false;
  bool test_hooks = false;
  bool full_cost_hashes = false;
  bool allow_remote = false;
  bool fake_oauth = false;
  bool no_account_setup = false;
  bool captcha = false;
  bool group_commit = true;
  // Threads that run requests, each with its own database connection (the I/O thread only reads
  // and writes the sockets).
  long threads = default_threads();
  // How long a connection may go without a byte moving while a request or its answer is under
  // way (and how long a request may take to arrive after the last answer).
  long idle_timeout = 120;
};

// Parses argv; on a usage error returns nullopt and sets error. With --help, nothing else is read.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);
std::string usage_text();
std::string help_text();  // the usage and what every option does

// "127.0.0.1:54321" -> address and port; nullopt when malformed.
std::optional<std::pair<std::string, unsigned short>> split_listen(const std::string& listen);
bool is_loopback_address(const std::string& address);

}  // namespace mlsync
