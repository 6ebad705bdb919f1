// A stand-in fprintd for tests: owns net.reactivated.Fprint on the bus that
// DBUS_SYSTEM_BUS_ADDRESS names and answers the calls the presence check makes, with outcomes
// a control interface scripts. Never part of the application.
//
// Control (app.marrowleaf.FakeFprint at /app/marrowleaf/FakeFprint):
//   SetDevice(b)     a default reader or none (NoSuchDevice)
//   SetEnrolled(as)  the enrolled fingers (none: NoEnrolledPrints)
//   SetResults(as)   what the next VerifyStarts give, one each: a VerifyStatus result
//                    ("verify-match", "verify-no-match", "verify-retry-scan" (then the next one),
//                    "verify-disconnected", "verify-unknown-error"), "internal" (VerifyStart fails
//                    with Internal), "hang" (nothing) or "vanish" (the daemon exits after
//                    its reply, as a crashed fprintd would); an empty list hangs
//   Counts() -> (uu) Claim and VerifyStart calls so far
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

// main() registers these interfaces by their position (0, 1, 2), so their order matters. GDBus
// checks each call's method and argument types against this text before on_call runs, which is why
// on_call unpacks its parameters without testing them.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="net.reactivated.Fprint.Manager">
    <method name="GetDefaultDevice"><arg type="o" name="device" direction="out"/></method>
  </interface>
  <interface name="net.reactivated.Fprint.Device">
    <method name="ListEnrolledFingers">
      <arg type="s" name="username" direction="in"/>
      <arg type="as" name="enrolled_fingers" direction="out"/>
    </method>
    <method name="Claim"><arg type="s" name="username" direction="in"/></method>
    <method name="Release"/>
    <method name="VerifyStart"><arg type="s" name="finger_name" direction="in"/></method>
    <method name="VerifyStop"/>
    <signal name="VerifyStatus"><arg type="s" name="result"/><arg type="b" name="done"/></signal>
  </interface>
  <interface name="app.marrowleaf.FakeFprint">
    <method name="SetDevice"><arg type="b" name="present" direction="in"/></method>
    <method name="SetEnrolled"><arg type="as" name="fingers" direction="in"/></method>
    <method name="SetResults"><arg type="as" name="results" direction="in"/></method>
    <method name="Counts">
      <arg type="u" name="claims" direction="out"/>
      <arg type="u" name="verify_starts" direction="out"/>
    </method>
  </interface>
</node>)XML";

// GetDefaultDevice hands out this path, on_call compares against it and the signals are emitted
// from it; the client subscribes to the path it was given, so all three have to agree.
constexpr const char* kDevicePath = "/net/reactivated/Fprint/Device/0";

// Touched only from the main loop's thread, so it needs no lock. As it starts, there is a reader
// with one enrolled finger and no scripted result, so a VerifyStart succeeds and then hangs.
struct Fake {
  GDBusConnection* bus = nullptr;
  bool device = true;
  std::vector<std::string> fingers{"right-index-finger"};
  std::deque<std::string> results;
  guint claims = 0;
  guint verify_starts = 0;
  bool claimed = false;
} fake;

// Answers the call with a D-Bus error and uses up the invocation, so a caller returns straight
// after it.
void fail(GDBusMethodInvocation* inv, const char* name, const char* text) {
  g_dbus_method_invocation_return_dbus_error(inv, name, text);
}

// Emits the scripted results of one VerifyStart after its reply has gone out.
gboolean emit_results(gpointer) {
  // Runs up to the first result that ends a verification. With "verify-retry-scan", "verify-match"
  // both signals go out in this one turn; with "verify-no-match", "verify-match" only the first
  // does, and the match waits for the next VerifyStart.
  while (!fake.results.empty()) {
    const std::string r = fake.results.front();
    // Removed without a signal, so the VerifyStart after this one moves on to the next entry.
    if (r == "hang") {
      fake.results.pop_front();
      return G_SOURCE_REMOVE;
    }
    // Left in the queue because on_call is what removes it. It can come up here behind a
    // "verify-retry-scan", whose verification then gets no final result.
    if (r == "internal") return G_SOURCE_REMOVE;  // the next VerifyStart fails
    if (r == "vanish") {
      // The reply to VerifyStart may still be waiting to be written, and _Exit would drop it. Once
      // the process is gone the bus takes the name away, which the client sees as a change of
      // owner.
      g_dbus_connection_flush_sync(fake.bus, nullptr, nullptr);
      std::_Exit(0);
    }
    fake.results.pop_front();
    const bool done = r != "verify-retry-scan";
    g_dbus_connection_emit_signal(fake.bus, nullptr, kDevicePath, "net.reactivated.Fprint.Device", "VerifyStatus",
                                  g_variant_new("(sb)", r.c_str(), done), nullptr);
    if (done) break;
  }
  return G_SOURCE_REMOVE;
}

// Serves all three registered objects, telling them apart by interface and then by method. Each
// path has to answer inv exactly once: an unanswered call leaves the client waiting for its
// timeout.
void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  const std::string m = method;
  const std::string i = iface;
  if (i == "net.reactivated.Fprint.Manager") {
    // The interface declares a single method, so its name needs no test.
    if (!fake.device) return fail(inv, "net.reactivated.Fprint.Error.NoSuchDevice", "No devices available");
    return g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", kDevicePath));
  }
  if (i == "net.reactivated.Fprint.Device") {
    if (!fake.device || std::string(path) != kDevicePath)
      return fail(inv, "net.reactivated.Fprint.Error.NoSuchDevice", "No such device");
    if (m == "ListEnrolledFingers") {
      // No fingers gives an error, not an empty list; the presence check turns either into
      // kNotEnrolled.
      if (fake.fingers.empty()) return fail(inv, "net.reactivated.Fprint.Error.NoEnrolledPrints", "No prints");
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const auto& f : fake.fingers) g_variant_builder_add(&b, "s", f.c_str());
      // Building the tuple also ends and clears the builder, so nothing is left to free.
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    }
    if (m == "Claim") {
      // Counted before the test, so Counts includes refused claims. The claim is one flag for all
      // clients: a second Claim fails until a Release, even from the same client.
      ++fake.claims;
      if (fake.claimed) return fail(inv, "net.reactivated.Fprint.Error.AlreadyInUse", "Device already in use");
      fake.claimed = true;
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (m == "Release") {
      fake.claimed = false;
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (m == "VerifyStart") {
      // Counted first here too, so starts that fail for want of a claim or by "internal" are in
      // the total.
      ++fake.verify_starts;
      if (!fake.claimed) return fail(inv, "net.reactivated.Fprint.Error.ClaimDevice", "Device was not claimed");
      // Consumed by the failure, so "internal", "verify-match" fails one start and lets the next
      // one match.
      if (!fake.results.empty() && fake.results.front() == "internal") {
        fake.results.pop_front();
        return fail(inv, "net.reactivated.Fprint.Error.Internal", "Internal error");
      }
      g_dbus_method_invocation_return_value(inv, nullptr);
      // Left to an idle callback so that the reply is queued first and the client has its answer
      // to VerifyStart before any status.
      g_idle_add(emit_results, nullptr);
      return;
    }
    // Succeeds whether or not a verification runs, and leaves the queue alone, so unused results
    // go to the next VerifyStart.
    if (m == "VerifyStop") return g_dbus_method_invocation_return_value(inv, nullptr);
  }
  if (i == "app.marrowleaf.FakeFprint") {
    if (m == "SetDevice") {
      gboolean present = FALSE;
      g_variant_get(params, "(b)", &present);
      fake.device = present;
    } else if (m == "SetEnrolled" || m == "SetResults") {
      GVariantIter* it = nullptr;
      // Points into params and is not owned here; the loop copies each string into list.
      const gchar* s = nullptr;
      g_variant_get(params, "(as)", &it);
      std::vector<std::string> list;
      while (g_variant_iter_next(it, "&s", &s)) list.emplace_back(s);
      g_variant_iter_free(it);
      // Both setters replace the earlier list and do not add to it, so an empty array clears it.
      if (m == "SetEnrolled") fake.fingers = list;
      else fake.results.assign(list.begin(), list.end());
    } else if (m == "Counts") {
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(uu)", fake.claims, fake.verify_starts));
    }
    return g_dbus_method_invocation_return_value(inv, nullptr);
  }
  fail(inv, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  fake.bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!node || !fake.bus) {
    // Either failure ends the process before the name is taken, so a waiting client never sees a
    // half-built service.
    std::fprintf(stderr, "fake_fprintd: %s\n", error ? error->message : "no bus");
    return 1;
  }
  // Calls are delivered through the default main context, so none is answered until the loop below
  // runs.
  g_dbus_connection_register_object(fake.bus, "/net/reactivated/Fprint/Manager", node->interfaces[0], &kVtable,
                                    nullptr, nullptr, nullptr);
  g_dbus_connection_register_object(fake.bus, kDevicePath, node->interfaces[1], &kVtable, nullptr, nullptr, nullptr);
  g_dbus_connection_register_object(fake.bus, "/app/marrowleaf/FakeFprint", node->interfaces[2], &kVtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The name is taken last, so a client that sees it finds every object in place.
  g_bus_own_name_on_connection(fake.bus, "net.reactivated.Fprint", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                               [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); },
                               loop, nullptr);
  // Runs until the name is lost or cannot be had, when the callback above quits the loop.
  g_main_loop_run(loop);
  return 0;
}
