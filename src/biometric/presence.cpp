#include "presence.hpp"

#include <gio/gio.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <cstring>
#include <optional>

namespace marrowleaf::biometric {
namespace {

constexpr const char* kService = "net.reactivated.Fprint";
constexpr const char* kManagerPath = "/net/reactivated/Fprint/Manager";
constexpr const char* kManager = "net.reactivated.Fprint.Manager";
constexpr const char* kDevice = "net.reactivated.Fprint.Device";
constexpr int kMaxNoMatch = 3;

struct Bus {
  GDBusConnection* c = nullptr;
  Bus() {
    GError* error = nullptr;
    // A private connection: the address is read afresh each time (the standard
    // DBUS_SYSTEM_BUS_ADDRESS or the system bus's own socket).
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address) {
      c = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    g_clear_error(&error);
  }
  ~Bus() {
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The reply, or nothing with `error_name` set to the D-Bus error's name.
  // Only the first call of a check may start the daemon (`start`): later ones go to the one
  // that answered it, and one gone meanwhile is not started again just to be released.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args, const char* reply,
                 std::string* error_name = nullptr, bool start = false) const {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c, kService, path, iface, method, args,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr,
                                              start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              kBusTimeoutMs, nullptr, &error);
    if (error) {
      if (error_name) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        *error_name = remote ? remote : "";
        g_free(remote);
      }
      g_error_free(error);
    }
    return r;
  }
  bool call_void(const char* path, const char* method, GVariant* args) const {
    GVariant* r = call(path, kDevice, method, args, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
};

// The default reader's object path: kSuccess, or kNotAvailable.
int default_device(const Bus& bus, std::string& path) {
  if (!bus.c) return kNotAvailable;
  // fprintd is started by the bus when first asked and leaves again when idle, so it is
  // usually not running yet.
  GVariant* r = bus.call(kManagerPath, kManager, "GetDefaultDevice", nullptr, "(o)", nullptr, true);
  if (!r) return kNotAvailable;
  const gchar* p = nullptr;
  g_variant_get(r, "(&o)", &p);
  path = p;
  g_variant_unref(r);
  return kSuccess;
}

int enrolled(const Bus& bus, const std::string& device) {
  GVariant* r = bus.call(device.c_str(), kDevice, "ListEnrolledFingers", g_variant_new("(s)", ""), "(as)");
  if (!r) return kNotEnrolled;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(as)", &it);
  const bool any = g_variant_iter_n_children(it) > 0;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return any ? kSuccess : kNotEnrolled;
}

// What one verification waits for: written by the bus's signals (on the checking thread), the
// dialog's Cancel (any thread) and the bound. Statuses queue: several can arrive in one turn of
// the loop (a retry-scan and the next result), and each one counts.
struct Wait {
  GMainContext* context = nullptr;
  std::atomic<bool> cancelled{false};
  bool timed_out = false;
  bool vanished = false;  // the daemon that was claimed lost its name
  std::string owner;      // its unique name
  std::deque<std::pair<std::string, bool>> statuses;
  ~Wait() {
    if (context) g_main_context_unref(context);
  }
};

void on_status(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
  auto* w = static_cast<Wait*>(data);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sb)"))) return;
  const gchar* result = nullptr;
  gboolean done = FALSE;
  g_variant_get(params, "(&sb)", &result, &done);
  w->statuses.emplace_back(result, done);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
  auto* w = static_cast<Wait*>(data);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (std::strcmp(name, kService) == 0 && w->owner != new_owner) w->vanished = true;
}

// The unique name that owns the service now, or "".
std::string service_owner(const Bus& bus) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus.c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kService),
                                            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  if (!r) return "";
  const gchar* owner = nullptr;
  g_variant_get(r, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(r);
  return out;
}

gboolean on_limit(gpointer data) {
  static_cast<Wait*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

int PresenceCheck::can_evaluate() const {
  Bus bus;
  std::string device;
  if (const int c = default_device(bus, device); c != kSuccess) return c;
  return enrolled(bus, device);
}

int PresenceCheck::verify(const std::string& reason) const {
  // One prompt at a time: fprintd lets one client claim the reader, so a second prompt asked
  // for meanwhile waits for it rather than failing, and two dialogs never show at once.
  static std::mutex one_prompt;
  std::lock_guard turn(one_prompt);
  Bus bus;
  std::string device;
  if (const int c = default_device(bus, device); c != kSuccess) return c;
  if (const int c = enrolled(bus, device); c != kSuccess) return c;
  if (!bus.call_void(device.c_str(), "Claim", g_variant_new("(s)", ""))) return kOther;

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto wait = std::make_shared<Wait>();
  wait->context = g_main_context_ref(context);
  // Watched before its owner is read, so a daemon that goes in between is still seen going.
  const guint owner_watch = g_dbus_connection_signal_subscribe(
      bus.c, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kService,
      G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, wait.get(), nullptr);
  wait->owner = service_owner(bus);
  if (wait->owner.empty()) wait->vanished = true;
  // Statuses are taken only from the daemon that was claimed, by its unique name.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus.c, wait->owner.empty() ? kService : wait->owner.c_str(), kDevice, "VerifyStatus", device.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_status, wait.get(), nullptr);
  GSource* limit = g_timeout_source_new(static_cast<guint>(this->limit.count()));
  g_source_set_callback(limit, on_limit, wait.get(), nullptr);
  g_source_attach(limit, context);

  if (ui) {
    // The dialog may answer after this call returned: it holds its own reference.
    ui->show(reason, [wait] {
      wait->cancelled = true;
      g_main_context_wakeup(wait->context);
    });
  }
  int outcome = kOther;
  int no_match = 0;
  bool verifying = !wait->vanished && bus.call_void(device.c_str(), "VerifyStart", g_variant_new("(s)", "any"));
  while (verifying) {
    while (wait->statuses.empty() && !wait->cancelled && !wait->timed_out && !wait->vanished)
      g_main_context_iteration(context, TRUE);
    if (wait->cancelled) {
      outcome = kUserCancel;
      break;
    }
    if (wait->statuses.empty() && wait->vanished) {
      outcome = kOther;  // as verify-disconnected: the daemon will not answer any more
      break;
    }
    if (wait->statuses.empty()) {
      outcome = kSystemCancel;
      break;
    }
    const auto [status, done] = wait->statuses.front();
    wait->statuses.pop_front();
    if (status == "verify-match") {
      outcome = kSuccess;
      break;
    }
    if (status == "verify-no-match" || status == "verify-retry-scan" || status == "verify-swipe-too-short" ||
        status == "verify-finger-not-centered" || status == "verify-remove-and-retry") {
      if (status == "verify-no-match" && ++no_match >= kMaxNoMatch) {
        outcome = kAuthenticationFailed;
        break;
      }
      if (ui) ui->retry();
      // A finished verification is started again for the next finger.
      if (done) {
        bus.call_void(device.c_str(), "VerifyStop", nullptr);
        verifying = bus.call_void(device.c_str(), "VerifyStart", g_variant_new("(s)", "any"));
      }
      continue;
    }
    outcome = kOther;  // verify-disconnected, verify-unknown-error and anything unknown
    break;
  }
  if (ui) ui->close();
  g_source_destroy(limit);
  g_source_unref(limit);
  g_dbus_connection_signal_unsubscribe(bus.c, subscription);
  g_dbus_connection_signal_unsubscribe(bus.c, owner_watch);
  bus.call_void(device.c_str(), "VerifyStop", nullptr);
  bus.call_void(device.c_str(), "Release", nullptr);
  // Signals already queued for this context must not outlive `wait`'s use here.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

}  // namespace marrowleaf::biometric
