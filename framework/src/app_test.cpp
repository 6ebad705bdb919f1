// Window tests: a real GTK window with a WebKit webview (needs $DISPLAY, e.g. Xvfb).
// The test pages report back through an application command.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;

struct Reports {
  std::mutex mu;
  std::map<std::string, Json> by_key;
  std::vector<PageLoadEvent> loads;
  std::vector<Json> native_events;
  int echo_calls_from_foreign = 0;
};
Reports g_reports;
App* g_app = nullptr;

const char* kHarness = R"JS(
const fw = window.__FW__;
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
(async () => {
  // An iframe with an opaque origin (sandboxed) and a script of its own: it must not reach
  // the command channel, nor the page's bindings.
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.src = "/frame.html";
  const fromFrame = new Promise((res) => window.addEventListener("message", (e) => res(e.data)));
  document.body.appendChild(frame);
  await check("frame", () => fromFrame);
  await check("window_open", () => String(window.open("app://localhost/other.html")));
  const before = location.href;
  location.href = "http://127.0.0.1:45678/away.html";
  await new Promise((r) => setTimeout(r, 500));
  await check("navigation", () => (location.href === before ? "stayed" : location.href));
  await fw.invoke("report", { key: "done", value: true });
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

SchemeResponse serve(const SchemeRequest& r) {
  const std::string csp =
      "default-src 'self'; script-src 'self'; connect-src 'self' ipc://localhost; frame-src 'self'";
  auto html = [&](const std::string& script) {
    std::string body = "<!doctype html><html><head><meta charset=utf-8><script defer src=\"/harness.js\"></script>"
                       "<script defer src=\"" + script + "\"></script></head><body></body></html>";
    return SchemeResponse{200, {{"Content-Type", "text/html"}, {"Content-Security-Policy", csp}},
                          Bytes(body.begin(), body.end())};
  };
  auto js = [](const std::string& text) {
    return SchemeResponse{200, {{"Content-Type", "text/javascript"}}, Bytes(text.begin(), text.end())};
  };
  if (r.path == "/harness.js") return js(kHarness);
  if (auto it = g_scripts.find(r.path); it != g_scripts.end()) return js(it->second);
  if (r.path == "/frame.html") {
    std::string body = "<!doctype html><script src=\"/frame.js\"></script>";
    return {200, {{"Content-Type", "text/html"}}, Bytes(body.begin(), body.end())};
  }
  std::string name = r.path.substr(0, r.path.find('.'));
  return html(name + ".js");
}

bool commands(App& app, Invoke& inv) {
  const auto& c = inv.command;
  if (c == "report") {
    std::lock_guard lock(g_reports.mu);
    g_reports.by_key[inv.window + ":" + inv.arg<std::string>("key")] = inv.arg<Json>("value");
    inv.resolver.resolve(nullptr);
  } else if (c == "echo") {
    if (inv.args.is_object() && inv.args.value("from", "") == "frame") {
      std::lock_guard lock(g_reports.mu);
      ++g_reports.echo_calls_from_foreign;
    }
    inv.resolver.resolve(inv.args);
  } else if (c == "bytes_reversed") {
    if (!inv.body) {
      inv.resolver.reject("expected a raw body");
    } else {
      Bytes b(inv.body->rbegin(), inv.body->rend());
      inv.resolver.resolve_bytes(std::move(b));
    }
  } else if (c == "from_worker") {
    runtime::spawn([inv] {
      std::this_thread::sleep_for(20ms);
      inv.resolver.resolve(inv.arg<std::int64_t>("n") + 1);
    });
  } else if (c == "drops_answer") {
    // handled, but nobody answers
  } else if (c == "throws") {
    throw std::runtime_error("it broke");
  } else if (c == "needs_bool") {
    inv.resolver.resolve(inv.arg<bool>("flag"));
  } else if (c == "emit_back") {
    app.emit("native-ping", Json{{"n", 7}});
    inv.resolver.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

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
    if (g_app) return;
    static std::string home = std::filesystem::temp_directory_path() / ("fw-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(home + "/data");
    std::filesystem::create_directories(home + "/cache");
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    Plugin sample;
    sample.name = "sample";
    sample.page_script = "window.__SAMPLE_PLUGIN__ = typeof window.__FW__;";
    sample.command = [](App&, Invoke& inv) {
      if (inv.plugin_command != "ping") return false;
      inv.resolver.resolve(Json{{"pong", inv.arg<std::int64_t>("v")}, {"scope", inv.scope}});
      return true;
    };
    Builder b;
    b.info({"Fw Test", "1.2.3", "org.example.fwtest", {}, std::nullopt, Json::object()})
        .plugin(sample)
        .invoke_handler(commands)
        .page_handler(serve)
        .spell_checking({"en_US", "xx_NONE"})
        .permission_check([](const CommandCheck& c) {
          if (c.key == "plugin:window|maximize") return CheckResult::refuse("Command " + c.key + " not allowed by ACL");
          return CheckResult::allow(Json{{"allow", {c.window}}});
        })
        .on_page_load([](App&, const Window& w, const PageLoadEvent& e) {
          std::lock_guard lock(g_reports.mu);
          g_reports.loads.push_back(PageLoadEvent(e.kind, w.label() + " " + e.url));
        });
    auto app = b.build();
    g_app = app.release();
    g_app->listen("page-ping", [](const Json& p) {
      std::lock_guard lock(g_reports.mu);
      g_reports.native_events.push_back(p);
    });
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("fw-test-" + std::to_string(getpid())), ec);
  }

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
  pump_until([] { return has_report("cmd:done"); }, 60s);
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
  pump_until([] { std::lock_guard l(g_reports.mu); return !g_reports.native_events.empty(); }, 5s);
  std::lock_guard lock(g_reports.mu);
  ASSERT_EQ(g_reports.native_events.size(), 1u);
  EXPECT_EQ(g_reports.native_events[0], (Json{{"from", "page"}}));
  bool finished = false;
  for (auto& e : g_reports.loads)
    if (e.kind == PageLoadEvent::Kind::Finished && e.url == "cmd app://localhost/commands.html") finished = true;
  EXPECT_TRUE(finished);
}

TEST_F(WindowTest, OtherOriginsNavigationAndNewWindowsAreRefused) {
  g_app->create_window(config("foreign", "foreign.html"));
  pump_until([] { return has_report("foreign:done"); }, 30s);
  ASSERT_TRUE(has_report("foreign:done"));
  Json frame = report("foreign:frame")["ok"];
  EXPECT_EQ(frame["hasFw"], "undefined");
  EXPECT_EQ(frame["parent"], "blocked");
  EXPECT_TRUE(frame.contains("fetch") || (frame.contains("status") && frame["status"] != 200)) << frame;
  EXPECT_EQ(report("foreign:window_open"), (Json{{"ok", "null"}}));
  EXPECT_EQ(report("foreign:navigation"), (Json{{"ok", "stayed"}}));
  std::lock_guard lock(g_reports.mu);
  EXPECT_EQ(g_reports.echo_calls_from_foreign, 0);
  EXPECT_EQ(g_app->windows().size(), size_t(g_app->get_window("cmd") ? 2 : 1));
}

TEST_F(WindowTest, SizesFollowTheRecord) {
  WindowConfig c = config("sized", "blank.html");
  c.min_width = 480;
  c.min_height = 480;
  Window w = g_app->create_window(c);
  pump_until([&] { return w.inner_size() == Size{600, 500}; }, 10s);
  EXPECT_EQ(w.inner_size(), (Size{600, 500}));
  w.set_size({300, 300});
  pump_until([&] { return w.inner_size() != Size{600, 500}; }, 10s);
  EXPECT_EQ(w.inner_size(), (Size{480, 480}));

  WindowConfig f = config("fixed", "blank.html");
  f.width = 280;
  f.height = 485;
  f.resizable = false;
  Window fixed = g_app->create_window(f);
  pump_until([&] { return fixed.inner_size() == Size{280, 485}; }, 10s);
  EXPECT_EQ(fixed.inner_size(), (Size{280, 485}));
  EXPECT_EQ(fixed.is_resizable(), std::optional<bool>(false));

  EXPECT_THROW(g_app->create_window(config("sized", "x.html")), Error);
  EXPECT_THROW(g_app->create_window(config("web", "https://example.com/")), Error);
  fixed.destroy();
  pump_until([&] { return !fixed.exists(); }, 5s);
  EXPECT_FALSE(fixed.show());
  EXPECT_FALSE(fixed.is_visible());
}

void collect_webviews(GtkWidget* widget, gpointer out) {
  if (WEBKIT_IS_WEB_VIEW(widget)) static_cast<std::vector<WebKitWebView*>*>(out)->push_back(WEBKIT_WEB_VIEW(widget));
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect_webviews, out);
}

TEST_F(WindowTest, SpellCheckingUsesTheInstalledDictionariesGiven) {
  Window w = g_app->create_window(config("spell", "blank.html"));
  pump_until([&] { return w.exists(); }, 10s);
  std::vector<WebKitWebView*> views;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) collect_webviews(GTK_WIDGET(l->data), &views);
  g_list_free(tops);
  ASSERT_FALSE(views.empty());
  WebKitWebContext* ctx = webkit_web_view_get_context(views.front());
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(ctx));
  std::vector<std::string> langs;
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
  pump_until([] { return false; }, 200ms);
  EXPECT_TRUE(w.set_focus());
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(w.is_visible(), std::optional<bool>(false));
  w.show();
  EXPECT_EQ(w.is_visible(), std::optional<bool>(true));
}

}  // namespace
}  // namespace fw
