/*
 * Turns the command line into an Options value and holds the usage and help texts. parse_options
 * reads the arguments from left to right, checks each value as it comes, and leaves rules that
 * span several options until the loop is done; on failure it returns nullopt with the reason in
 * error. split_listen and is_loopback_address examine a listen address separately, and
 * parse_options does not call them, so a bad --listen value gets through it.
 */
#include "options.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <thread>

namespace mlsync {

// Nothing ties this text to parse_options: an option added or renamed there must be changed here
// and in help_text by hand.
std::string usage_text() {
  return "usage: marrowleaf-sync --data DIR [--database postgres://...] [--listen ADDR:PORT]\n"
         "                       [--tls-cert PEM --tls-key PEM]\n"
         "                       [--published-keys FILE] [--auth-email-domain DOMAIN] [--token-ttl SECONDS]\n"
         "                       [--app-origin URL] [--redirect-allow URL]... [--fake-oauth]\n"
         "                       [--no-account-setup]\n"
         "                       [--device-limit N] [--max-notes N] [--max-total-bytes N] [--max-image-bytes N]\n"
         "                       [--captcha] [--no-group-commit] [--threads N] [--idle-timeout SECONDS]\n"
         "                       [--rate-limit KIND=COUNT/SECONDS]... [--allow-remote] [--test-hooks]\n"
         "                       [--full-cost-hashes]\n"
         "       marrowleaf-sync --data DIR --print-anon-key\n"
         "       marrowleaf-sync --help\n";
}

// Begins with the usage text, so the synopsis is kept in one place. The defaults quoted here are
// plain text and must be kept in step with the values they describe.
std::string help_text() {
  return usage_text() +
         "\n"
         "  --data DIR                 data folder (secret, public client key, database); made on first start\n"
         "  --database postgres://USER@HOST:PORT/DB\n"
         "                             keep the data in this PostgreSQL database instead of DIR/sync.db;\n"
         "                             any number of processes may serve one database (give each the same\n"
         "                             DIR key files)\n"
         "  --listen ADDR:PORT         address to serve (default 127.0.0.1:54321; port 0 picks a free one)\n"
         "  --tls-cert PEM --tls-key PEM  serve HTTPS with this certificate chain and key\n"
         "  --published-keys FILE      account keys (64 hex a line) whose phrases are public; never linked\n"
         "  --auth-email-domain DOMAIN domain of the phrase accounts' sign-in addresses\n"
         "  --token-ttl SECONDS        lifetime of access tokens (default 3600)\n"
         "  --app-origin URL           the application's web origin for OAuth returns (default: this service)\n"
         "  --redirect-allow URL       a further OAuth return address (origin and path; repeatable)\n"
         "  --fake-oauth               stand-in OAuth provider for Google, GitHub and Apple (loopback only)\n"
         "  --no-account-setup         no new second factors (two-factor setup is off)\n"
         "  --device-limit N           active device slots per account (default 2)\n"
         "  --max-notes N              notes an account may keep (default 10000)\n"
         "  --max-total-bytes N        bytes of note ciphertext an account may keep (default 500000000)\n"
         "  --max-image-bytes N        bytes of stored pictures and files an account may keep (default 500000000)\n"
         "  --captcha                  ask for a bot-challenge token (the stand-in widget) at sign-up,\n"
         "                             password sign-in and link-pubkey\n"
         "  --rate-limit KIND=COUNT/SECONDS\n"
         "                             allow COUNT requests per SECONDS (a bucket refilling evenly); KIND:\n"
         "                               sign-up   anonymous sign-ups per address (default 30/3600)\n"
         "                               password  password sign-ins and links with a password, per address\n"
         "                                         (default 30/300)\n"
         "                               account   password sign-ins per account (default 10/300)\n"
         "                               refresh   token refreshes per address (default 150/300)\n"
         "  --no-group-commit          SQLite: make each commit durable on its own (one fsync per write)\n"
         "                             instead of sharing fsyncs among concurrent writes; for comparison\n"
         "  --threads N                threads that run requests, each with its own database connection\n"
         "                             (default: the core count, at most 8; at most 64; PostgreSQL: N + 1\n"
         "                             connections a process)\n"
         "  --idle-timeout SECONDS     how long a connection may stay silent: a request's headers must come\n"
         "                             within it of the last answer, and no more than it may pass between\n"
         "                             the bytes of a body or of an answer (default 120)\n"
         "  --allow-remote             serve an address other than loopback\n"
         "  --test-hooks               enable POST /__test__/... (loopback only; never in a deployment);\n"
         "                             passwords are then hashed at the least cost, to keep tests quick\n"
         "  --full-cost-hashes         with --test-hooks: hash passwords at their deployment cost\n"
         "  --print-anon-key           print the public client key and exit\n";
}

// hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into one
// thread.
long default_threads() {
  return std::clamp(static_cast<long>(std::thread::hardware_concurrency()), 1L, kMaxDefaultThreads);
}

// Parses args, which must not include the program name, since any word that is not an option is an
// error. A single-valued option given twice keeps its last value, while --redirect-allow collects
// them all. error is written only on failure, so it means something only when the result is
// nullopt.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Returns at once, so help works without --data, and whatever follows is not looked at.
      // Errors in earlier arguments have already been reported by then.
      o.help = true;
      return o;
    }
    // Takes the argument after the option and moves i onto it, so the loop does not read the value
    // as an option of its own. As the last argument, "--data" has nothing after it and gives
    // "--data needs a value".
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    if (a == "--listen") {
      if (!value(o.listen)) return std::nullopt;
    } else if (a == "--data") {
      if (!value(o.data_dir)) return std::nullopt;
    } else if (a == "--database") {
      if (!value(o.database_url)) return std::nullopt;
      // Only the scheme is checked here; the rest of the address is kept as it is.
      if (!o.database_url.starts_with("postgres://") && !o.database_url.starts_with("postgresql://")) {
        error = "--database wants a postgres:// address";
        return std::nullopt;
      }
    } else if (a == "--tls-cert") {
      if (!value(o.tls_cert)) return std::nullopt;
    } else if (a == "--tls-key") {
      if (!value(o.tls_key)) return std::nullopt;
    } else if (a == "--published-keys") {
      if (!value(o.published_keys_file)) return std::nullopt;
    } else if (a == "--auth-email-domain") {
      if (!value(o.auth_email_domain)) return std::nullopt;
    } else if (a == "--app-origin") {
      if (!value(o.app_origin)) return std::nullopt;
    } else if (a == "--redirect-allow") {
      std::string v;
      if (!value(v)) return std::nullopt;
      o.redirect_allow.push_back(v);
    } else if (a == "--token-ttl") {
      std::string v;
      if (!value(v)) return std::nullopt;
      // std::stol throws on text without a number and on overflow. Both become 0, which the range
      // check below refuses along with zero and negative input, so one message serves them all.
      try {
        o.token_ttl = std::stol(v);
      } catch (...) {
        o.token_ttl = 0;
      }
      if (o.token_ttl <= 0) {
        error = "--token-ttl needs a positive number of seconds";
        return std::nullopt;
      }
    } else if (a == "--device-limit") {
      std::string v;
      if (!value(v)) return std::nullopt;
      try {
        o.device_limit = std::stol(v);
      } catch (...) {
        o.device_limit = 0;
      }
      if (o.device_limit <= 0) {
        error = "--device-limit needs a positive number";
        return std::nullopt;
      }
    } else if (a == "--threads") {
      std::string v;
      if (!value(v)) return std::nullopt;
      // Receives how many characters std::stol read. "8x" gives the number 8 but used 1 against a
      // size of 2, and is refused.
      size_t used = 0;
      try {
        o.threads = std::stol(v, &used);
      } catch (...) {
        o.threads = 0;
      }
      // After an exception threads is 0, so the range check refuses the value whatever used holds.
      if (used != v.size() || o.threads <= 0 || o.threads > kMaxThreads) {
        error = "--threads needs a number from 1 to " + std::to_string(kMaxThreads);
        return std::nullopt;
      }
    } else if (a == "--idle-timeout") {
      std::string v;
      if (!value(v)) return std::nullopt;
      size_t used = 0;
      try {
        o.idle_timeout = std::stol(v, &used);
      } catch (...) {
        o.idle_timeout = 0;
      }
      // Unlike the other plain numbers this one has a fixed ceiling of an hour: 3600 passes, 3601
      // does not.
      if (used != v.size() || o.idle_timeout <= 0 || o.idle_timeout > 3600) {
        error = "--idle-timeout needs a number of seconds from 1 to 3600";
        return std::nullopt;
      }
    } else if (a == "--max-notes" || a == "--max-total-bytes" || a == "--max-image-bytes") {
      // The three quotas share one parser, and the nested conditional further down picks the field
      // to set. A fourth name added to the condition alone would fall through to max_image_bytes.
      std::string v;
      if (!value(v)) return std::nullopt;
      int64_t n = 0;
      try {
        size_t used = 0;
        n = std::stoll(v, &used);
        // Trailing text is folded into the error value 0: "10k" reads as 10 with used 2 of 3, and
        // becomes 0.
        if (used != v.size()) n = 0;
      } catch (...) {
        n = 0;
      }
      if (n <= 0) {
        error = a + " needs a positive number";
        return std::nullopt;
      }
      (a == "--max-notes" ? o.quota_limits.max_notes
                          : a == "--max-total-bytes" ? o.quota_limits.max_total_bytes : o.quota_limits.max_image_bytes) = n;
    } else if (a == "--no-group-commit") {
      o.group_commit = false;
    } else if (a == "--captcha") {
      o.captcha = true;
    } else if (a == "--rate-limit") {
      std::string v;
      // set_rate_limit receives error too, so it can give the reason itself; a missing value is
      // reported by the lambda before it is called.
      if (!value(v) || !set_rate_limit(o.rate_limits, v, error)) return std::nullopt;
    } else if (a == "--print-anon-key") {
      // Parsing goes on after this flag, unlike with --help, so --data is still required.
      o.print_anon_key = true;
    } else if (a == "--test-hooks") {
      o.test_hooks = true;
    } else if (a == "--full-cost-hashes") {
      o.full_cost_hashes = true;
    } else if (a == "--allow-remote") {
      o.allow_remote = true;
    } else if (a == "--fake-oauth") {
      o.fake_oauth = true;
    } else if (a == "--no-account-setup") {
      o.no_account_setup = true;
    } else {
      error = "unknown argument " + a;
      return std::nullopt;
    }
  }
  // The checks from here on wait for the end of the loop because options may come in any order;
  // inside it, a --data given last would seem to be missing.
  if (o.data_dir.empty()) {
    error = "--data DIR is required";
    return std::nullopt;
  }
  if (o.fake_oauth && o.allow_remote) {
    // The fake provider signs anyone in as whoever they type.
    error = "--fake-oauth cannot be combined with --allow-remote: anyone could claim any identity";
    return std::nullopt;
  }
  // The two sides differ when exactly one of the paths is set. Both empty means that no
  // certificate was given, and is accepted.
  if (o.tls_cert.empty() != o.tls_key.empty()) {
    error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  return o;
}

// Splits at the last colon, so the colons of an IPv6 address stay in the host: "[::1]:54321" gives
// "::1" and 54321. Returns nullopt for a missing host or port, and accepts port 0.
std::optional<std::pair<std::string, unsigned short>> split_listen(const std::string& listen) {
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = listen.substr(0, colon);
  // The brackets only mark where the address ends, and make_address would not parse them.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port = listen.substr(colon + 1);
  // At most five digits reach std::stoul, so it cannot throw; values such as 99999 are left to the
  // range check below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  unsigned long p = std::stoul(port);
  if (p > 65535) return std::nullopt;
  boost::system::error_code ec;
  // Accepts only numeric addresses and looks up no names, so "localhost:54321" is refused. The
  // parsed address is dropped, and the caller gets the host as text.
  boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return std::make_pair(host, static_cast<unsigned short>(p));
}

bool is_loopback_address(const std::string& address) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(address, ec);
  return !ec && a.is_loopback();
}

}  // namespace mlsync
