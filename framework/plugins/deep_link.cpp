/*
 * Keeps the application's current links in one process-wide state and tells the page when new ones
 * arrive. Setup reads the schemes from the configuration and picks the first links from the
 * process's own arguments. Later arguments come through handle_arguments, called directly or from
 * the Opened run event, and are refused until setup has run. One mutex guards the state.
 */
#include "framework/plugins/deep_link.hpp"

#include <fstream>
#include <iterator>
#include <mutex>

namespace fw::deep_link {
namespace {

struct State {
  std::mutex mu;
  std::vector<std::string> schemes;
  std::vector<std::string> current;
  bool set_up = false;
};

State& state() {
  static State s;
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_scheme(std::string_view arg, std::string_view scheme) {
  // The length test comes first, so that the character after the scheme exists when it is read.
  if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (lower(arg[i]) != lower(scheme[i])) return false;
  return true;
}

// This process's own arguments, program path first.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  // Each argument ends in a zero byte. The bytes "a\0\0b\0" give "a", an empty text and "b", so
  // empty arguments keep their place.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> links_among(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& a : args)
    for (const auto& s : schemes)
      if (has_scheme(a, s)) {
        out.push_back(a);
        // Without this, a scheme configured twice would add the same link twice.
        break;
      }
  return out;
}

bool handle_arguments(App& app, const std::vector<std::string>& args) {
  std::vector<std::string> links;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!s.set_up) return false;
    links = links_among(args, s.schemes);
    if (links.empty()) return false;
    s.current = links;
  }
  // Sent after the lock is released, so a listener that asks for the current links does not wait
  // for a mutex held here.
  app.emit(kNewUrlEvent, Json(links));
  return true;
}

Plugin plugin() {
  Plugin p;
  p.name = "deep-link";
  p.setup = [](App&, const Json& config) {
    std::vector<std::string> schemes;
    if (config.is_object() && config.contains("desktop") && config["desktop"].is_object()) {
      const Json& d = config["desktop"];
      if (d.contains("schemes") && d["schemes"].is_array())
        for (const auto& s : d["schemes"])
          if (s.is_string()) schemes.push_back(s.get<std::string>());
    }
    auto args = own_arguments();
    if (!args.empty()) args.erase(args.begin());
    auto& s = state();
    std::lock_guard lock(s.mu);
    s.schemes = std::move(schemes);
    s.current = links_among(args, s.schemes);
    s.set_up = true;
  };
  p.command = [](App&, Invoke& inv) {
    if (inv.plugin_command != "get_current") return false;
    auto& s = state();
    std::lock_guard lock(s.mu);
    // No links are answered as null, not as an empty list.
    inv.resolver.resolve(s.current.empty() ? Json(nullptr) : Json(s.current));
    return true;
  };
  // URLs the system hands over while we run (the files among them are the
  // application's business).
  p.on_run_event = [](App& app, const RunEvent& ev) {
    if (ev.kind == RunEvent::Kind::Opened) handle_arguments(app, ev.urls);
  };
  return p;
}

}  // namespace fw::deep_link
