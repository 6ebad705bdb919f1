// The notification plugin "notification": desktop notifications through libnotify.
//
// The page calls notify, request_permission, is_permission_granted and
// register_action_types. The page script replaces window.Notification with calls of
// these. The reminder timing lives in the page: notify shows at once, and a schedule is
// only read and checked.
//
// libnotify is not thread-safe and delivers its signals on the main context that was the
// thread default when its proxy was made, so every libnotify call runs on one thread of
// this plugin that owns such a context. notify queues there and answers at once: a server
// that never answers holds up only that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <chrono>
#include <vector>

#include "fw/app.hpp"

namespace fw::notification {

inline constexpr const char* kActionEvent = "ml-notification-action";
inline constexpr const char* kDesktopEntry = "marrowleaf";
inline constexpr const char* kFallbackIcon = "marrowleaf";
inline constexpr size_t kMaxActionTypes = 8;
inline constexpr size_t kMaxActionsPerType = 3;
inline constexpr size_t kMaxActionTitle = 64;
// Characters of a bubble's title and body the server gets; the page may send any length.
inline constexpr size_t kMaxTitle = 256;
inline constexpr size_t kMaxBody = 2048;
// Bubbles kept for their actions and replacement; a server that never reports one closed
// would otherwise have them pile up for as long as the application runs.
inline constexpr size_t kMaxShown = 64;

struct NotificationData {
  std::optional<std::int32_t> id;
  std::optional<std::string> title, body, sound, icon, action_type_id;
  Json extra = Json::object();
};

// Reads `options` of notify (object by key or the 20-element array form). Throws
// std::invalid_argument with the reader's reason.
NotificationData read_options(const Json& options);

// Epoch seconds of an ISO 8601 date and time with a UTC offset ("2026-03-08T02:30:00-05:00",
// "...Z", fractions allowed), or nothing when the text is not one.
std::optional<std::int64_t> read_iso8601(std::string_view text);

// The server may read an icon as a path: only a themed name passes.
std::string safe_icon(const std::optional<std::string>& icon);

// A page text for the bus: valid UTF-8, at most `limit` characters, and with `markup` (the
// server lists "body-markup" and would render tags, links and images) its markup escaped.
std::string safe_text(const std::string& text, size_t limit, bool markup);

// A sound name, like an icon, is a themed name only; anything else sends no sound hint.
std::optional<std::string> safe_sound(const std::optional<std::string>& sound);

struct Action {
  std::string id, title;
};
struct ActionType {
  std::string id;
  std::vector<Action> actions;
};
// Reads {types: [{id, actions: [{id, title}]}]}. Throws std::invalid_argument.
std::vector<ActionType> read_action_types(const Json& types);

// Whether the session bus has, or can start, an owner of org.freedesktop.Notifications.
bool server_available();

// What a click on a bubble's action reports.
struct ActionInvoked {
  std::int32_t id;
  std::string action_type_id, action_id;
  Json extra;
};

// A delivery still queued this long after its notify (behind a server that hangs) is dropped:
// a reminder shown minutes late, in a burst with others, misleads more than it helps.
inline constexpr std::chrono::milliseconds kStaleDelivery{60'000};

// The libnotify thread. `on_action` runs on that thread; `clock` (steady) dates the queue.
class Service {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Service(std::string app_name, std::function<void(const ActionInvoked&)> on_action,
                   Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Queues the delivery and returns at once.
  void notify(NotificationData data);
  void set_action_types(std::vector<ActionType> types);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `focus_main_window` is called (main thread) for the actions "open" and "default".
Plugin plugin(std::function<void(App&)> focus_main_window);

// The page-side script that replaces window.Notification (notification.js, built in).
const char* page_script();

}  // namespace fw::notification
