/*
 * Takes a command's request in and lets its one answer out. read_channel_body sorts a body into
 * JSON arguments, raw bytes or a refusal; Invoke::arg and opt_arg then look up a key and pass its
 * value to the Reader for the wanted type, whose error text comes back as an ArgError naming
 * command and key. On the way out, copies of a Resolver share one State, and its done flag decides
 * which answer is delivered.
 */
#include "fw/ipc.hpp"

#include "internal.hpp"

namespace fw {

// Runs once the last holder of the state is gone, so a handler that loses its resolver still gives
// the caller a rejection instead of endless waiting. Setting done here keeps to the same rule as
// answer: whoever flips it delivers.
Resolver::State::~State() {
  if (!done.exchange(true) && finish) {
    finish(Rejection{"command " + command + " was dropped without an answer"});
  }
}

void Resolver::answer(Answer a) const {
  // exchange returns the old value, so of several racing threads exactly one sees false and goes
  // on. A separate load and store would let two through.
  if (!state_ || state_->done.exchange(true)) return;
  state_->finish(std::move(a));
}
void Resolver::resolve(Json value) const { answer(Answer{std::move(value)}); }
void Resolver::resolve_bytes(Bytes bytes) const { answer(Answer{std::move(bytes)}); }
void Resolver::reject(std::string message) const { answer(Answer{Rejection{std::move(message)}}); }
// Turns true when an answer is claimed, which can be shortly before finish has delivered it.
bool Resolver::answered() const { return state_ && state_->done.load(); }

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(description);
}

// Words the mismatch by the JSON type found: 1 where a boolean is wanted gives "invalid type:
// integer `1`, expected a boolean". Strings go through dump, which adds the quotes and escapes.
std::string invalid_type_text(const Json& got, std::string_view expected) {
  std::string what;
  switch (got.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = std::string("boolean `") + (got.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::string: what = "string " + got.dump(); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: what = "integer `" + got.dump() + "`"; break;
    case Json::value_t::number_float: what = "floating point `" + got.dump() + "`"; break;
    case Json::value_t::array: what = "sequence"; break;
    case Json::value_t::object: what = "map"; break;
    default: what = "value"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

namespace {

// The media type of a Content-Type value, lower-cased, without its parameters.
std::string media_type(const std::string& content_type) {
  // Without a ';' find gives npos and substr takes the whole value. " Application/JSON ;
  // charset=UTF-8" becomes "application/json".
  std::string t = content_type.substr(0, content_type.find(';'));
  size_t start = t.find_first_not_of(" \t");
  size_t end = t.find_last_not_of(" \t");
  t = start == std::string::npos ? "" : t.substr(start, end - start + 1);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return t;
}

}  // namespace

ChannelBody read_channel_body(const std::string& command, const std::string& content_type, Bytes bytes) {
  ChannelBody out;
  std::string type = media_type(content_type);
  if (type == "application/octet-stream") {
    // Null is no object, so find_key finds nothing in it: a handler that asks for a named argument
    // gets the missing-key error.
    out.args = nullptr;
    out.body = std::move(bytes);
  } else if (type != "application/json") {
    out.refusal = "command " + command + " sent a body of type \"" + type +
                  "\"; the channel takes application/json or application/octet-stream";
  } else if (!bytes.empty()) {
    // The final false turns parse exceptions off; bad input yields a discarded value instead. That
    // value stays in args, so callers have to look at refusal first.
    out.args = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (out.args.is_discarded()) out.refusal = "invalid JSON arguments for command " + command;
  }
  return out;
}

namespace {

// Declared without a body, so an unsupported type fails to compile. Each read returns nullopt on
// success or the error text; out counts only on success.
template <class T>
struct Reader;

template <>
struct Reader<bool> {
  static std::optional<std::string> read(const Json& j, bool& out) {
    if (!j.is_boolean()) return invalid_type_text(j, "a boolean");
    out = j.get<bool>();
    return std::nullopt;
  }
};
template <>
struct Reader<std::string> {
  static std::optional<std::string> read(const Json& j, std::string& out) {
    if (!j.is_string()) return invalid_type_text(j, "a string");
    out = j.get<std::string>();
    return std::nullopt;
  }
};
template <>
struct Reader<std::int64_t> {
  static std::optional<std::string> read(const Json& j, std::int64_t& out) {
    // Checked before the conversion, which would wrap: 9223372036854775808 is one above the
    // largest i64.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return "invalid value: integer `" + j.dump() + "`, expected i64";
    if (!j.is_number_integer()) return invalid_type_text(j, "i64");
    out = j.get<std::int64_t>();
    return std::nullopt;
  }
};
template <>
struct Reader<std::uint64_t> {
  static std::optional<std::string> read(const Json& j, std::uint64_t& out) {
    // A signed value that isn't negative passes and is converted; -5 stops here instead of
    // becoming a huge number.
    if (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0)
      return "invalid value: integer `" + j.dump() + "`, expected u64";
    if (!j.is_number_integer()) return invalid_type_text(j, "u64");
    out = j.get<std::uint64_t>();
    return std::nullopt;
  }
};
template <>
struct Reader<double> {
  static std::optional<std::string> read(const Json& j, double& out) {
    // Integers are taken too: 3 reads as 3.0.
    if (!j.is_number()) return invalid_type_text(j, "f64");
    out = j.get<double>();
    return std::nullopt;
  }
};
template <>
struct Reader<Json> {
  static std::optional<std::string> read(const Json& j, Json& out) {
    out = j;
    return std::nullopt;
  }
};
template <>
struct Reader<std::vector<std::string>> {
  static std::optional<std::string> read(const Json& j, std::vector<std::string>& out) {
    if (!j.is_array()) return invalid_type_text(j, "a sequence");
    out.clear();
    for (const auto& e : j) {
      // The text describes the offending element, not the array: ["a", 1] reports integer `1`.
      // Elements read before it stay in out, but the caller throws and drops them.
      if (!e.is_string()) return invalid_type_text(e, "a string");
      out.push_back(e.get<std::string>());
    }
    return std::nullopt;
  }
};

// The result points into args and is valid only as long as they are unchanged.
const Json* find_key(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

template <class T>
T Invoke::arg(std::string_view key) const {
  const Json* v = find_key(args, key);
  // Only an absent key is missing. A null one goes to the Reader, which refuses it for every type
  // but Json.
  if (!v) throw ArgError(missing_key_text(command, key));
  T out{};
  if (auto err = Reader<T>::read(*v, out)) throw ArgError(invalid_args_text(command, key, *err));
  return out;
}

template <class T>
std::optional<T> Invoke::opt_arg(std::string_view key) const {
  const Json* v = find_key(args, key);
  // Null counts as absent even for Json, so opt_arg<Json> can't return a null value.
  if (!v || v->is_null()) return std::nullopt;
  T out{};
  if (auto err = Reader<T>::read(*v, out)) throw ArgError(invalid_args_text(command, key, *err));
  return out;
}

// The template bodies are in this file, so other files can link only to the types instantiated
// here. A new argument type needs a Reader and a line in each of the two groups.
template bool Invoke::arg<bool>(std::string_view) const;
template std::string Invoke::arg<std::string>(std::string_view) const;
template std::int64_t Invoke::arg<std::int64_t>(std::string_view) const;
template std::uint64_t Invoke::arg<std::uint64_t>(std::string_view) const;
template double Invoke::arg<double>(std::string_view) const;
template Json Invoke::arg<Json>(std::string_view) const;
template std::vector<std::string> Invoke::arg<std::vector<std::string>>(std::string_view) const;
template std::optional<bool> Invoke::opt_arg<bool>(std::string_view) const;
template std::optional<std::string> Invoke::opt_arg<std::string>(std::string_view) const;
template std::optional<std::int64_t> Invoke::opt_arg<std::int64_t>(std::string_view) const;
template std::optional<std::uint64_t> Invoke::opt_arg<std::uint64_t>(std::string_view) const;
template std::optional<double> Invoke::opt_arg<double>(std::string_view) const;
template std::optional<Json> Invoke::opt_arg<Json>(std::string_view) const;
template std::optional<std::vector<std::string>> Invoke::opt_arg<std::vector<std::string>>(std::string_view) const;

}  // namespace fw
