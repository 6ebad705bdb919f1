// Window tests: a real GTK window with a WebKit webview (needs $DISPLAY, e.g. Xvfb).
// The test pages report back through an application command.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "framework/plugins/fs.hpp"
#include "framework/plugins/opener.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;

// Filled by the page handler, the command handler and the load callback while a test pumps the
// loop, and read by the test bodies; each access holds mu. One instance serves the whole run and
// is not reset between tests, so entries of earlier windows stay. Tests keep apart by giving each
// window its own label.
struct Reports {
  std::mutex mu;
  // The key is the window label, a colon and the page's own key, such as "cmd:json". A second
  // report under the same key replaces the first, so a helper that is asked twice needs the old
  // entry erased in between.
  std::map<std::string, Json> by_key;
  // The url of an entry is not a bare address: the load callback puts the window label and a space
  // in front of it.
  std::vector<PageLoadEvent> loads;
  std::vector<Json> native_events;
  int echo_calls_from_foreign = 0;
  int echo_calls_from_own_frames = 0;
  std::vector<std::string> landed;  // queries of /landed.png: a document we refused loaded after all
  // One entry per pageshow, repeats included, so the number of equal addresses tells how often a
  // page came up or was brought back.
  std::map<std::string, std::vector<std::string>> shown;  // window -> addresses its pages were shown at
};
Reports g_reports;
// Released from its owner in SetUpTestSuite and kept until the process ends; the tests share it,
// so windows that a test leaves open are still there for the next one.
App* g_app = nullptr;
// Must be set before a page is served or a permission asked: serve() writes it into the scripts,
// and the permission check derives the granted directory from it.
std::string g_note;  // a note the fs scope of the test pages allows

// What the process writes to standard error, kept line by line on its way through: the
// framework says there when it refuses a navigation, which nothing else shows.
class StderrLines {
 public:
  // Puts a pipe in place of descriptor 2. The old stderr is duplicated first, since dup2 closes
  // it, and the spare write end is closed because descriptor 2 now stands for it. If pipe() fails,
  // stderr stays as it was and count() finds nothing.
  StderrLines() {
    int fds[2];
    if (pipe(fds) != 0) return;
    original_ = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    // The detached thread uses this object for as long as descriptor 2 is open, so the object must
    // outlive it; that is why it is made with new and not deleted. Without a steady reader the
    // pipe would fill up and block whoever writes to stderr.
    std::thread([this, in = fds[0]] {
      char buf[4096];
      for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
        // A failed write to the real stderr is ignored; the text is still recorded below, so the
        // counts do not depend on it.
        if (write(original_, buf, size_t(n)) < 0) {
        }
        std::lock_guard lock(mu_);
        text_.append(buf, size_t(n));
      }
    }).detach();
  }
  // The line break is part of the search, so a line counts once it is complete, even if it arrived
  // in several reads. Text before the match on the same line does not matter. Nothing is ever
  // removed from the text, so callers take a count beforehand and look for an increase.
  size_t count(const std::string& line) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (size_t at = text_.find(line + "\n"); at != std::string::npos; at = text_.find(line + "\n", at + 1)) ++n;
    return n;
  }

 private:
  int original_ = -1;
  std::mutex mu_;
  std::string text_;
};
// Created before the application is built, so that what the framework writes from then on is
// recorded.
StderrLines* g_stderr = nullptr;

// Runs before the page's own script and leaves it `fw` and `check` as globals. check() turns a
// result into {ok: ...} and a rejection into {err: ...}, and waits until the report is answered,
// so a script that awaits its checks delivers them in order.
const char* kHarness = R"JS(
const fw = window.__FW__;
// Loaded or brought back from the history: the test waits for this.
window.addEventListener("pageshow", () => fw.invoke("report", { key: "shown", value: location.href }));
async function check(key, fn) {
  let value;
  try { value = { ok: await fn() }; } catch (e) { value = { err: e }; }
  await fw.invoke("report", { key, value });
}
)JS";

// Each test page runs its checks from /<name>.js under a strict policy like the real one.
std::map<std::string, std::string> g_scripts = {
    {"/commands.js", R"JS(
(async () => {
  await check("unknown", () => fw.invoke("no_such_command", {}));
  await check("unknown_case", () => fw.invoke("Echo", {}));
  await check("json", () => fw.invoke("echo", { a: [1, "x", null], u: "\u00fc\u4e2d", n: 1.5 }));
  await check("no_args", () => fw.invoke("echo"));
  const size = 5 * 1024 * 1024;
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i++) data[i] = (i * 31 + (i >> 11)) & 255;
  await check("binary", async () => {
    const back = new Uint8Array(await fw.invoke("bytes_reversed", data));
    if (back.length !== size) return "length " + back.length;
    for (let i = 0; i < size; i++) if (back[i] !== data[size - 1 - i]) return "differs at " + i;
    return "intact";
  });
  await check("async", () => fw.invoke("from_worker", { n: 41 }));
  await check("dropped", () => fw.invoke("drops_answer"));
  await check("throws", () => fw.invoke("throws"));
  await check("bad_arg", () => fw.invoke("needs_bool", { flag: "yes" }));
  await check("refused_plugin", () => fw.invoke("plugin:window|maximize"));
  await check("missing_plugin", () => fw.invoke("plugin:nothing|x"));
  await check("plugin", () => fw.invoke("plugin:sample|ping", { v: 2 }));
  await check("plugin_unknown", () => fw.invoke("plugin:sample|nope"));
  await check("builtin", () => fw.app.getName());
  await check("plugin_script", () => window.__SAMPLE_PLUGIN__);
  await check("label", () => fw.window.label);
  const got = new Promise((res) => fw.listen("native-ping", (e) => res(e.payload)));
  await fw.invoke("emit_back", {});
  await check("event", () => got);
  await check("page_emit", () => fw.emit("page-ping", { from: "page" }).then(() => "sent"));
  await fw.invoke("report", { key: "done", value: true });
})();
)JS"},
    {"/foreign.js", R"JS(
window.t = { where: () => check("where", () => ({ href: location.href, fw: typeof window.__FW__ })) };
(async () => {
  // An iframe with an opaque origin (sandboxed) and a script of its own: it must not reach
  // the command channel, nor the page's bindings.
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.srcdoc = '<script src="app://localhost/frame.js"></script>';
  const fromFrame = new Promise((res) => window.addEventListener("message", (e) => res(e.data)));
  document.body.appendChild(frame);
  await check("frame", () => fromFrame);
  await check("window_open", () => String(window.open("app://localhost/other.html")));
  await fw.invoke("report", { key: "done", value: true });
})();
)JS"},
    {"/channel.js", R"JS(
// Driven by the test through eval: each helper reports what it saw.
window.t = {
  // The top frame's own command.
  top: () => check("top_read", async () =>
    new TextDecoder().decode(await fw.invoke("plugin:fs|read_file", { path: NOTE }))),
  frames: async () => {
    // A frame of the page's own origin calling the channel itself, as its script could.
    const blank = document.createElement("iframe");
    document.body.appendChild(blank);
    await check("blank_frame", async () => ({
      origin: blank.contentWindow.origin,
      fw: typeof blank.contentWindow.__FW__,
      answer: await readThroughChannel(blank.contentWindow),
    }));
    // An srcdoc document: of the page's origin, under the page's policy (a page-scheme or
    // blob: document never loads into a frame).
    const fromOwn = new Promise((res) => window.addEventListener("message", (e) => res(e.data), { once: true }));
    const frame = document.createElement("iframe");
    frame.srcdoc = '<!doctype html><script src="app://localhost/own_frame.js"></script>';
    document.body.appendChild(frame);
    await check("own_frame", () => fromOwn);
    await check("top_after_frames", () => fw.app.getName());
  },
  where: () => check("where", () => ({ href: location.href, fw: typeof window.__FW__ })),
};
fw.invoke("report", { key: "ready", value: location.href });
)JS"},
    {"/own_frame.js", R"JS(
(async () => {
  const out = { origin: window.origin, fw: typeof window.__FW__, answer: await readThroughChannel(window) };
  // A frame of the page's origin reaches the page's realm: a getter it puts on the page's
  // Object.prototype is consulted by fetch for every member of a request's options.
  let key;
  parent.Object.defineProperty(parent.Object.prototype, "signal", {
    configurable: true,
    get() { if (this && this.headers) key = this.headers["X-FW-Channel-Key"]; return undefined; },
  });
  await parent.__FW__.app.getName().catch(() => {});
  delete parent.Object.prototype.signal;
  out.stolen_key = typeof key;
  out.with_stolen_key = await window.fetch("ipc://localhost/" + encodeURIComponent("plugin:fs|read_file"), {
    method: "POST", headers: { "Content-Type": "application/json", "X-FW-Channel-Key": String(key) },
    body: JSON.stringify({ path: NOTE }),
  }).then((r) => r.status, (e) => String(e));
  parent.postMessage(out, "*");
})();
)JS"},
    {"/reach.js", R"JS(
// Frames of the page's own origin whose script calls the command channel through the page:
// a page-scheme document and a blob: document the page made.
window.t = {
  frames: () => {
    const html = '<!doctype html><script src="app://localhost/reach_frame.js"></script>';
    for (const src of ["/reach_frame.html", URL.createObjectURL(new Blob([html], { type: "text/html" }))]) {
      const frame = document.createElement("iframe");
      frame.src = src;
      document.body.appendChild(frame);
    }
  },
  top: () => check("top_echo", () => fw.invoke("echo", { from: "top" })),
  reveal: (paths) => (async () => {
    const out = {};
    for (const [name, path] of Object.entries(paths))
      out[name] = await fw.invoke("plugin:opener|reveal_item_in_dir", { path }).then((v) => ({ ok: v }), (e) => ({ err: e }));
    await fw.invoke("report", { key: "revealed", value: out });
  })(),
};
fw.invoke("report", { key: "ready", value: location.href });
)JS"},
    {"/reach_frame.js", R"JS(
(async () => {
  const answer = await parent.__FW__.invoke("echo", { from: "own frame", at: location.protocol })
    .then((v) => ({ ok: v }), (e) => ({ err: e }));
  await parent.__FW__.invoke("report", { key: "frame_call " + location.protocol, value: answer }).catch(() => {});
})();
)JS"},
    {"/frame.js", R"JS(
(async () => {
  const out = { hasFw: typeof window.__FW__ };
  try {
    const r = await fetch("ipc://localhost/echo", { method: "POST", body: "{\"from\":\"frame\"}",
                                                   headers: { "Content-Type": "application/json" } });
    out.status = r.status;
  } catch (e) { out.fetch = "failed"; }
  try { out.parent = typeof window.parent.__FW__; } catch (e) { out.parent = "blocked"; }
  window.parent.postMessage(out, "*");
})();
)JS"},
};

// The request a page script can make of the channel by itself: everything fw.js sends
// but the channel key, which the script never sees.
const char* kReadThroughChannel = R"JS(
const NOTE = __NOTE__;
// ?go=<address>: once loaded, the page navigates there on its own (no user's click).
// Only once per address: a page the framework brings back must not go again.
const goTo = new URLSearchParams(location.search).get("go");
if (goTo && window.parent === window && !sessionStorage.getItem("went " + location.href)) {
  sessionStorage.setItem("went " + location.href, "1");
  window.addEventListener("load", () => setTimeout(() => {
    const html = '<img src="app://localhost/landed.png?blob">';
    location.href = goTo === "blob:" ? URL.createObjectURL(new Blob([html], { type: "text/html" })) : goTo;
  }, 0));
}
function readThroughChannel(win) {
  return win.fetch("ipc://localhost/" + encodeURIComponent("plugin:fs|read_file"), {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ path: NOTE }),
  }).then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ failed: String(e) }));
}
)JS";

// Answers the page scheme from memory. Exact paths come first, then the table of scripts; whatever
// is left becomes an HTML page that loads the harness and a script of the same name. The order
// matters: /own_frame.js is also in the table, but there it lacks the helpers it calls.
SchemeResponse serve(const SchemeRequest& r) {
  const std::string csp =
      "default-src 'self'; script-src 'self'; connect-src 'self' ipc://localhost; frame-src 'self' blob:";
  auto html = [&](const std::string& script) {
    // Deferred scripts run in document order, so the harness has defined its globals, and the body
    // exists, by the time the page's script appends frames to it.
    std::string body = "<!doctype html><html><head><meta charset=utf-8><script defer src=\"/harness.js\"></script>"
                       "<script defer src=\"" + script + "\"></script></head><body></body></html>";
    return SchemeResponse{200, {{"Content-Type", "text/html"}, {"Content-Security-Policy", csp}},
                          Bytes(body.begin(), body.end())};
  };
  auto js = [](const std::string& text) {
    return SchemeResponse{200, {{"Content-Type", "text/javascript"}}, Bytes(text.begin(), text.end())};
  };
  // Puts the channel helper in front of a script and fills in the note's path. dump() yields a
  // quoted and escaped string, which is also a valid JavaScript literal. The search cannot miss,
  // because the helper text itself contains the eight-character marker.
  auto with_note = [](std::string text) {
    text = kReadThroughChannel + text;
    text.replace(text.find("__NOTE__"), 8, Json(g_note).dump());
    return text;
  };
  if (r.path == "/harness.js") return js(with_note(kHarness));
  // This script runs in an srcdoc frame that does not load the harness, so NOTE and
  // readThroughChannel have to come with it.
  if (r.path == "/own_frame.js") return js(with_note(g_scripts.at(r.path)));
  if (r.path == "/landed.png") {
    // The request itself is the evidence: the image is asked for when a document that should have
    // been refused was loaded and drawn. The 404 that follows has no bearing on the test.
    std::lock_guard lock(g_reports.mu);
    g_reports.landed.push_back(r.query);
    return {404, {{"Content-Type", "text/plain"}}, {}};
  }
  if (auto it = g_scripts.find(r.path); it != g_scripts.end()) return js(it->second);
  // Served without the harness, since the frame's script goes through parent.__FW__ and needs no
  // bindings of its own.
  if (r.path == "/reach_frame.html") {
    std::string body = "<!doctype html><script src=\"/reach_frame.js\"></script>";
    return {200, {{"Content-Type", "text/html"}}, Bytes(body.begin(), body.end())};
  }
  if (r.path == "/frame.html") {
    std::string body = "<!doctype html><script src=\"/frame.js\"></script>";
    return {200, {{"Content-Type", "text/html"}}, Bytes(body.begin(), body.end())};
  }
  // "/commands.html" is cut at the dot to "/commands" and gets "/commands.js" as its script. A
  // path without a dot is kept whole, because find() then returns npos.
  std::string name = r.path.substr(0, r.path.find('.'));
  return html(name + ".js");
}

// Returning true means the command was taken, not that it was answered: drops_answer returns true
// with the resolver untouched. Returning false leads to the "not found" rejection the tests
// expect. Names are compared exactly, so "Echo" is not "echo".
bool commands(App& app, Invoke& inv) {
  const auto& c = inv.command;
  if (c == "report") {
    std::lock_guard lock(g_reports.mu);
    // An address shown is also appended to the window's list, because by_key keeps just the latest
    // value and could not tell one showing from two.
    if (inv.arg<std::string>("key") == "shown") g_reports.shown[inv.window].push_back(inv.arg<std::string>("value"));
    g_reports.by_key[inv.window + ":" + inv.arg<std::string>("key")] = inv.arg<Json>("value");
    inv.resolver.resolve(nullptr);
  } else if (c == "echo") {
    // Reading a member makes sense for an object alone, so the type is checked first. The two
    // marks "frame" and "own frame" tell which kind of frame got through; the tests expect both
    // counters to stay at zero.
    if (inv.args.is_object() && inv.args.value("from", "") == "frame") {
      std::lock_guard lock(g_reports.mu);
      ++g_reports.echo_calls_from_foreign;
    }
    if (inv.args.is_object() && inv.args.value("from", "") == "own frame") {
      std::lock_guard lock(g_reports.mu);
      ++g_reports.echo_calls_from_own_frames;
    }
    inv.resolver.resolve(inv.args);
  } else if (c == "bytes_reversed") {
    // A body is present when the page passed raw bytes, as it does with its Uint8Array; a JSON
    // call ends in the rejection.
    if (!inv.body) {
      inv.resolver.reject("expected a raw body");
    } else {
      // Reversing shows that the bytes really went through the native side: the page compares
      // back[i] with data[size - 1 - i] over 5 MiB, which a mere echo of its own data would fail.
      Bytes b(inv.body->rbegin(), inv.body->rend());
      inv.resolver.resolve_bytes(std::move(b));
    }
  } else if (c == "from_worker") {
    // The invocation is captured by value, because this function returns long before the worker
    // answers and the reference would dangle. The page sends n = 41 and expects 42.
    runtime::spawn([inv] {
      std::this_thread::sleep_for(20ms);
      inv.resolver.resolve(inv.arg<std::int64_t>("n") + 1);
    });
  } else if (c == "drops_answer") {
    // handled, but nobody answers
  } else if (c == "throws") {
    // The test expects the exception's text, "it broke", to reach the page as the rejection.
    throw std::runtime_error("it broke");
  } else if (c == "needs_bool") {
    // The page sends the string "yes" here, so arg<bool> throws before resolve() is reached, and
    // the test expects the message naming the argument, the command and both types.
    inv.resolver.resolve(inv.arg<bool>("flag"));
  } else if (c == "emit_back") {
    // The page registers its listener before it calls this command, so the event sent here cannot
    // come too early for it.
    app.emit("native-ping", Json{{"n", 7}});
    inv.resolver.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// Waits for a condition while the loop runs; the limit only bounds a broken run.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  // Must be called on the thread that runs GTK, and without holding g_reports.mu: the callbacks
  // dispatched here lock that mutex, and it is not recursive. Nothing is returned, so after a
  // timeout the caller has to test its condition again.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // Dispatches all that is ready without blocking, then sleeps briefly, so that conditions
    // changed by other threads, such as the stderr reader, are noticed too.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Returns a copy made under the lock. A key without a report gives a null value, which differs
// from the {ok: ...} and {err: ...} objects the tests compare with, so a missing report shows up
// as a failure.
Json report(const std::string& key) {
  std::lock_guard lock(g_reports.mu);
  auto it = g_reports.by_key.find(key);
  return it == g_reports.by_key.end() ? Json() : it->second;
}

bool has_report(const std::string& key) {
  std::lock_guard lock(g_reports.mu);
  return g_reports.by_key.count(key) > 0;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Keeps the application and the stderr pipe from being set up a second time.
    if (g_app) return;
    // The process id keeps simultaneous runs apart. TearDownTestSuite has to build the same path
    // again, since this variable is local to the function.
    static std::string home = std::filesystem::temp_directory_path() / ("fw-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(home + "/data");
    std::filesystem::create_directories(home + "/cache");
    // Set before the application is built, because GLib remembers its user directories after the
    // first lookup; a later change would leave the run working in the real home directory.
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    std::filesystem::create_directories(home + "/notes");
    g_note = home + "/notes/note.txt";
    std::ofstream(g_note) << "the note";
    g_stderr = new StderrLines;
    Plugin sample;
    sample.name = "sample";
    // Records the type of __FW__ at the moment the plugin's script runs. The test expects
    // "object", so the bindings have to be in place before plugin scripts.
    sample.page_script = "window.__SAMPLE_PLUGIN__ = typeof window.__FW__;";
    sample.command = [](App&, Invoke& inv) {
      // Returning false makes the framework answer "Command plugin:sample|nope not found" for a
      // name the plugin does not know.
      if (inv.plugin_command != "ping") return false;
      // Sends the scope back so that the page can show what the permission check granted: window
      // "cmd" calling with v = 2 gets pong 2 and a scope that allows "cmd".
      inv.resolver.resolve(Json{{"pong", inv.arg<std::int64_t>("v")}, {"scope", inv.scope}});
      return true;
    };
    Builder b;
    b.info({"Fw Test", "1.2.3", "org.example.fwtest", {}, std::nullopt, Json::object()})
        .plugin(sample)
        .plugin(fs::plugin())
        .plugin(opener::plugin())
        .invoke_handler(commands)
        .page_handler(serve)
        .spell_checking({"en_US", "xx_NONE"})
        .permission_check([](const CommandCheck& c) {
          // The text given here is what the page receives as the rejection, word for word.
          if (c.key == "plugin:window|maximize") return CheckResult::refuse("Command " + c.key + " not allowed by ACL");
          // This grant covers the note's directory and is tied to read_file; a different command
          // on the same directory gets the window label below as its scope instead.
          if (c.key == "plugin:fs|read_file")
            return CheckResult::allow(Json{{"allow", {{{"path", std::filesystem::path(g_note).parent_path() / "**"}}}}});
          return CheckResult::allow(Json{{"allow", {c.window}}});
        })
        .on_page_load([](App&, const Window& w, const PageLoadEvent& e) {
          std::lock_guard lock(g_reports.mu);
          g_reports.loads.push_back(PageLoadEvent(e.kind, w.label() + " " + e.url));
        });
    auto app = b.build();
    // Ownership is given up on purpose of the callbacks: windows and listeners go on using the
    // application after the last test.
    g_app = app.release();
    g_app->listen("page-ping", [](const Json& p) {
      std::lock_guard lock(g_reports.mu);
      g_reports.native_events.push_back(p);
    });
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail the run.
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("fw-test-" + std::to_string(getpid())), ec);
  }

  // The 600 by 500 size is relied on by the size test, which waits for exactly that. The label
  // must be new among the open windows, or create_window throws.
  static WindowConfig config(const std::string& label, const std::string& url) {
    WindowConfig c;
    c.label = label;
    c.url = url;
    c.title = label;
    c.width = 600;
    c.height = 500;
    return c;
  }
};

TEST_F(WindowTest, CommandsAnswerOnceWithJsonBytesOrRejection) {
  g_app->create_window(config("cmd", "commands.html"));
  // The script awaits each check before the next and reports "done" last, so once that has arrived
  // all the other keys are there and can be read without further waiting.
  pump_until([] { return has_report("cmd:done"); });
  ASSERT_TRUE(has_report("cmd:done")) << "the test page did not finish";

  EXPECT_EQ(report("cmd:unknown"), (Json{{"err", "Command no_such_command not found"}}));
  EXPECT_EQ(report("cmd:unknown_case"), (Json{{"err", "Command Echo not found"}}));
  EXPECT_EQ(report("cmd:json"), (Json{{"ok", {{"a", {1, "x", nullptr}}, {"u", "\u00fc\u4e2d"}, {"n", 1.5}}}}));
  EXPECT_EQ(report("cmd:no_args"), (Json{{"ok", Json::object()}}));
  EXPECT_EQ(report("cmd:binary"), (Json{{"ok", "intact"}}));
  EXPECT_EQ(report("cmd:async"), (Json{{"ok", 42}}));
  EXPECT_EQ(report("cmd:dropped"), (Json{{"err", "command drops_answer was dropped without an answer"}}));
  EXPECT_EQ(report("cmd:throws"), (Json{{"err", "it broke"}}));
  EXPECT_EQ(report("cmd:bad_arg"),
            (Json{{"err", "invalid args `flag` for command `needs_bool`: invalid type: string \"yes\", expected a boolean"}}));
  EXPECT_EQ(report("cmd:refused_plugin"), (Json{{"err", "Command plugin:window|maximize not allowed by ACL"}}));
  EXPECT_EQ(report("cmd:missing_plugin"), (Json{{"err", "plugin nothing not found"}}));
  EXPECT_EQ(report("cmd:plugin"), (Json{{"ok", {{"pong", 2}, {"scope", {{"allow", {"cmd"}}}}}}}));
  EXPECT_EQ(report("cmd:plugin_unknown"), (Json{{"err", "Command plugin:sample|nope not found"}}));
  EXPECT_EQ(report("cmd:builtin"), (Json{{"ok", "Fw Test"}}));
  EXPECT_EQ(report("cmd:plugin_script"), (Json{{"ok", "object"}}));
  EXPECT_EQ(report("cmd:label"), (Json{{"ok", "cmd"}}));
  EXPECT_EQ(report("cmd:event"), (Json{{"ok", {{"n", 7}}}}));
  EXPECT_EQ(report("cmd:page_emit"), (Json{{"ok", "sent"}}));
  // The page's emit was answered, but the native listener may still have to run, so the loop is
  // pumped until it did. The lock is taken afterwards, since the listener needs it.
  pump_until([] { std::lock_guard l(g_reports.mu); return !g_reports.native_events.empty(); });
  std::lock_guard lock(g_reports.mu);
  ASSERT_EQ(g_reports.native_events.size(), 1u);
  EXPECT_EQ(g_reports.native_events[0], (Json{{"from", "page"}}));
  bool finished = false;
  for (auto& e : g_reports.loads)
    if (e.kind == PageLoadEvent::Kind::Finished && e.url == "cmd app://localhost/commands.html") finished = true;
  EXPECT_TRUE(finished);
}

// Evaluates a helper of the page's window.t and waits for the report of that key.
Json ask_page(Window& w, const std::string& helper, const std::string& key) {
  {
    // Without this, an answer from an earlier call would satisfy the wait at once and the old
    // value would be returned.
    std::lock_guard lock(g_reports.mu);
    g_reports.by_key.erase(w.label() + ":" + key);
  }
  // The helper is called without arguments and must report under `key`, which may differ from its
  // name: "top" reports as "top_read" or "top_echo", depending on the page.
  w.eval("window.t." + helper + "()");
  pump_until([&] { return has_report(w.label() + ":" + key); });
  return report(w.label() + ":" + key);
}

// Compares whole addresses, query included, so the same page loaded with a different ?go= is
// counted separately.
long times_shown(Window& w, const std::string& page) {
  std::lock_guard lock(g_reports.mu);
  const auto& all = g_reports.shown[w.label()];
  return std::count(all.begin(), all.end(), page);
}

// Loads `page` with ?go=<url>, so that the page itself tries that navigation of its top
// frame once loaded, and waits until the framework has said it refused it and the page has
// been shown (twice where the framework had to bring it back); then the page answers where
// it is, which is what the test compares with the address it loaded.
Json navigate_and_ask(Window& w, const std::string& page, const std::string& url, bool brought_back,
                      std::string* loaded) {
  // Escapes the reserved characters too, so an address containing ":", "/" or "&" stays a single
  // parameter; the page gets it back decoded from URLSearchParams. The string belongs to the
  // caller and is released with g_free.
  char* escaped = g_uri_escape_string(url.c_str(), nullptr, FALSE);
  *loaded = "app://localhost/" + page + "?go=" + escaped;
  g_free(escaped);
  // The log names just the scheme: "about:blank" is expected as "[window] refused navigation to
  // about:...". about:srcdoc gives the same line, which is why the count is taken before the load
  // and an increase is awaited.
  const std::string line = "[window] refused navigation to " + url.substr(0, url.find(':')) + ":...";
  size_t refusals = g_stderr->count(line);
  w.eval("location.href = " + Json(*loaded).dump());
  pump_until([&] { return g_stderr->count(line) > refusals; });
  EXPECT_GT(g_stderr->count(line), refusals) << "no refusal of " << url;
  // The first showing is the load itself, the second the return after the refusal. The count is
  // absolute, so a window must not be given the same page and target twice.
  long shown = brought_back ? 2 : 1;
  pump_until([&] { return times_shown(w, *loaded) >= shown; });
  EXPECT_EQ(times_shown(w, *loaded), shown);
  return ask_page(w, "where", "where");
}

TEST_F(WindowTest, OtherOriginsNavigationAndNewWindowsAreRefused) {
  Window w = g_app->create_window(config("foreign", "foreign.html"));
  pump_until([] { return has_report("foreign:done"); });
  ASSERT_TRUE(has_report("foreign:done"));
  Json frame = report("foreign:frame")["ok"];
  EXPECT_EQ(frame["hasFw"], "undefined");
  EXPECT_EQ(frame["parent"], "blocked");
  // Either outcome will do: fetch fails inside the frame, or an answer comes back with a status
  // other than 200.
  EXPECT_TRUE(frame.contains("fetch") || (frame.contains("status") && frame["status"] != 200)) << frame;
  // window.open returned null, which the page turned into a string before reporting it.
  EXPECT_EQ(report("foreign:window_open"), (Json{{"ok", "null"}}));
  std::string page;
  Json where = navigate_and_ask(w, "foreign.html", "http://127.0.0.1:45678/away.html", false, &page);
  EXPECT_EQ(where, (Json{{"ok", {{"href", page}, {"fw", "object"}}}}));
  std::lock_guard lock(g_reports.mu);
  EXPECT_EQ(g_reports.echo_calls_from_foreign, 0);
  // The "cmd" window is still open if the first test ran before, and absent when this test runs
  // alone. Either way window.open must not have added one.
  EXPECT_EQ(g_app->windows().size(), size_t(g_app->get_window("cmd") ? 2 : 1));
}

// Frames of the page's own origin pass the Origin check; only the top frame's page script
// holds the channel key, so their own requests are refused.
TEST_F(WindowTest, FramesOfThePageItselfCannotCallCommands) {
  Window w = g_app->create_window(config("channel", "channel.html"));
  pump_until([] { return has_report("channel:ready"); });
  ASSERT_TRUE(has_report("channel:ready")) << "the test page did not come up";

  // Shows first that the top frame may read the note, so the 403 the frames get for the same
  // command and path cannot be due to the file scope.
  EXPECT_EQ(ask_page(w, "top", "top_read"), (Json{{"ok", "the note"}}));
  // Called directly because this helper reports several keys; the one awaited next is sent last.
  w.eval("window.t.frames()");
  pump_until([] { return has_report("channel:top_after_frames"); });
  ASSERT_TRUE(has_report("channel:top_after_frames")) << "the frames never answered";
  const Json refused = {{"status", 403}, {"text", "refused"}};
  EXPECT_EQ(report("channel:blank_frame"),
            (Json{{"ok", {{"origin", "app://localhost"}, {"fw", "undefined"}, {"answer", refused}}}}));
  // The getter planted on the page's Object.prototype must never see the channel key, so its type
  // is "undefined". The follow-up request then carries the text "undefined" as its key and is
  // refused with 403.
  EXPECT_EQ(report("channel:own_frame"), (Json{{"ok",
                                                  {{"origin", "app://localhost"},
                                                   {"fw", "undefined"},
                                                   {"answer", refused},
                                                   {"stolen_key", "undefined"},
                                                   {"with_stolen_key", 403}}}}));
  // The page itself goes on calling commands.
  EXPECT_EQ(report("channel:top_after_frames"), (Json{{"ok", "Fw Test"}}));
  EXPECT_EQ(ask_page(w, "top", "top_read"), (Json{{"ok", "the note"}}));
}

// A frame of the page's own origin shares the page's realm, so a call it makes through
// parent.__FW__ would look like the page's own: such documents never load into a frame,
// and the page's own calls go on.
TEST_F(WindowTest, FramesOfThePageOriginCannotCallThroughThePage) {
  Window w = g_app->create_window(config("reach", "reach.html"));
  pump_until([] { return has_report("reach:ready"); });
  ASSERT_TRUE(has_report("reach:ready")) << "the test page did not come up";
  const std::string line = "[window] refused a frame document of the page's origin";
  // Earlier refusals are subtracted, so refused() counts those of this test alone, over both kinds
  // of frame document.
  const size_t before = g_stderr->count(line + " (app:...)") + g_stderr->count(line + " (blob:...)");
  auto refused = [&] { return g_stderr->count(line + " (app:...)") + g_stderr->count(line + " (blob:...)") - before; };
  w.eval("window.t.frames()");
  // Ends on success, with one refusal for each of the two frames, but also when both frames got
  // their call through, so a failure is reported without waiting out the time limit.
  pump_until([&] { return refused() >= 2 || (has_report("reach:frame_call app:") && has_report("reach:frame_call blob:")); });
  EXPECT_EQ(refused(), 2u);
  EXPECT_FALSE(has_report("reach:frame_call app:")) << report("reach:frame_call app:");
  EXPECT_FALSE(has_report("reach:frame_call blob:")) << report("reach:frame_call blob:");
  EXPECT_EQ(ask_page(w, "top", "top_echo"), (Json{{"ok", {{"from", "top"}}}}));
  std::lock_guard lock(g_reports.mu);
  EXPECT_EQ(g_reports.echo_calls_from_own_frames, 0);
}

// The file manager shows only what the page was granted in the file system; a path outside
// is refused with one answer whether it exists or not, so the page learns nothing of it.
TEST_F(WindowTest, RevealTakesOnlyGrantedPaths) {
  // Two steps up from notes/note.txt, which is the temporary home made in SetUpTestSuite.
  const std::filesystem::path home = std::filesystem::path(g_note).parent_path().parent_path();
  std::filesystem::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh" / "id_ed25519") << "key";
  std::ofstream(home / "notes" / "other.txt") << "other";
  std::filesystem::create_directories(home / "granted");
  // Grants a directory at run time, so one of the paths below passes the scope and the test can
  // tell a refusal from a file that is merely absent.
  ASSERT_TRUE(fs::allow_directory((home / "granted").string(), true));
  // "ungranted" exists and "missing" does not, yet both must get the same words. Both lie in
  // notes/, which the permission check grants to read_file and not to the opener command.
  const Json paths = {{"hidden", (home / ".ssh" / "id_ed25519").string()},
                      {"ungranted", (home / "notes" / "other.txt").string()},
                      {"missing", (home / "notes" / "missing.txt").string()},
                      {"grantedMissing", (home / "granted" / "gone.txt").string()}};
  Window w = g_app->create_window(config("reveal", "reach.html"));
  pump_until([] { return has_report("reveal:ready"); });
  ASSERT_TRUE(has_report("reveal:ready")) << "the test page did not come up";
  // ask_page passes no arguments, so the call is written out here; the dumped JSON serves as the
  // object literal for reveal().
  w.eval("window.t.reveal(" + paths.dump() + ")");
  pump_until([] { return has_report("reveal:revealed"); });
  const Json got = report("reveal:revealed");
  for (const char* name : {"hidden", "ungranted", "missing"})
    EXPECT_EQ(got[name], (Json{{"err", "Not allowed to open path " + paths[name].get<std::string>()}})) << name;
  // A granted path gets past the scope (and is then looked for).
  EXPECT_EQ(got["grantedMissing"], (Json{{"err", "path does not exist: " + paths["grantedMissing"].get<std::string>()}}));
}

TEST_F(WindowTest, TheTopFrameStaysOnThePageScheme) {
  Window w = g_app->create_window(config("nav", "channel.html"));
  pump_until([] { return has_report("nav:ready"); });
  ASSERT_TRUE(has_report("nav:ready")) << "the test page did not come up";
  struct Case {
    std::string url;
    bool brought_back;  // the top frame took it (an empty document) and the page came back
  };
  const Case cases[] = {
      {"data:text/html,<img src=\"app://localhost/landed.png?data\">", false},
      {"blob:", false},  // the page makes a blob: document of <img src="/landed.png?blob">
      {"about:blank", false},
      {"about:srcdoc", true},
  };
  for (const auto& c : cases) {
    // Names the address in a failure message, since the cases share the same assertions.
    SCOPED_TRACE(c.url);
    std::string page;
    Json where = navigate_and_ask(w, "channel.html", c.url, c.brought_back, &page);
    EXPECT_EQ(where, (Json{{"ok", {{"href", page}, {"fw", "object"}}}}));
  }
  // Both the data: and the blob: document hold an image that asks for /landed.png, so an empty
  // list means neither of them was loaded, even for a moment.
  std::lock_guard lock(g_reports.mu);
  EXPECT_TRUE(g_reports.landed.empty()) << "a refused document loaded: " << Json(g_reports.landed);
}

TEST_F(WindowTest, SizesFollowTheRecord) {
  WindowConfig c = config("sized", "blank.html");
  c.min_width = 480;
  c.min_height = 480;
  Window w = g_app->create_window(c);
  pump_until([&] { return w.inner_size() == Size{600, 500}; });
  EXPECT_EQ(w.inner_size(), (Size{600, 500}));
  // Asks for less than the minimum of 480 by 480. The wait is for any change from 600 by 500, so a
  // wrong size is caught by the comparison and not by a timeout.
  w.set_size({300, 300});
  pump_until([&] { return w.inner_size() != Size{600, 500}; });
  EXPECT_EQ(w.inner_size(), (Size{480, 480}));

  WindowConfig f = config("fixed", "blank.html");
  f.width = 280;
  f.height = 485;
  f.resizable = false;
  Window fixed = g_app->create_window(f);
  pump_until([&] { return fixed.inner_size() == Size{280, 485}; });
  EXPECT_EQ(fixed.inner_size(), (Size{280, 485}));
  EXPECT_EQ(fixed.is_resizable(), std::optional<bool>(false));

  // The label "sized" is still in use by the first window, so a second one is refused; the next
  // line does the same for an address off the page scheme.
  EXPECT_THROW(g_app->create_window(config("sized", "x.html")), Error);
  EXPECT_THROW(g_app->create_window(config("web", "https://example.com/")), Error);
  fixed.destroy();
  // Destruction is completed by the loop, so the handle is used again after the window is really
  // gone; from then on its calls must report failure and not crash.
  pump_until([&] { return !fixed.exists(); });
  EXPECT_FALSE(fixed.show());
  // Expects no value at all, unlike a window that exists but is hidden, whose answer is an
  // optional holding false.
  EXPECT_FALSE(fixed.is_visible());
}

// Walks the widget tree and passes itself on as the callback; `out` must point to a vector of
// WebKitWebView pointers. gtk_container_forall visits internal children as well. The pointers are
// borrowed, so they hold as long as the widgets do.
void collect_webviews(GtkWidget* widget, gpointer out) {
  if (WEBKIT_IS_WEB_VIEW(widget)) static_cast<std::vector<WebKitWebView*>*>(out)->push_back(WEBKIT_WEB_VIEW(widget));
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect_webviews, out);
}

TEST_F(WindowTest, SpellCheckingUsesTheInstalledDictionariesGiven) {
  Window w = g_app->create_window(config("spell", "blank.html"));
  pump_until([&] { return w.exists(); }, 10s);
  std::vector<WebKitWebView*> views;
  // The list belongs to the caller and is freed below, but the windows in it do not.
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) collect_webviews(GTK_WIDGET(l->data), &views);
  g_list_free(tops);
  ASSERT_FALSE(views.empty());
  // The first view may belong to a window left by an earlier test; the check rests on the views
  // sharing the application's web context.
  WebKitWebContext* ctx = webkit_web_view_get_context(views.front());
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(ctx));
  std::vector<std::string> langs;
  // The array ends with a null pointer, may itself be null and belongs to the context, so its
  // strings are copied.
  if (const gchar* const* l = webkit_web_context_get_spell_checking_languages(ctx))
    for (; *l; ++l) langs.emplace_back(*l);
  // en_US comes from Debian's hunspell-en-us; a language without a dictionary is dropped.
  EXPECT_EQ(langs, std::vector<std::string>{"en_US"});
  w.destroy();
}

TEST_F(WindowTest, HiddenWindowStaysHiddenWhenFocused) {
  WindowConfig c = config("hidden", "blank.html");
  c.visible = false;
  Window w = g_app->create_window(c);
  // Waits until the page has finished loading, so that showing the window as a result of the load
  // would be caught too.
  pump_until([] {
    std::lock_guard lock(g_reports.mu);
    for (auto& e : g_reports.loads)
      if (e.kind == PageLoadEvent::Kind::Finished && e.url == "hidden app://localhost/blank.html") return true;
    return false;
  });
  EXPECT_TRUE(w.set_focus());
  // Focus requests may be carried out later by the loop; checking visibility before it is drained
  // could miss a window that is about to appear.
  while (g_main_context_iteration(nullptr, FALSE)) {  // whatever the focus queued has run
  }
  EXPECT_EQ(w.is_visible(), std::optional<bool>(false));
  w.show();
  EXPECT_EQ(w.is_visible(), std::optional<bool>(true));
}

}  // namespace
}  // namespace fw
