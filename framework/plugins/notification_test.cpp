/*
 * Tests the notification plugin in two halves: first how page options and action types are read,
 * cut and refused, which needs no bus, then how a Service delivers them over D-Bus. For the second
 * half a global environment starts a private dbus-daemon and puts its address in
 * DBUS_SESSION_BUS_ADDRESS, where the code under test, which is given no address, finds it. Server
 * then plays the notification server on a thread of its own, recording Notify calls under a mutex
 * while the test waits on a condition variable. Actions gathers the clicks that come back. Tests
 * that notify create the Server first and assert owns(), so a name that was not acquired fails
 * there and not as a missing call.
 */
#include "framework/plugins/notification.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

using fw::Json;
namespace nt = fw::notification;

namespace {

// Turns the reader's outcome into one string, so accepted and refused options fit the same table.
// Only std::invalid_argument counts as a refusal; another exception type escapes and fails the
// test.
std::string reason(const Json& options) {
  try {
    nt::read_options(options);
    return "";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

// The size test has to come first: the sizes are unsigned, so with a tail of 5 and a string of 3
// the difference would wrap round and compare would throw std::out_of_range.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every notify option set: accepted (empty reason) or the end of the reader's reason.
TEST(NotificationOptions, ReaderCases) {
  // One row of options. Only the end of the reason is compared, so the reader may put words in
  // front of it, such as where the error lies, without breaking a row.
  struct Case {
    const char* what;
    Json options;
    std::string reason_end;  // "" = accepted
  };
  // Nested braces become an object when each element is a pair that begins with a string, and an
  // array otherwise; the extra braces round an attachment make a list of one. The number rows sit
  // on the edges: a count of 256 is one past the u8 maximum of 255, and 2147483648 is one past the
  // largest i32, while -2147483648 is the smallest i32 and passes.
  const Case cases[] = {
      {"empty object", Json::object(), ""},
      {"title, body and a future at", {{"title", "T"}, {"body", "B"}, {"schedule", {{"at", {{"date", "2099-01-01T10:00:00+01:00"}}}}}}, ""},
      {"at in UTC with fractions", {{"schedule", {{"at", {{"date", "2030-06-01T10:00:00.250Z"}}}}}}, ""},
      {"at without an offset", {{"schedule", {{"at", {{"date", "2030-06-01T10:00:00"}}}}}}, "expected ISO 8601 with a UTC offset"},
      {"at on 30 February", {{"schedule", {{"at", {{"date", "2030-02-30T10:00:00Z"}}}}}}, "expected ISO 8601 with a UTC offset"},
      {"at without a date", {{"schedule", {{"at", Json::object()}}}}, "missing field `date`"},
      {"every with an unknown word", {{"schedule", {{"every", {{"interval", "fortnight"}, {"count", 1}}}}}}, "unknown every kind 'fortnight'"},
      {"every without count", {{"schedule", {{"every", {{"interval", "day"}}}}}}, "missing field `count`"},
      {"every with count 256", {{"schedule", {{"every", {{"interval", "day"}, {"count", 256}}}}}}, "expected u8"},
      {"every twoweeks", {{"schedule", {{"every", {{"interval", "twoweeks"}, {"count", 0}}}}}}, ""},
      {"interval with an empty object", {{"schedule", {{"interval", Json::object()}}}}, "missing field `interval`"},
      {"interval with an hour of 300", {{"schedule", {{"interval", {{"interval", {{"hour", 300}}}}}}}}, "expected u8"},
      {"interval with fields", {{"schedule", {{"interval", {{"interval", {{"hour", 9}, {"minute", 30}}}}}}}}, ""},
      {"schedule with two variants", {{"schedule", {{"at", {{"date", "2030-01-01T00:00:00Z"}}}, {"every", Json::object()}}}}, "exactly one of `at`, `interval`, `every`"},
      {"schedule of another variant", {{"schedule", {{"daily", Json::object()}}}}, "expected one of `at`, `interval`, `every`"},
      {"id beyond i32", {{"id", 2147483648LL}}, "expected i32"},
      {"id at the i32 minimum", {{"id", -2147483648LL}}, ""},
      {"id as text", {{"id", "7"}}, "expected i32"},
      {"unknown keys", {{"tag", "x"}, {"data", {1, 2}}}, ""},
      {"title as a number", {{"title", 3}}, "expected a string"},
      {"silent as text", {{"silent", "yes"}}, "expected a boolean"},
      {"attachment with a relative url", {{"attachments", {{{"id", "a"}, {"url", "pics/a.png"}}}}}, "relative URL without a base"},
      {"attachment without url", {{"attachments", {{{"id", "a"}}}}}, "missing field `url`"},
      {"attachment with a file url", {{"attachments", {{{"id", "a"}, {"url", "file:///tmp/a.png"}}}}}, ""},
      {"extra not an object", {{"extra", {1}}}, "expected a map"},
      {"inbox lines of numbers", {{"inboxLines", {1}}}, "expected a string"},
      {"array of 19", Json(std::vector<Json>(19, nullptr)), "expected struct NotificationData with 20 elements"},
      {"a string", "hello", "expected struct NotificationData"},
  };
  for (const auto& c : cases) {
    std::string r = reason(c.options);
    // An accepted row compares the whole reason with the empty string, so an unexpected refusal
    // prints its text.
    if (c.reason_end.empty()) EXPECT_EQ(r, "") << c.what;
    else EXPECT_TRUE(!r.empty() && ends_with(r, c.reason_end)) << c.what << ": " << r;
  }
}

// Options may also come as an array in which the position names the field; ReaderCases shows that
// 19 elements are refused. The text values all differ, so a table shifted by one position puts a
// wrong value in some field and fails.
TEST(NotificationOptions, ArrayFormReadsInTheTableOrder) {
  std::vector<Json> a(20, nullptr);
  a[0] = 42;
  a[2] = "Title";
  a[3] = "Body";
  a[7] = "reminder";
  a[9] = false;
  a[17] = a[18] = a[19] = false;
  a[11] = a[15] = Json::array();
  a[10] = "bell";
  a[12] = "dialog-information";
  a[16] = {{"key", "k"}};
  // Called directly and not through reason(), so a refusal throws and fails the test. Elements
  // left null above, such as 1 and 4, must therefore be accepted.
  nt::NotificationData n = nt::read_options(Json(a));
  EXPECT_EQ(n.id, 42);
  EXPECT_EQ(n.title, "Title");
  EXPECT_EQ(n.body, "Body");
  EXPECT_EQ(n.action_type_id, "reminder");
  EXPECT_EQ(n.sound, "bell");
  EXPECT_EQ(n.icon, "dialog-information");
  EXPECT_EQ(n.extra, (Json{{"key", "k"}}));
  // This is the only change to an array that was just accepted, so the refusal can come from
  // position 9 alone.
  a[9] = "no";  // groupSummary
  EXPECT_TRUE(ends_with(reason(Json(a)), "expected a boolean"));
}

TEST(NotificationOptions, MissingIdIsDrawnAtRandom) {
  std::set<std::int32_t> ids;
  // The set drops repeats. A fixed id would leave one entry after 16 rounds; the check below still
  // passes with 15, so it tolerates a single repeat.
  for (int i = 0; i < 16; ++i) ids.insert(*nt::read_options(Json::object()).id);
  EXPECT_GT(ids.size(), 14u);  // 16 draws of 2^32 values: a repeat is all but impossible
}

// Results are seconds since 1970 in UTC, with the offset subtracted: 01:00 at +01:00 is midnight
// UTC, and 19:00 on 31 December at -0500 is the same midnight. That third line also shows that the
// seconds and the colon in the offset may be left out.
TEST(NotificationOptions, Iso8601Moments) {
  EXPECT_EQ(nt::read_iso8601("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(nt::read_iso8601("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_EQ(nt::read_iso8601("1969-12-31T19:00-0500"), 0);
  // 19782 days of 86400 seconds make 1709164800, and 12 hours add 43200. The same day in 2023 does
  // not exist and gives nullopt on the next line, rather than rolling over to 1 March.
  EXPECT_EQ(nt::read_iso8601("2024-02-29T12:00:00Z"), 1709208000);
  EXPECT_EQ(nt::read_iso8601("2023-02-29T12:00:00Z"), std::nullopt);
  EXPECT_EQ(nt::read_iso8601("2024-01-01T24:00:00Z"), std::nullopt);
  EXPECT_EQ(nt::read_iso8601("2024-01-01"), std::nullopt);
  EXPECT_EQ(nt::read_iso8601("2024-01-01T10:00:00Zjunk"), std::nullopt);
}

// A name that does not pass is replaced by the fallback icon and raises no error, so a bad icon
// never costs the user the notification. Anything with a slash falls back, which keeps a page from
// pointing the server at a file.
TEST(NotificationOptions, OnlyThemedIconNamesPass) {
  EXPECT_EQ(nt::safe_icon(std::string("dialog-information")), "dialog-information");
  EXPECT_EQ(nt::safe_icon(std::string("app.marrowleaf_2")), "app.marrowleaf_2");
  EXPECT_EQ(nt::safe_icon(std::string("/etc/passwd")), "marrowleaf");
  EXPECT_EQ(nt::safe_icon(std::string("file:///home/u/x.png")), "marrowleaf");
  EXPECT_EQ(nt::safe_icon(std::string("../x")), "marrowleaf");
  EXPECT_EQ(nt::safe_icon(std::string(65, 'a')), "marrowleaf");
  EXPECT_EQ(nt::safe_icon(std::nullopt), "marrowleaf");
}

TEST(NotificationOptions, PageTextsAreCutAndEscapedForTheBus) {
  // The limit counts characters of the text before escaping, so the result may be longer than the
  // limit: two of the three "<" are kept and become eight bytes.
  struct Case {
    std::string text;
    size_t limit;
    bool markup;
    std::string want;
  };
  // Text that is already escaped is escaped again, so the user sees what the page wrote. D-Bus
  // strings must be valid UTF-8 without zero bytes, hence the byte ff and the zero byte each turn
  // into U+FFFD. Those two inputs give their length, as a plain literal would end at the zero. The
  // last expected value is split in two literals because "cd" would otherwise be read as more
  // digits of the hex escape.
  const Case cases[] = {
      {"Dentist", 256, false, "Dentist"},
      {"<b>x</b> & <a href=\"file:///etc/passwd\">y</a>", 256, false, "<b>x</b> & <a href=\"file:///etc/passwd\">y</a>"},
      {"<b>x</b> & <img src=\"/etc/passwd\"/>", 256, true, "&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=&quot;/etc/passwd&quot;/&gt;"},
      {"&amp;", 256, true, "&amp;amp;"},
      {std::string(100000, 'a'), 256, false, std::string(256, 'a')},
      // Cut by characters, never inside one.
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, false, "\xc3\xa9\xc3\xa9"},
      // The cut comes before escaping, so an entity is never split.
      {"<<<", 2, true, "&lt;&lt;"},
      {std::string("ab\xff", 3), 256, false, "ab\xef\xbf\xbd"},
      {std::string("ab\0cd", 5), 256, false, "ab\xef\xbf\xbd" "cd"},
  };
  for (const auto& c : cases) EXPECT_EQ(nt::safe_text(c.text, c.limit, c.markup), c.want) << c.text.substr(0, 40);
  // Unlike the icon, a sound has no fallback: a name that does not pass gives nullopt, and the
  // notification then goes out without a sound.
  EXPECT_EQ(nt::safe_sound(std::string("message-new-instant")), "message-new-instant");
  EXPECT_EQ(nt::safe_sound(std::string("/usr/share/sounds/alarm.oga")), std::nullopt);
  EXPECT_EQ(nt::safe_sound(std::string(65, 'a')), std::nullopt);
  EXPECT_EQ(nt::safe_sound(std::nullopt), std::nullopt);
}

// Covers the limits on types, actions per type, titles and ids. Nine types, four actions in a type
// or a title of 65 characters are each refused with an exception; the first block shows a small
// valid list for comparison.
TEST(NotificationOptions, ActionTypeLimits) {
  Json one = {{{"id", "reminder"}, {"actions", {{{"id", "open"}, {"title", "Open"}}, {{"id", "snooze"}, {"title", "Snooze"}}}}}};
  auto types = nt::read_action_types(one);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].actions[1].id, "snooze");
  Json nine = Json::array();
  // The ids 0 to 8 differ, so the refusal cannot come from a repeated id.
  for (int i = 0; i < 9; ++i) nine.push_back({{"id", std::to_string(i)}, {"actions", Json::array()}});
  EXPECT_THROW(nt::read_action_types(nine), std::invalid_argument);
  Json four = {{{"id", "t"}, {"actions", Json::array()}}};
  for (int i = 0; i < 4; ++i) four[0]["actions"].push_back({{"id", std::to_string(i)}, {"title", "x"}});
  EXPECT_THROW(nt::read_action_types(four), std::invalid_argument);
  Json long_title = {{{"id", "t"}, {"actions", {{{"id", "a"}, {"title", std::string(65, 'x')}}}}}};
  EXPECT_THROW(nt::read_action_types(long_title), std::invalid_argument);
  // 64 characters of two bytes each are still 64 characters.
  std::string umlauts;
  for (int i = 0; i < 64; ++i) umlauts += "\xc3\xa4";
  EXPECT_NO_THROW(nt::read_action_types(Json{{{"id", "t"}, {"actions", {{{"id", "a"}, {"title", umlauts}}}}}}));
  // Ids go to the bus and come back in the action event: short names only, and never the
  // bubble's own "default", which a page could otherwise register twice.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("default"), std::string("a b"), std::string("<b>"), std::string("x\ny")}) {
    EXPECT_THROW(nt::read_action_types(Json{{{"id", "t"}, {"actions", {{{"id", bad}, {"title", "x"}}}}}}), std::invalid_argument) << bad;
    // The same names tried as type ids. "default" is refused above as an action id; here that
    // round uses an empty id in its place, so the test leaves open whether a type may carry the
    // name.
    EXPECT_THROW(nt::read_action_types(Json{{{"id", bad == "default" ? "" : bad}, {"actions", Json::array()}}}), std::invalid_argument) << bad;
  }
  // With 65 refused above, 64 characters is the longest id, for a type as well as for an action.
  EXPECT_NO_THROW(nt::read_action_types(Json{{{"id", std::string(64, 't')}, {"actions", {{{"id", std::string(64, 'a')}, {"title", "x"}}}}}}));
}

// ---------------------------------------------------------------------------
// On a private session bus, with a stand-in notification server.

struct Bus : ::testing::Environment {
  // Stays -1 until fork has run, and TearDown signals only a positive pid: kill with -1 would
  // reach every process the user may signal.
  pid_t daemon = -1;
  std::string address;
  void SetUp() override {
    // The child writes its address into out[1], which becomes its standard output, and the parent
    // reads it from out[0].
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    daemon = fork();
    if (daemon == 0) {
      dup2(out[1], 1);
      // With --nofork the daemon stays in this child, so the pid that fork returned is the one
      // TearDown stops and reaps.
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr);
      // Reached only when exec fails. _exit skips the exit handlers and buffered output copied
      // from the test process; the pipe closes without a word, and the parent finds the address
      // empty.
      _exit(127);
    }
    // The parent's copy of the write end must go before the loop, or read would never report the
    // end of the pipe if the daemon failed to start.
    close(out[1]);
    // One byte at a time up to the newline, because a running daemon keeps its end open and the
    // end of the pipe would not come.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    // Has to happen before the first use of the session bus: GLib keeps one shared connection to
    // it per process, made with the address found at that moment. SetUp of an environment runs
    // before all tests.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      waitpid(daemon, nullptr, 0);
    }
  }
};
// Registered while statics are initialised, before the tests run. GoogleTest owns and deletes the
// object; this pointer only gives the bus tests the address.
Bus* const bus_env = static_cast<Bus*>(::testing::AddGlobalTestEnvironment(new Bus));

// An upper bound and not a delay: waits end as soon as their condition holds. When it runs out
// they return what there is, and the assertion that follows fails instead of the test hanging.
constexpr auto kLimit = std::chrono::seconds(20);

// GDBus itself rejects calls whose arguments do not match this description, so call() can unpack
// params without checking their types.
const char* kServerXml = R"(<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/><arg type="as"/>
<arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

// One Notify call as it arrived, with the id the server chose for it. A call that was held is
// answered with 999 by release_held, whatever given_id says here.
struct Recorded {
  std::string app, summary, body, icon, desktop_entry, sound;
  std::uint32_t replaces_id = 0, given_id = 0;
  // Key and label in turn, as on the wire, so two entries for each action.
  std::vector<std::string> actions;
};

// Owns org.freedesktop.Notifications on its own connection and thread; records each Notify.
class Server {
 public:
  // The thread is started in the body and not in the initialiser list, because thread_ is declared
  // before the mutex and the state that run() uses. The wait ends when the name is owned or lost;
  // if neither happens in time, state_ stays 0 and owns() says false.
  Server(const std::string& address, bool with_actions, bool with_markup = false) : actions_(with_actions), markup_(with_markup) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kLimit, [&] { return state_ != 0; });
  }
  ~Server() {
    // Must come before the loop ends, since answering a held call needs the connection that run()
    // closes afterwards.
    release_held();
    if (loop_) g_main_context_invoke(ctx_, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
  }
  bool owns() {
    std::lock_guard lock(mu_);
    return state_ == 1;
  }
  // Affects Notify alone: calls are still recorded but get no answer, while GetCapabilities and
  // the rest reply as usual.
  void hang(bool on) {
    std::lock_guard lock(mu_);
    hang_ = on;
  }
  // Gives a copy taken under the lock. It holds fewer than n calls if the time ran out, so callers
  // assert the size before they index.
  std::vector<Recorded> wait_for(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kLimit, [&] { return calls_.size() >= n; });
    return calls_;
  }
  size_t held() {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  bool wait_held(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kLimit, [&] { return held_.size() >= n; });
  }
  // From the server's own connection, as a real server would.
  void invoke_action(std::uint32_t id, const std::string& action) {
    // Sinking the floating variant gives the pair a reference of its own, which lasts until the
    // callback on the server's thread has sent the signal; the callback then frees both.
    auto* args = new std::pair<Server*, GVariant*>(this, g_variant_ref_sink(g_variant_new("(us)", id, action.c_str())));
    g_main_context_invoke(
        ctx_,
        [](gpointer p) {
          auto* a = static_cast<std::pair<Server*, GVariant*>*>(p);
          // Without a destination the signal is broadcast, so a Service also hears of ids it never
          // showed and has to sort them out itself.
          g_dbus_connection_emit_signal(a->first->bus_, nullptr, "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "ActionInvoked", a->second, nullptr);
          g_variant_unref(a->second);
          delete a;
          return G_SOURCE_REMOVE;
        },
        args);
  }
  void release_held() {
    std::vector<GDBusMethodInvocation*> held;
    {
      std::lock_guard lock(mu_);
      // Swapping empties the list under the lock and lets the answers go out without it. An
      // invocation may be answered only once, and none can be picked up twice this way.
      held.swap(held_);
    }
    for (auto* inv : held) g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 999u));
  }

 private:
  void run(const std::string& address) {
    ctx_ = g_main_context_new();
    // GDBus delivers method calls and name callbacks to the context that is the thread's default
    // at registration, so this must precede the calls below.
    g_main_context_push_thread_default(ctx_);
    GMainLoop* loop = g_main_loop_new(ctx_, FALSE);
    // A private connection and not the shared session one, so that the server and the client under
    // test are separate peers on the bus and closing this one leaves the client's alone.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
    // The object is in place before the name is requested, so whoever sees the name can call
    // Notify at once.
    guint object = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    guint name = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) { static_cast<Server*>(d)->set_state(1); },
        [](GDBusConnection*, const gchar*, gpointer d) { static_cast<Server*>(d)->set_state(2); }, this, nullptr);
    // Set before the loop runs: the callbacks that change state_ are dispatched by the loop, so
    // loop_ is ready by the time owns() is true.
    loop_ = loop;
    g_main_loop_run(loop);
    // Undoes the set-up in reverse. The destructor joins this thread, so the name is free once it
    // returns, which PermissionFollowsTheServersPresence relies on.
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }
  void set_state(int s) {
    {
      std::lock_guard lock(mu_);
      // Only the first outcome counts; losing the name later leaves state_ at 1.
      if (state_ == 0) state_ = s;
    }
    cv_.notify_all();
  }
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                   GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Server*>(data);
    std::string m = method;
    if (m == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&b, "s", "body");
      // Left out when the test asks for a server without actions or markup, which is how the
      // Service learns what it may send.
      if (self->actions_) g_variant_builder_add(&b, "s", "actions");
      if (self->markup_) g_variant_builder_add(&b, "s", "body-markup");
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
    } else if (m == "CloseNotification") {
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "Notify") {
      Recorded r;
      const char *app, *icon, *summary, *body;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // The "&s" strings point into params and are copied into r below. The action iterator and
      // the hints are owned here and have to be freed.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &r.replaces_id, &icon, &summary, &body, &actions, &hints, &timeout);
      r.app = app, r.icon = icon, r.summary = summary, r.body = body;
      const char* a;
      while (g_variant_iter_next(actions, "&s", &a)) r.actions.push_back(a);
      g_variant_iter_free(actions);
      const char* v = nullptr;
      // A hint that is absent leaves its field empty, which is how a test sees that no sound was
      // sent.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &v)) r.desktop_entry = v;
      if (g_variant_lookup(hints, "sound-name", "&s", &v)) r.sound = v;
      g_variant_unref(hints);
      std::unique_lock lock(self->mu_);
      // A replacing call keeps the id it names; new bubbles count up from 101, as next_id_ starts
      // at 100 and is raised first.
      r.given_id = r.replaces_id ? r.replaces_id : ++self->next_id_;
      self->calls_.push_back(r);
      if (self->hang_) {
        self->held_.push_back(inv);
      } else {
        lock.unlock();
        // invoke_action emits from this same thread, so a signal leaves after this reply and the
        // client knows the id before a click names it.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", r.given_id));
      }
      self->cv_.notify_all();
    }
  }

  const bool actions_;
  const bool markup_;
  std::thread thread_;
  // Guards state_, hang_, next_id_, calls_ and held_. bus_, ctx_ and loop_ are written by run()
  // before state_ changes, so they can be read once owns() is true.
  std::mutex mu_;
  std::condition_variable cv_;
  int state_ = 0;  // 1 owned, 2 lost
  bool hang_ = false;
  std::uint32_t next_id_ = 100;
  std::vector<Recorded> calls_;
  std::vector<GDBusMethodInvocation*> held_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

// Collects what the Service reports, possibly from another thread, hence the lock. Declare it
// before the Service, whose callback refers to it.
struct Actions {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<nt::ActionInvoked> got;
  void add(const nt::ActionInvoked& a) {
    std::lock_guard lock(mu);
    got.push_back(a);
    cv.notify_all();
  }
  // Returns at the nth action without waiting for surplus ones, so a test that expects a click to
  // be ignored sends that click first.
  std::vector<nt::ActionInvoked> wait_for(size_t n, std::chrono::milliseconds limit = kLimit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return got.size() >= n; });
    return got;
  }
};

std::vector<nt::ActionType> reminder_type() {
  return {{"reminder", {{"open", "Open"}, {"snooze", "Snooze 10 min"}}}};
}

// Goes through read_options like a call from a page. The type "reminder" is named even in tests
// that never register it.
nt::NotificationData note(std::int32_t id, const std::string& title, Json extra = Json::object()) {
  return nt::read_options({{"id", id}, {"title", title}, {"body", "10:00"}, {"actionTypeId", "reminder"}, {"extra", extra}, {"sound", "bell"}});
}

TEST(NotificationBus, PermissionFollowsTheServersPresence) {
  EXPECT_FALSE(nt::server_available());
  {
    Server server(bus_env->address, true);
    ASSERT_TRUE(server.owns());
    EXPECT_TRUE(nt::server_available());
  }
  EXPECT_FALSE(nt::server_available());
}

TEST(NotificationBus, NotifyCarriesHintsActionsAndReplacesItsBubble) {
  Server server(bus_env->address, true);
  ASSERT_TRUE(server.owns());
  Actions got;
  {
    nt::Service service("marrowleaf", [&](const nt::ActionInvoked& a) { got.add(a); });
    service.set_action_types(reminder_type());
    service.notify(note(7, "Dentist", {{"key", "n1|2030-01-01|b5"}, {"itemId", "n1"}}));
    auto calls = server.wait_for(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Dentist");
    EXPECT_EQ(calls[0].body, "10:00");
    EXPECT_EQ(calls[0].icon, "marrowleaf");
    EXPECT_EQ(calls[0].desktop_entry, "marrowleaf");
    EXPECT_EQ(calls[0].sound, "bell");
    EXPECT_EQ(calls[0].replaces_id, 0u);
    // The first pair is not in reminder_type(): the Service adds "default" itself, followed by the
    // two actions of the type.
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open", "open", "Open", "snooze", "Snooze 10 min"}));

    // The same id again replaces the bubble the server gave it.
    service.notify(note(7, "Dentist again"));
    calls = server.wait_for(2);
    ASSERT_EQ(calls.size(), 2u);
    // On this fresh server the first bubble got 101, so the second call must carry 101: the page's
    // id 7 is mapped to the server's id.
    EXPECT_EQ(calls[1].replaces_id, calls[0].given_id);
    EXPECT_EQ(calls[1].summary, "Dentist again");

    service.notify(nt::read_options({{"id", 8}, {"title", "Other"}, {"icon", "/home/u/evil.png"}}));
    calls = server.wait_for(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].icon, "marrowleaf");
    EXPECT_TRUE(calls[2].actions.empty());  // no action type: no actions
    EXPECT_EQ(calls[2].replaces_id, 0u);

    // A click on a foreign bubble does nothing; one on ours reports its action and extra.
    server.invoke_action(4242, "open");
    // Sent after the foreign click, so a wrong report of that one would stand at index 0 and fail
    // the checks below.
    server.invoke_action(calls[1].given_id, "snooze");
    auto actions = got.wait_for(1);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].id, 7);
    EXPECT_EQ(actions[0].action_type_id, "reminder");
    EXPECT_EQ(actions[0].action_id, "snooze");
    EXPECT_EQ(actions[0].extra, Json::object());  // the second notify's extra
  }
}

TEST(NotificationBus, HostileTextsReachTheServerCutAndEscaped) {
  const std::string body = "<a href=\"https://evil.example\">x</a> & " + std::string(50000, 'b');
  const std::string title = "<b>" + std::string(50000, 't');
  for (bool markup : {false, true}) {
    Server server(bus_env->address, false, markup);
    ASSERT_TRUE(server.owns());
    nt::Service service("marrowleaf", nullptr);
    service.notify(nt::read_options({{"id", 3}, {"title", title}, {"body", body}, {"sound", "/home/u/alarm.oga"}}));
    auto calls = server.wait_for(1);
    ASSERT_EQ(calls.size(), 1u);
    // The title is plain text in both rounds, cut but never escaped. It is ASCII, so substr, which
    // counts bytes, cuts at the same place.
    EXPECT_EQ(calls[0].summary, title.substr(0, nt::kMaxTitle));
    EXPECT_EQ(calls[0].body, nt::safe_text(body, nt::kMaxBody, markup));
    // rfind with position 0 asks whether the body starts with this text. The line above takes its
    // expected value from safe_text itself; this one spells the escaped form out.
    EXPECT_EQ(calls[0].body.rfind(markup ? "&lt;a href=&quot;https://evil.example&quot;&gt;x&lt;/a&gt; &amp; bbb" : "<a href", 0), 0u);
    EXPECT_EQ(calls[0].sound, "");
  }
}

TEST(NotificationBus, NoActionsWithoutTheServersCapability) {
  Server server(bus_env->address, false);
  ASSERT_TRUE(server.owns());
  nt::Service service("marrowleaf", nullptr);
  // The type is registered and note() names it, so an empty action list can only come from the
  // server's missing capability.
  service.set_action_types(reminder_type());
  service.notify(note(9, "Plain"));
  auto calls = server.wait_for(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].actions.empty());
}

TEST(NotificationBus, AHangingServerHoldsUpOnlyTheDeliveryThread) {
  Server server(bus_env->address, true);
  ASSERT_TRUE(server.owns());
  server.hang(true);
  nt::Service service("marrowleaf", nullptr);
  service.notify(note(11, "First"));
  ASSERT_TRUE(server.wait_held(1));
  // The next notify queues behind the held one and returns; the permission still answers.
  service.notify(note(12, "Second"));
  EXPECT_TRUE(nt::server_available());
  // "Second" has not reached the server, because the delivery thread is still waiting for the
  // answer to "First".
  EXPECT_EQ(server.held(), 1u);
  // Off before the release: "Second" is sent once "First" is answered and would otherwise be held
  // in turn.
  server.hang(false);
  server.release_held();
  auto calls = server.wait_for(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].summary, "Second");
}

TEST(NotificationBus, WhatQueuedTooLongBehindAHangingServerIsDropped) {
  Server server(bus_env->address, true);
  ASSERT_TRUE(server.owns());
  server.hang(true);
  std::atomic<std::int64_t> ms{0};
  // The Service takes its time from this atomic, so the test moves the clock by hand and no real
  // time has to pass.
  nt::Service service("marrowleaf", nullptr, [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); });
  service.notify(note(21, "Held"));
  ASSERT_TRUE(server.wait_held(1));
  service.notify(note(22, "Stale"));
  // "Stale" was queued at 0 and "Fresh" is queued at the limit. With the clock one millisecond
  // further, their ages are limit + 1 and 1, so only the first is dropped.
  ms = nt::kStaleDelivery.count();
  service.notify(note(23, "Fresh"));
  ms = nt::kStaleDelivery.count() + 1;  // "Stale" is now one millisecond past the limit
  server.hang(false);
  server.release_held();
  auto calls = server.wait_for(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].summary, "Held");
  EXPECT_EQ(calls[1].summary, "Fresh");
  // Nothing else comes after it.
  service.notify(note(24, "Last"));
  // The clock stands still, so "Last" has age 0. A late "Stale" would arrive before it and take
  // index 2.
  calls = server.wait_for(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].summary, "Last");
}

TEST(NotificationBus, BubblesAServerNeverClosesAreKeptOnlyUpToTheLimit) {
  Server server(bus_env->address, true);
  ASSERT_TRUE(server.owns());
  Actions got;
  nt::Service service("marrowleaf", [&](const nt::ActionInvoked& a) { got.add(a); });
  service.set_action_types(reminder_type());
  // One more than the Service keeps, so the oldest bubble alone is pushed out.
  const int count = static_cast<int>(nt::kMaxShown) + 1;
  for (int i = 1; i <= count; ++i) service.notify(note(i, "n" + std::to_string(i)));
  auto calls = server.wait_for(count);
  ASSERT_EQ(calls.size(), static_cast<size_t>(count));
  // The first was let go when the last came; the second is still kept.
  server.invoke_action(calls[0].given_id, "open");
  server.invoke_action(calls[1].given_id, "open");
  server.invoke_action(calls[count - 1].given_id, "open");
  // Three clicks were sent and two are expected. The click on the first bubble went out first, so
  // if it were still known it would come before id 2.
  auto actions = got.wait_for(2);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].id, 2);
  EXPECT_EQ(actions[1].id, count);
}

}  // namespace
