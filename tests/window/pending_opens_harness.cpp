// A small application for the window tests of the handed-over files: the
// framework with the plugins in the application's order, the real permission
// tables, `take_pending_opens` and a test page. It is also its own second
// launch (the single-instance service hands that over and exits).
//
// Environment: ML_HARNESS_ID (application identifier). Standard output gets
// one line "REPORT <key> <json>" per report of a page; standard input takes
// lines "eval <window> <script>".
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "config/permission_tables.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/fs.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/process.hpp"
#include "framework/plugins/resources.hpp"
#include "framework/plugins/window_state.hpp"
#include "fw/app.hpp"
#include "fw/single_instance.hpp"
#include "src/pending_opens.hpp"

namespace {

// Served to both windows; harness.js tells them apart by their window label. The script stands in
// the head without defer or async, so it starts before the body is parsed.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>harness</title>
<script src="harness.js"></script></head><body>harness</body></html>)HTML";

// Each report key gets the window's label in front, as in "main:ready". The listeners are awaited
// before "ready" is reported, so a test that has seen main:ready can launch a second instance
// without its event being missed. Each markdown-open-pending event gets its own number and takes
// the queue twice in a row: the second take shows whether the first emptied it. A failed read
// becomes an err entry, so reads keeps the order and length of first.
const char* kScript = R"JS(
(async () => {
  const fw = window.__FW__;
  const label = fw.metadata.windowLabel;
  const report = (key, value) => fw.invoke('report', { key: label + ':' + key, value });
  const attempt = async (fn) => { try { return { ok: await fn() }; } catch (e) { return { err: String(e) }; } };
  window.harness = { report, attempt, fw };
  if (label === 'main') {
    let n = 0;
    await fw.listen('markdown-open-pending', async () => {
      const k = ++n;
      const first = await fw.invoke('take_pending_opens');
      const second = await fw.invoke('take_pending_opens');
      const reads = [];
      for (const p of first) {
        reads.push(await attempt(async () =>
          new TextDecoder().decode(await fw.invoke('plugin:fs|read_file', { path: p }))));
      }
      await report('pending-' + k, { first, second, reads });
    });
    await fw.listen('deep-link://new-url', (e) => report('deep-link', e.payload));
    await fw.listen('ml-tray', (e) => report('ml-tray', e.payload));
    await report('current', await attempt(() => fw.invoke('plugin:deep-link|get_current')));
  }
  await report('ready', {
    inner: await fw.window.innerSize(),
    outer: await fw.window.outerPosition(),
    decorated: await fw.window.isDecorated(),
  });
})();
)JS";

}  // namespace

int main() {
  const char* id = std::getenv("ML_HARNESS_ID");
  // An empty identifier counts as missing, because the socket path and the application's identity
  // are both built from it.
  if (!id || !*id) {
    std::fprintf(stderr, "ML_HARNESS_ID is not set\n");
    return 2;
  }
  const auto socket = fw::single_instance::socket_path(id);
  if (!socket) return 2;  // said why on standard error
  fw::WindowConfig main_config;
  main_config.label = "main";
  main_config.url = "index.html";
  main_config.title = "Harness";
  // The window test expects exactly this inner size on a first start, when no window state has
  // been saved.
  main_config.width = 800;
  main_config.height = 600;
  // The window test later shrinks the window to 700 by 520, which has to stay above these
  // minimums.
  main_config.min_width = 480;
  main_config.min_height = 480;

  fw::AppInfo info;
  info.product_name = "Harness";
  info.version = "1.0.0";
  info.identifier = id;
  info.windows = {main_config};
  info.plugins = fw::Json{{"deep-link", {{"desktop", {{"schemes", {"marrowleaf"}}}}}},
                          {"fs", {{"requireLiteralLeadingDot", true}}}};

  auto tables = marrowleaf::config::permission_tables();
  fw::Builder b;
  b.info(info)
      .plugin(fw::single_instance::plugin(*socket, marrowleaf::on_second_instance))
      .plugin(fw::opener::plugin())
      .plugin(fw::deep_link::plugin())
      .plugin(fw::dialog::plugin())
      .plugin(fw::fs::plugin())
      .plugin(fw::process::plugin())
      .plugin(fw::window_state::plugin({".window-state.json", {"about"}}))
      .plugin(fw::resources::plugin())
      .permission_check([tables](const fw::CommandCheck& c) { return fw::acl::check(tables, c); })
      .invoke_handler([](fw::App&, fw::Invoke& inv) {
        if (inv.command == "take_pending_opens") {
          inv.resolver.resolve(marrowleaf::take_pending_opens());
          return true;
        }
        if (inv.command == "report") {
          // The reader splits at the first space after "REPORT ", so a key must hold no space.
          // dump() escapes line breaks inside strings, which keeps a report on one line.
          std::string line = "REPORT " + inv.arg<std::string>("key") + " " + inv.arg<fw::Json>("value").dump() + "\n";
          std::fwrite(line.data(), 1, line.size(), stdout);
          // Standard output is a pipe under test and so fully buffered; without the flush a report
          // would sit here while the test waits for it.
          std::fflush(stdout);
          inv.resolver.resolve(nullptr);
          return true;
        }
        return false;
      })
      .page_handler([](const fw::SchemeRequest& req) {
        fw::SchemeResponse r;
        std::string body;
        // Any other path gets the HTML page.
        if (req.path == "/harness.js") {
          body = kScript;
          r.headers = {{"Content-Type", "text/javascript"}};
        } else {
          body = kPage;
          r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        }
        r.body.assign(body.begin(), body.end());
        return r;
      })
      .setup([](fw::App& app) {
        std::vector<std::string> args;
        // main takes no parameters, so the arguments are read back from the kernel, each ended by
        // a zero byte.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // For example "h", zero, "notes/a.md", zero is 13 bytes: the first pass cuts 0 to 1, the
        // second 2 to 12, and s = 13 ends the loop.
        for (size_t s = 0; s < all.size();) {
          size_t e = all.find('\0', s);
          if (e == std::string::npos) e = all.size();
          args.push_back(all.substr(s, e - s));
          s = e + 1;
        }
        // Drops the program's name; the list is empty if the file could not be read.
        if (!args.empty()) args.erase(args.begin());
        char cwd[4096];
        marrowleaf::queue_launch_files(args, ::getcwd(cwd, sizeof cwd) ? cwd : "");
        fw::WindowConfig about;
        about.label = "about";
        about.url = "index.html?about-window=1";
        about.width = 280;
        about.height = 485;
        about.resizable = false;
        app.create_window(about);
      });

  auto app = b.build();
  // Taken before app is moved into fw::run below.
  fw::App* raw = app.get();
  // Raw reads: a thread blocked inside stdio would hold the stream's lock, and
  // exit() flushes every stream.
  std::thread([raw] {
    // Holds an unfinished line until a later read brings its end.
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(0, buf, sizeof buf);
      // End of input or an error ends only this thread; the application runs on.
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.rfind("eval ", 0) != 0) continue;
        size_t sp = line.find(' ', 5);
        if (sp == std::string::npos) continue;
        // In "eval main f()" the space is at 9, so the window is "main" and the script "f()". The
        // script may hold spaces but no line break; an unknown window is skipped.
        if (auto w = raw->get_window(line.substr(5, sp - 5))) w->eval(line.substr(sp + 1));
      }
    }
  }).detach();
  fw::run(std::move(app), marrowleaf::on_run_event);
}
