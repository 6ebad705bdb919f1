/*
 * Validates the page's notification requests and shows them as desktop bubbles from one dedicated
 * thread. The `read_` functions check the JSON and throw std::invalid_argument with a reason,
 * which `plugin` turns into a rejection. Accepted data goes through Service to Impl::post and runs
 * as an idle job on the service thread, where `deliver` prepares the texts and creates or updates
 * the bubble. Clicks arrive on that same thread, and `plugin` hands them to the main thread before
 * focusing the window and emitting the event. Impl's `types` and `shown` have no lock, so they may
 * be touched on the service thread only.
 */
#include "framework/plugins/notification.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <sys/random.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fw/dispatch.hpp"
#include "fw/runtime.hpp"

namespace fw::notification {
namespace {

using std::invalid_argument;

std::string kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_unsigned()) return "integer `" + v.dump() + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}

// Being noreturn lets callers use the value right after a failed type check without an else
// branch.
[[noreturn]] void type_error(const Json& v, const std::string& expected) {
  throw invalid_argument("invalid type: " + kind_of(v) + ", expected " + expected);
}

// A null gives the same result as an absent key, while an empty string stays a present value.
std::optional<std::string> opt_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) type_error(v, "a string");
  return v.get<std::string>();
}

bool boolean(const Json& v) {
  if (!v.is_boolean()) type_error(v, "a boolean");
  return v.get<bool>();
}

// Bounds are inclusive. The JSON must hold an integer: 3.0 is stored as a float and is refused
// although it is whole.
std::int64_t integer_in(const Json& v, std::int64_t lo, std::int64_t hi, const std::string& name) {
  if (!v.is_number_integer()) type_error(v, name);
  // Without this test a huge unsigned value would wrap in the signed read below:
  // 18446744073709551615 would become -1 and pass the i32 range.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    throw invalid_argument("invalid value: integer `" + v.dump() + "`, expected " + name);
  std::int64_t n = v.get<std::int64_t>();
  if (n < lo || n > hi) throw invalid_argument("invalid value: integer `" + v.dump() + "`, expected " + name);
  return n;
}

bool has(const Json& o, const char* key) { return o.contains(key); }

// The reference points into `o`, which must outlive it. The key is tested first because operator[]
// on a const object has no defined result for an absent key. A null counts as present, so it is
// the caller's type check that refuses it.
const Json& required(const Json& o, const char* key) {
  if (!o.contains(key)) throw invalid_argument(std::string("missing field `") + key + "`");
  return o[key];
}

// Checks only: the parsed time is discarded. Both flags may be left out, but a null in either is
// an error.
void read_at(const Json& v) {
  if (!v.is_object()) type_error(v, "struct variant Schedule::At");
  const Json& date = required(v, "date");
  if (!date.is_string()) type_error(date, "an ISO 8601 date and time with a UTC offset");
  if (!read_iso8601(date.get<std::string>()))
    throw invalid_argument("invalid date and time " + date.dump() + ": expected ISO 8601 with a UTC offset");
  if (has(v, "repeating")) boolean(v["repeating"]);
  if (has(v, "allowWhileIdle")) boolean(v["allowWhileIdle"]);
}

void read_interval_fields(const Json& v) {
  // In the array form all seven places must be there, and null marks an unset one; in the object
  // form a key may also simply be left out.
  if (v.is_array()) {
    if (v.size() != 7) throw invalid_argument("invalid length " + std::to_string(v.size()) + ", expected struct ScheduleInterval with 7 elements");
    for (const auto& e : v)
      if (!e.is_null()) integer_in(e, 0, 255, "u8");
    return;
  }
  if (!v.is_object()) type_error(v, "struct ScheduleInterval");
  for (const char* key : {"year", "month", "day", "weekday", "hour", "minute", "second"})
    if (has(v, key) && !v[key].is_null()) integer_in(v[key], 0, 255, "u8");
}

// Null means no schedule. Otherwise the object's single key picks the variant, as in {"every":
// {"interval": "day", "count": 2}}. Nothing is returned, because acceptance is the whole result.
void read_schedule(const Json& v) {
  if (v.is_null()) return;
  if (!v.is_object() || v.size() != 1) throw invalid_argument("expected a schedule with exactly one of `at`, `interval`, `every`");
  const auto& [variant, body] = *v.items().begin();
  // Returns here because read_at checks the body's type and its allowWhileIdle itself; the other
  // two variants share the checks below.
  if (variant == "at") return read_at(body);
  if (!body.is_object()) type_error(body, "struct variant Schedule::" + variant);
  if (variant == "interval") {
    read_interval_fields(required(body, "interval"));
  } else if (variant == "every") {
    const Json& every = required(body, "interval");
    if (!every.is_string()) type_error(every, "a ScheduleEvery word");
    static const char* words[] = {"year", "month", "twoweeks", "week", "day", "hour", "minute", "second"};
    bool known = false;
    for (const char* w : words) known = known || every.get<std::string>() == w;
    if (!known) throw invalid_argument("unknown every kind '" + every.get<std::string>() + "'");
    integer_in(required(body, "count"), 0, 255, "u8");
  } else {
    throw invalid_argument("unknown variant `" + variant + "`, expected one of `at`, `interval`, `every`");
  }
  if (has(body, "allowWhileIdle")) boolean(body["allowWhileIdle"]);
}

bool absolute_url(const std::string& s) {
  size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!g_ascii_isalpha(s[0])) return false;
  for (size_t i = 1; i < colon; ++i)
    if (!g_ascii_isalnum(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return false;
  // The cast matters where char is signed: bytes of non-ASCII characters would be negative and
  // count as below the space, so such URLs would be refused.
  for (char c : s)
    if (static_cast<unsigned char>(c) <= ' ') return false;
  return colon + 1 < s.size();
}

void read_attachments(const Json& v) {
  if (!v.is_array()) type_error(v, "a sequence");
  for (const auto& a : v) {
    if (!a.is_object()) type_error(a, "struct Attachment");
    const Json& id = required(a, "id");
    if (!id.is_string()) type_error(id, "a string");
    const Json& url = required(a, "url");
    if (!url.is_string()) type_error(url, "a string");
    if (!absolute_url(url.get<std::string>())) throw invalid_argument("relative URL without a base");
  }
}

// The order of the array form.
const char* const kFields[20] = {"id",          "channelId", "title",       "body",     "schedule",  "largeBody",  "summary",
                                 "actionTypeId", "group",     "groupSummary", "sound",    "inboxLines", "icon",       "largeIcon",
                                 "iconColor",    "attachments", "extra",     "ongoing",  "autoCancel", "silent"};

// Any 32-bit value can come out, including zero and negatives. The loop repeats the call when it
// fails or is interrupted, so a partly filled value is not returned.
std::int32_t random_id() {
  std::int32_t v = 0;
  while (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
  }
  return v;
}

// Reads exactly `n` digits at `at`, or gives -1 if the text ends early or holds anything else, a
// sign or space included. Callers can therefore probe positions before checking the length. The
// longest use is four digits, far from overflow.
int digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap day
// falls at the end, and grouped in eras of 400 years, which are 146097 days each. For 1970-01-01,
// y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// Century years need to divide by 400: 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::int64_t> read_iso8601(std::string_view s) {
  // YYYY-MM-DD(T|t| )HH:MM[:SS[.fff]](Z|z|±HH:MM|±HHMM)
  int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  // The length test must come before s[4] and s[7]: it guarantees the 16 characters up to the
  // minutes, which also covers the fixed positions read below. The month range protects the index
  // into `lengths`.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || s.size() < 16 || s[4] != '-' || s[7] != '-') return std::nullopt;
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > lengths[mo - 1] + (mo == 2 && leap(y))) return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = 0;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s[13] != ':') return std::nullopt;
  size_t at = 16;
  if (at < s.size() && s[at] == ':') {
    sec = digits(s, at + 1, 2);
    // Second 60 is accepted for leap seconds and counts as the first second of the next minute.
    if (sec < 0 || sec > 60) return std::nullopt;
    at += 3;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
      // The fraction needs at least one digit and is then skipped, so the result is in whole
      // seconds: 10.9 counts as 10.
      size_t start = ++at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      if (at == start) return std::nullopt;
    }
  }
  if (at >= s.size()) return std::nullopt;  // no offset
  int offset = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int sign = s[at] == '-' ? -1 : 1;
    int oh = digits(s, at + 1, 2), om;
    if (oh < 0 || oh > 23) return std::nullopt;
    // With a colon the offset takes six characters, without one five. Hours alone, as in "+05",
    // fail because the minutes then read as -1.
    if (at + 3 < s.size() && s[at + 3] == ':') {
      om = digits(s, at + 4, 2);
      at += 6;
    } else {
      om = digits(s, at + 3, 2);
      at += 5;
    }
    if (om < 0 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Anything left after the offset makes the whole text invalid.
  if (at != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC. For 2026-03-08T02:30:00-05:00 that is 20520 days, or
  // 1772928000, plus 9000, minus -18000, giving 1772955000, which is 07:30 UTC.
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset;
}

// Every recognised field is checked, even those that NotificationData has no place for, so a wrong
// type is reported rather than dropped silently. Unknown keys of the object form are ignored.
NotificationData read_options(const Json& raw) {
  Json o = Json::object();
  if (raw.is_array()) {
    if (raw.size() != 20)
      throw invalid_argument("invalid length " + std::to_string(raw.size()) + ", expected struct NotificationData with 20 elements");
    // The array form is turned into the object form so that one set of checks serves both. All 20
    // keys then exist, so a null in a place that allows no null, such as `silent`, is an error.
    for (size_t i = 0; i < 20; ++i) o[kFields[i]] = raw[i];
  } else if (raw.is_object()) {
    o = raw;
  } else {
    type_error(raw, "struct NotificationData");
  }
  NotificationData n;
  if (has(o, "id") && !o["id"].is_null()) n.id = static_cast<std::int32_t>(integer_in(o["id"], INT32_MIN, INT32_MAX, "i32"));
  for (const char* key : {"channelId", "largeBody", "summary", "group", "largeIcon", "iconColor"})
    if (has(o, key)) opt_string(o[key]);
  if (has(o, "title")) n.title = opt_string(o["title"]);
  if (has(o, "body")) n.body = opt_string(o["body"]);
  if (has(o, "sound")) n.sound = opt_string(o["sound"]);
  if (has(o, "icon")) n.icon = opt_string(o["icon"]);
  if (has(o, "actionTypeId")) n.action_type_id = opt_string(o["actionTypeId"]);
  if (has(o, "schedule")) read_schedule(o["schedule"]);
  for (const char* key : {"groupSummary", "ongoing", "autoCancel", "silent"})
    if (has(o, key)) boolean(o[key]);
  if (has(o, "inboxLines")) {
    if (!o["inboxLines"].is_array()) type_error(o["inboxLines"], "a sequence");
    for (const auto& line : o["inboxLines"])
      if (!line.is_string()) type_error(line, "a string");
  }
  if (has(o, "attachments")) read_attachments(o["attachments"]);
  if (has(o, "extra")) {
    if (!o["extra"].is_object()) type_error(o["extra"], "a map");
    n.extra = o["extra"];
  }
  // `deliver` dereferences the id without a test, so it has to be set by here. A page that sent no
  // id is not told the random one.
  if (!n.id) n.id = random_id();
  return n;
}

// The rule shared by icons, sounds, action types and actions. Having no slash in the set is what
// keeps paths out.
static bool is_name(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!g_ascii_isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

std::string safe_icon(const std::optional<std::string>& icon) {
  return icon && is_name(*icon) ? *icon : kFallbackIcon;
}

std::string safe_text(const std::string& text, size_t limit, bool markup) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  // Bad bytes and NULs became U+FFFD above; the cut falls on a character boundary.
  glong chars = g_utf8_strlen(valid, -1);
  // A limit of 3 keeps "añb" of "añbc", although that is four bytes: characters are counted, not
  // bytes.
  if (chars > static_cast<glong>(limit)) *g_utf8_offset_to_pointer(valid, static_cast<glong>(limit)) = '\0';
  std::string out;
  // Escaping comes after the cut, so an entity cannot be split and "&" counts as one character
  // although it becomes "&amp;". A server without markup gets the plain text, as it would show the
  // entities literally.
  if (markup) {
    gchar* escaped = g_markup_escape_text(valid, -1);
    out = escaped;
    g_free(escaped);
  } else {
    out = valid;
  }
  g_free(valid);
  return out;
}

std::optional<std::string> safe_sound(const std::optional<std::string>& sound) {
  // safe_icon returns a valid name unchanged and the fallback for anything else: "bell" equals
  // itself and passes, "/a.wav" becomes the fallback and differs. This relies on the fallback
  // being a valid name.
  if (!sound || safe_icon(sound) != *sound) return std::nullopt;
  return sound;
}

// The first bad entry throws, so the caller gets the complete list or nothing and the registered
// types stay as they were.
std::vector<ActionType> read_action_types(const Json& types) {
  if (!types.is_array()) type_error(types, "a sequence");
  if (types.size() > kMaxActionTypes) throw invalid_argument("at most 8 action types");
  std::vector<ActionType> out;
  for (const auto& t : types) {
    if (!t.is_object()) type_error(t, "struct ActionType");
    const Json& id = required(t, "id");
    if (!id.is_string()) type_error(id, "a string");
    if (!is_name(id.get_ref<const std::string&>())) throw invalid_argument("action type ids are names of at most 64 of [A-Za-z0-9._-]");
    const Json& actions = required(t, "actions");
    if (!actions.is_array()) type_error(actions, "a sequence");
    if (actions.size() > kMaxActionsPerType) throw invalid_argument("at most 3 actions in an action type");
    ActionType type{id.get<std::string>(), {}};
    for (const auto& a : actions) {
      if (!a.is_object()) type_error(a, "struct Action");
      const Json& aid = required(a, "id");
      const Json& title = required(a, "title");
      if (!aid.is_string()) type_error(aid, "a string");
      if (!title.is_string()) type_error(title, "a string");
      // "default" is the click on the bubble itself, which the first action takes.
      if (!is_name(aid.get_ref<const std::string&>()) || aid.get_ref<const std::string&>() == "default")
        throw invalid_argument("action ids are names of at most 64 of [A-Za-z0-9._-], other than \"default\"");
      if (g_utf8_strlen(title.get_ref<const std::string&>().c_str(), -1) > static_cast<glong>(kMaxActionTitle))
        throw invalid_argument("action titles have at most 64 characters");
      type.actions.push_back({aid.get<std::string>(), title.get<std::string>()});
    }
    out.push_back(std::move(type));
  }
  return out;
}

// Blocks the calling thread: each of the two bus calls may wait up to 2000 ms. Errors count as
// "not available" and are not reported.
bool server_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const char* name = "org.freedesktop.Notifications";
  bool found = false;
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (owner) {
    gboolean b = FALSE;
    g_variant_get(owner, "(b)", &b);
    found = b;
    g_variant_unref(owner);
  }
  // GLib requires the error to be null before it is passed to another call.
  g_clear_error(&error);
  // A server that is not running yet still counts if the bus can start it on demand.
  if (!found) {
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (names) {
      GVariantIter* it = nullptr;
      const char* n = nullptr;
      // "&s" lends pointers into `names`, so the comparisons must finish before it is
      // unreferenced.
      g_variant_get(names, "(as)", &it);
      while (g_variant_iter_next(it, "&s", &n)) found = found || g_strcmp0(n, name) == 0;
      g_variant_iter_free(it);
      g_variant_unref(names);
    }
    g_clear_error(&error);
  }
  g_object_unref(bus);
  return found;
}

struct Service::Impl {
  std::string app_name;
  Service::Clock clock;
  std::function<void(const ActionInvoked&)> on_action;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Thread of the service only:
  std::vector<ActionType> types;
  struct Shown {
    NotifyNotification* bubble;
    std::string action_type_id;
    Json extra;
    std::uint64_t seq = 0;
  };
  std::uint64_t next_seq = 0;
  std::map<std::int32_t, Shown> shown;  // page id -> its bubble, while the server keeps it

  // May be called from any thread. Jobs share one idle priority and run in the order they were
  // attached. The function lives on the heap until the source is destroyed, whose notify deletes
  // it whether or not it ran.
  void post(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, context);
    // The context holds its own reference after the attach, so this drops only the local one.
    g_source_unref(source);
  }

  // Carries the page id, not a pointer to the Shown entry, because the entry may be erased before
  // the click.
  struct ActionCall {
    Impl* impl;
    std::int32_t id;
    std::string action;
  };

  static void on_action_cb(NotifyNotification*, char* action, gpointer data) {
    auto* call = static_cast<ActionCall*>(data);
    auto it = call->impl->shown.find(call->id);
    // No entry means the bubble was closed or evicted, and the click is ignored. Otherwise the
    // type and extra come from the entry as last updated.
    if (it == call->impl->shown.end() || !call->impl->on_action) return;
    call->impl->on_action({call->id, it->second.action_type_id, action ? action : "", it->second.extra});
  }

  static void on_closed_cb(NotifyNotification* bubble, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (auto it = impl->shown.begin(); it != impl->shown.end(); ++it)
      if (it->second.bubble == bubble) {
        // Releases the reference that `shown` owned. The bubble is found by pointer because the
        // signal brings no page id.
        g_object_unref(bubble);
        impl->shown.erase(it);
        return;
      }
  }

  struct Caps {
    bool actions = false, markup = false;
  };
  // Asked at each delivery: the server may have been replaced by another since.
  Caps server_caps() {
    Caps caps;
    GList* list = notify_get_server_caps();
    for (GList* c = list; c; c = c->next) {
      caps.actions = caps.actions || g_strcmp0(static_cast<char*>(c->data), "actions") == 0;
      caps.markup = caps.markup || g_strcmp0(static_cast<char*>(c->data), "body-markup") == 0;
    }
    g_list_free_full(list, g_free);
    return caps;
  }

  void deliver(const NotificationData& n) {
    const Caps caps = server_caps();
    const std::string title = safe_text(n.title.value_or("Marrowleaf"), kMaxTitle, false);
    const std::string body = safe_text(n.body.value_or(""), kMaxBody, caps.markup);
    const std::string icon = safe_icon(n.icon);
    const std::optional<std::string> sound = safe_sound(n.sound);
    const std::int32_t id = *n.id;
    NotifyNotification* bubble;
    auto existing = shown.find(id);
    if (existing != shown.end()) {
      // Updating the same object sends its server id as replaces_id.
      bubble = existing->second.bubble;
      // Actions and hints from the earlier delivery are cleared, or they would linger beside those
      // added below. `seq` stays as it was, so an update does not postpone eviction.
      notify_notification_update(bubble, title.c_str(), body.c_str(), icon.c_str());
      notify_notification_clear_actions(bubble);
      notify_notification_clear_hints(bubble);
      existing->second.action_type_id = n.action_type_id.value_or("");
      existing->second.extra = n.extra;
    } else {
      if (shown.size() >= kMaxShown) {
        // The oldest goes: its actions no longer report, and its id shows a new bubble.
        auto oldest = shown.begin();
        for (auto it = shown.begin(); it != shown.end(); ++it)
          if (it->second.seq < oldest->second.seq) oldest = it;
        // Disconnecting first keeps a late "closed" signal from reaching on_closed_cb for a bubble
        // that is no longer in the map.
        g_signal_handlers_disconnect_by_data(oldest->second.bubble, this);
        g_object_unref(oldest->second.bubble);
        shown.erase(oldest);
      }
      // The new reference belongs to `shown`. It is released when the bubble closes, is evicted or
      // the thread ends.
      bubble = notify_notification_new(title.c_str(), body.c_str(), icon.c_str());
      g_signal_connect(bubble, "closed", G_CALLBACK(on_closed_cb), this);
      shown[id] = {bubble, n.action_type_id.value_or(""), n.extra, ++next_seq};
    }
    notify_notification_set_app_name(bubble, app_name.c_str());
    notify_notification_set_hint(bubble, "desktop-entry", g_variant_new_string(kDesktopEntry));
    if (sound) notify_notification_set_hint(bubble, "sound-name", g_variant_new_string(sound->c_str()));
    // Without the "actions" capability, or with an id that matches no registered type, the bubble
    // is shown without buttons.
    if (n.action_type_id && caps.actions) {
      for (const auto& type : types) {
        if (type.id != *n.action_type_id) continue;
        for (size_t i = 0; i < type.actions.size(); ++i) {
          const auto& a = type.actions[i];
          auto add = [&](const std::string& action_id) {
            // Each action owns its record, which libnotify frees through the function below when
            // the actions are cleared or the bubble is destroyed.
            auto* call = new ActionCall{this, id, action_id};
            notify_notification_add_action(bubble, action_id.c_str(), a.title.c_str(), on_action_cb, call,
                                           [](gpointer p) { delete static_cast<ActionCall*>(p); });
          };
          // With actions "open" and "later" the bubble gets "default", "open" and "later", the
          // first two under the same title.
          if (i == 0) add("default");
          add(a.id);
        }
      }
    }
    GError* error = nullptr;
    if (!notify_notification_show(bubble, &error)) {
      // The page's call was already answered when the job was queued, so a failure can only be
      // logged.
      std::fprintf(stderr, "[notify] delivery failed: %s\n", error ? error->message : "unknown error");
      g_clear_error(&error);
    }
  }
};

Service::Service(std::string app_name, std::function<void(const ActionInvoked&)> on_action, Clock clock)
    : impl_(std::make_unique<Impl>()) {
  impl_->app_name = std::move(app_name);
  impl_->clock = std::move(clock);
  impl_->on_action = std::move(on_action);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, &mu, &cv, &ready] {
    // Linux allows 15 characters in a thread name, and a longer one is refused.
    pthread_setname_np(pthread_self(), "ml-notify");
    // Has to come before the first libnotify call, so that the proxy made later delivers its
    // signals to this loop.
    g_main_context_push_thread_default(impl->context);
    notify_init(impl->app_name.c_str());
    {
      std::lock_guard lock(mu);
      ready = true;
    }
    cv.notify_one();
    g_main_loop_run(impl->loop);
    // The loop has ended, so no job or signal can touch the map while the remaining bubbles are
    // released, and they go before libnotify shuts down.
    for (auto& [id, s] : impl->shown) g_object_unref(s.bubble);
    impl->shown.clear();
    // The proxy belongs to this thread's context: a later service makes its own.
    notify_uninit();
    g_main_context_pop_thread_default(impl->context);
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return ready; });
}

Service::~Service() {
  GMainLoop* loop = impl_->loop;
  // The quit is posted because g_main_loop_quit has no effect on a loop that has not started yet.
  // Jobs queued earlier run before it.
  impl_->post([loop] { g_main_loop_quit(loop); });
  // Jobs hold a bare Impl pointer, so the thread must end before Impl and the loop go. For the
  // same reason the destructor must not run on the service thread.
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

void Service::notify(NotificationData data) {
  Impl* impl = impl_.get();
  // The clock is read here on the caller's thread and again on the service thread, so it must be
  // callable from both.
  const auto queued = impl->clock();
  impl->post([impl, queued, data = std::move(data)] {
    // Measures waiting time only: a job starting after 61 seconds is dropped, one at exactly 60 is
    // still delivered.
    if (impl->clock() - queued > kStaleDelivery) {
      std::fprintf(stderr, "[notify] delivery dropped: queued for too long\n");
      return;
    }
    impl->deliver(data);
  });
}

void Service::set_action_types(std::vector<ActionType> types) {
  Impl* impl = impl_.get();
  // Replaces the whole list. It uses the same queue as deliveries, so a notify queued afterwards
  // sees the new types, while bubbles already shown keep their actions.
  impl->post([impl, types = std::move(types)]() mutable { impl->types = std::move(types); });
}

Plugin plugin(std::function<void(App&)> focus_main_window) {
  struct State {
    std::once_flag once;
    std::unique_ptr<Service> service;
    App* app = nullptr;
  };
  auto state = std::make_shared<State>();
  auto focus = std::make_shared<std::function<void(App&)>>(std::move(focus_main_window));
  // The service and its thread start with the first notify or register_action_types; the
  // permission commands do not need them.
  auto service = [state, focus]() -> Service& {
    std::call_once(state->once, [&] {
      state->service = std::make_unique<Service>("marrowleaf", [state, focus](const ActionInvoked& a) {
        App* app = state->app;
        if (!app) return;
        Json payload{{"id", a.id}, {"actionTypeId", a.action_type_id}, {"actionId", a.action_id}, {"extra", a.extra}};
        bool open = a.action_id == "open" || a.action_id == "default";
        // The click arrives on the service thread, so the window and the event are left to the
        // main thread. The payload is copied because `a` lasts only for the callback.
        post_to_main([app, payload, open, focus] {
          if (open && *focus) (*focus)(*app);
          app->emit_to("main", kActionEvent, payload);
        });
      });
    });
    return *state->service;
  };
  Plugin p;
  p.name = "notification";
  p.page_script = page_script();
  p.setup = [state](App& app, const Json&) { state->app = &app; };
  p.command = [service](App&, Invoke& inv) {
    const std::string& c = inv.plugin_command;
    if (c == "notify") {
      Json options;
      // Failing to fetch the argument rejects with the plain message; a value the reader refuses
      // gets the invalid-arguments text below.
      try {
        options = inv.arg<Json>("options");
      } catch (const std::exception& e) {
        inv.resolver.reject(e.what());
        return true;
      }
      try {
        service().notify(read_options(options));
      } catch (const std::invalid_argument& e) {
        inv.resolver.reject(invalid_args_text("notify", "options", e.what()));
        return true;
      }
      // Success means checked and queued, not yet shown.
      inv.resolver.resolve(nullptr);
      return true;
    }
    if (c == "register_action_types") {
      try {
        service().set_action_types(read_action_types(inv.arg<Json>("types")));
      } catch (const std::invalid_argument& e) {
        inv.resolver.reject(invalid_args_text("register_action_types", "types", e.what()));
        return true;
      } catch (const std::exception& e) {
        inv.resolver.reject(e.what());
        return true;
      }
      inv.resolver.resolve(nullptr);
      return true;
    }
    if (c == "request_permission" || c == "is_permission_granted") {
      const bool grant = c == "request_permission";
      // The task can outlast this call, so it takes its own copy of the resolver instead of a
      // reference to `inv`.
      Resolver r = inv.resolver;
      // The bus may be slow to answer: never on the caller's thread.
      runtime::spawn_blocking_detached([r, grant] {
        bool yes = server_available();
        // request_permission answers with a word, is_permission_granted with a boolean.
        r.resolve(grant ? Json(yes ? "granted" : "denied") : Json(yes));
      });
      return true;
    }
    // False tells the caller that the command is not one of this plugin's.
    return false;
  };
  return p;
}

}  // namespace fw::notification
