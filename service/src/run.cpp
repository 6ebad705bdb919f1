/*
 * Turns the command line into a running service: options are checked, the data folder opened, a
 * ServiceConfig filled, database connections made, and serve() entered until a signal stops it.
 * Exit code 2 means an option was refused here, 1 a failure while starting or running, 0 a normal
 * end. Connections are laid out by index, and each request thread binds to its own before it takes
 * work.
 */
#include "run.h"

#include "codec.h"
#include "data_dir.h"
#include "oauth.h"
#include "options.h"
#include "postgres_database.h"
#include "server.h"
#include "service.h"
#include "thread_connections.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>

namespace mlsync {

namespace {

// Reads one account key per line into a set, so repeated keys merge. Whitespace is removed and
// letters lowered first, so keys differing only in case are one key.
std::set<std::string> read_published_keys(const std::string& path) {
  std::set<std::string> keys;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }), line.end());
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    // Tested after whitespace is gone, so blank lines and indented # lines are skipped too.
    if (line.empty() || line[0] == '#') continue;
    // One bad line stops start-up instead of being passed over; run() reports the exception and
    // returns 1.
    if (!is_hex(line, 64)) throw std::runtime_error(path + " holds a line that is not a 64-hex account key");
    keys.insert(line);
  }
  return keys;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = parse_options(args, error);
  if (!options) {
    std::cerr << "marrowleaf-sync: " << error << "\n" << usage_text();
    return 2;
  }
  if (options->help) {
    std::cout << help_text();
    return 0;
  }
  ::umask(077);  // the database and its journals hold every account's rows
  // libsodium must be initialised before its other functions are used; it returns 1 when that was
  // already done, so only a negative result is a failure.
  if (sodium_init() < 0) {
    std::cerr << "marrowleaf-sync: libsodium failed to start\n";
    return 1;
  }
  try {
    DataDir dir = open_data_dir(options->data_dir);
    // The key comes from the data folder, so this waits until the folder is open, but it needs no
    // valid listen address.
    if (options->print_anon_key) {
      std::cout << dir.anon_key << std::endl;
      return 0;
    }
    auto listen = split_listen(options->listen);
    if (!listen) {
      std::cerr << "marrowleaf-sync: --listen wants ADDRESS:PORT, e.g. 127.0.0.1:54321\n";
      return 2;
    }
    bool loopback = is_loopback_address(listen->first);
    if (!loopback && !options->allow_remote) {
      std::cerr << "marrowleaf-sync: " << listen->first << " is not a loopback address; pass --allow-remote to serve it\n";
      return 2;
    }
    // --allow-remote does not lift this: test hooks on a remote address are refused either way.
    if (options->test_hooks && !loopback) {
      std::cerr << "marrowleaf-sync: --test-hooks is only available on a loopback address\n";
      return 2;
    }

    ServiceConfig config;
    config.jwt_secret = dir.jwt_secret;
    config.anon_key = dir.anon_key;
    config.access_token_ttl = options->token_ttl;
    config.test_hooks = options->test_hooks;
    // Cheap hashes need test hooks, and those need a loopback address, so a service on a remote
    // address always hashes at full cost.
    config.cheap_password_hashes = options->test_hooks && !options->full_cost_hashes;
    config.custody_key = dir.custody_key;
    config.fake_oauth = options->fake_oauth;
    config.account_setup_enabled = !options->no_account_setup;
    config.device_limit = options->device_limit;
    config.quota_limits = options->quota_limits;
    config.captcha = options->captcha;
    config.redirect_allow = options->redirect_allow;
    // The list is already in the config as typed; parsing here only rejects a bad entry at
    // start-up, and its result is dropped.
    for (const auto& address : options->redirect_allow) {
      if (!parse_return_address(address)) {
        std::cerr << "marrowleaf-sync: --redirect-allow wants an http(s) address without user or fragment\n";
        return 2;
      }
    }
    if (!options->app_origin.empty()) {
      auto app = parse_return_address(options->app_origin);
      if (!app || app->path != "/") {
        std::cerr << "marrowleaf-sync: --app-origin wants an origin such as https://app.example.org\n";
        return 2;
      }
      config.app_origin = app->origin;
    }
    config.rate_limits = options->rate_limits;
    // Left out, the option keeps the default that ServiceConfig carries.
    if (!options->auth_email_domain.empty()) config.auth_email_domain = options->auth_email_domain;
    if (!options->published_keys_file.empty()) config.published_keys = read_published_keys(options->published_keys_file);

    // Connection 0 serves start-up and the I/O thread; each request thread has one of its own.
    const auto threads = static_cast<unsigned>(options->threads);
    std::vector<std::unique_ptr<Database>> connections;
    if (options->database_url.empty()) {
      auto primary = std::make_unique<SqliteDatabase>(dir.database_path);
      if (options->group_commit) primary->share_commits();
      // Moving the pointer into the vector does not move the object, so this reference stays valid
      // while the other connections are made from it.
      SqliteDatabase& first = *primary;
      connections.push_back(std::move(primary));
      for (unsigned i = 0; i < threads; ++i) connections.push_back(std::make_unique<SqliteDatabase>(first));
    } else {
      // The bound is inclusive: 4 threads make 5 connections, indices 0 to 4, as in the SQLite
      // branch.
      for (unsigned i = 0; i <= threads; ++i) connections.push_back(std::make_unique<PostgresDatabase>(options->database_url));
    }
    auto shared = std::make_unique<ThreadConnections>(std::move(connections));
    // Taken before ownership passes to the service, because the thread callback below still needs
    // the object.
    ThreadConnections& per_thread = *shared;
    Service service(config, std::move(shared));
    ListenOptions lo;
    lo.address = listen->first;
    lo.port = listen->second;
    lo.tls_cert = options->tls_cert;
    lo.tls_key = options->tls_key;
    lo.request_threads = threads;
    lo.idle_timeout = std::chrono::seconds(options->idle_timeout);
    // Runs on the request thread itself before its first request; thread 0 gets connection 1,
    // which leaves connection 0 to start-up and the I/O thread.
    lo.on_request_thread = [&per_thread](unsigned i) { per_thread.bind(i + 1); };
    serve(service, lo, [&](const std::string& origin) {
      service.config().issuer = origin + "/auth/v1";
      // Without an application origin of its own, the service's pages are the application's.
      if (service.config().app_origin.empty()) service.config().app_origin = origin;
      std::cout << "listening on " << origin << std::endl;
    });
    // serve() has joined the request threads by now, so no request is still using the service.
    service.close();
    std::cerr << "[sync] stopped\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "marrowleaf-sync: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace mlsync
