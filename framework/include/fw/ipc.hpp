#pragma once
// Commands from a page: one request, exactly one answer.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fw/json.hpp"

namespace fw {

using Bytes = std::vector<std::uint8_t>;

// A rejection: the page's promise rejects with `message` (a string).
struct Rejection {
  std::string message;
};

// One answer: a JSON value, raw bytes (the page receives an ArrayBuffer), or a rejection.
using Answer = std::variant<Json, Bytes, Rejection>;

// The one-shot channel back to the page. Copies share one answer slot: the first
// resolve/resolve_bytes/reject wins and later ones are ignored. Callable from any thread
// (the answer is finished on the main thread). When the last copy is dropped without an
// answer the page gets the rejection "command <name> was dropped without an answer".
class Resolver {
 public:
  Resolver() = default;
  void resolve(Json value) const;
  void resolve_bytes(Bytes bytes) const;
  void reject(std::string message) const;
  void answer(Answer a) const;
  bool answered() const;

  struct State;
  explicit Resolver(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// Thrown by the argument readers; its what() is the text to reject with.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "command <name> missing required key <key>"
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `<key>` for command `<command>`: <description>"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view description);
// The JSON reader's description of a mismatch, e.g. `invalid type: string "x", expected a boolean`.
std::string invalid_type_text(const Json& got, std::string_view expected);

// One command call as a handler sees it.
struct Invoke {
  std::string command;       // full name, e.g. "take_pending_opens" or "plugin:fs|read_file"
  std::string plugin;        // for plugin commands: the plugin name ("fs"); empty otherwise
  std::string plugin_command;  // for plugin commands: the part after "|" ("read_file")
  Json args = Json::object();  // the JSON arguments (an object); null for a raw body
  std::optional<Bytes> body;   // the raw request body, when the page sent bytes
  std::string window;        // label of the calling window
  std::string webview;       // label of the calling webview (same as the window's)
  std::string origin;        // origin of the calling page, e.g. "app://localhost"
  Json scope = Json::object();  // plugin commands: the scope granted by the permission check
                                // ({"allow": [...], "deny": [...]}); empty object otherwise
  Resolver resolver;

  // Argument readers (camelCase keys). A missing key throws ArgError(missing_key_text);
  // a value of the wrong type throws ArgError(invalid_args_text(...)).
  // T: bool, std::string, std::int64_t, std::uint64_t, double, Json, std::vector<std::string>.
  template <class T>
  T arg(std::string_view key) const;
  // Absent or null: nothing.
  template <class T>
  std::optional<T> opt_arg(std::string_view key) const;
};

extern template bool Invoke::arg<bool>(std::string_view) const;
extern template std::string Invoke::arg<std::string>(std::string_view) const;
extern template std::int64_t Invoke::arg<std::int64_t>(std::string_view) const;
extern template std::uint64_t Invoke::arg<std::uint64_t>(std::string_view) const;
extern template double Invoke::arg<double>(std::string_view) const;
extern template Json Invoke::arg<Json>(std::string_view) const;
extern template std::vector<std::string> Invoke::arg<std::vector<std::string>>(std::string_view) const;
extern template std::optional<bool> Invoke::opt_arg<bool>(std::string_view) const;
extern template std::optional<std::string> Invoke::opt_arg<std::string>(std::string_view) const;
extern template std::optional<std::int64_t> Invoke::opt_arg<std::int64_t>(std::string_view) const;
extern template std::optional<std::uint64_t> Invoke::opt_arg<std::uint64_t>(std::string_view) const;
extern template std::optional<double> Invoke::opt_arg<double>(std::string_view) const;
extern template std::optional<Json> Invoke::opt_arg<Json>(std::string_view) const;
extern template std::optional<std::vector<std::string>> Invoke::opt_arg<std::vector<std::string>>(std::string_view) const;

// What the permission check sees of a plugin command.
struct CommandCheck {
  std::string key;      // "plugin:<name>|<command>"
  std::string plugin;   // "<name>"
  std::string window;   // calling window's label
  std::string webview;  // calling webview's label
  std::string origin;   // calling page's origin
  bool local = false;   // the page is served from the framework's own page scheme
};

// Accept (with the resolved scope, {"allow": [...], "deny": [...]}) or refuse with a text.
struct CheckResult {
  bool allowed = false;
  std::string refusal;  // e.g. "Command plugin:window|maximize not allowed by ACL"
  Json scope = Json::object();
  static CheckResult allow(Json scope = Json::object()) { return {true, {}, std::move(scope)}; }
  static CheckResult refuse(std::string text) { return {false, std::move(text), Json::object()}; }
};

}  // namespace fw
