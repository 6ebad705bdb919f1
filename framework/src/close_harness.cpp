// A small application for fw_close_test: one window whose page types into a note and keeps
// the unsaved text in localStorage from its "beforeunload" and "pagehide" handlers, as an
// editor does. Argument: the page's mode ("plain", "ask" to stay, "busy" in beforeunload,
// "slow": 1.2 s in each of its handlers, "hide" the window once typed, "read" the kept text); FW_CLOSE_TEXT: the text to type. Its data goes under
// $XDG_DATA_HOME like any application's. Standard output gets "WINDOW <X id>" once the page
// has loaded and "PAGE <line>" for each line the page reports.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fw/app.hpp"

namespace {

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body><div id="note" contenteditable="true"></div><script>
const fw = window.__FW__;
const query = new URLSearchParams(location.search);
const mode = query.get("mode");
const say = (line) => fw.invoke("report", { line });
if (mode === "read") {
  say(JSON.stringify({ beforeunload: localStorage.getItem("probe.beforeunload"),
                       pagehide: localStorage.getItem("probe.pagehide") }));
} else {
  const note = document.getElementById("note");
  // The save path waits for a pause in typing, longer than any test: only the handlers keep it.
  let unsaved = null;
  note.addEventListener("input", () => { unsaved = note.textContent; });
  const keep = (event) => () => { if (unsaved !== null) localStorage.setItem("probe." + event, unsaved); };
  addEventListener("beforeunload", keep("beforeunload"));
  addEventListener("pagehide", keep("pagehide"));
  if (mode === "ask") addEventListener("beforeunload", (e) => { e.preventDefault(); e.returnValue = "stay"; });
  const spin = (ms) => () => { const end = Date.now() + ms; while (Date.now() < end) {} };
  if (mode === "busy") addEventListener("beforeunload", spin(60000));
  if (mode === "slow") for (const event of ["beforeunload", "pagehide"]) addEventListener(event, spin(1200));
  document.addEventListener("visibilitychange", () => say("visibility " + document.visibilityState));
  note.focus();
  document.execCommand("insertText", false, query.get("text"));
  say("typed " + note.textContent);
}
</script></body></html>)HTML";

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string escaped(const char* text) {
  char* e = g_uri_escape_string(text, nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* text = std::getenv("FW_CLOSE_TEXT");
  if (argc != 2 || !text) {
    std::fprintf(stderr, "usage: FW_CLOSE_TEXT=<text> %s plain|ask|busy|slow|hide|read\n", argv[0]);
    return 2;
  }
  fw::WindowConfig window;
  window.label = "main";
  window.title = "Close Harness";
  window.url = std::string("index.html?mode=") + argv[1] + "&text=" + escaped(text);
  fw::AppInfo info;
  info.product_name = "Close Harness";
  info.version = "1.0.0";
  info.identifier = "org.example.fwclose";
  info.windows = {window};
  fw::Builder b;
  b.info(info)
      .page_handler([](const fw::SchemeRequest&) {
        std::string body = kPage;
        return fw::SchemeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, fw::Bytes(body.begin(), body.end())};
      })
      .invoke_handler([hide = std::string(argv[1]) == "hide"](fw::App& app, fw::Invoke& inv) {
        if (inv.command != "report") return false;
        std::string line = inv.arg<std::string>("line");
        print_line("PAGE " + line);
        inv.resolver.resolve(nullptr);
        // "hide": the window goes out of sight as hiding it to a tray does.
        if (hide && line.rfind("typed ", 0) == 0)
          if (auto w = app.get_window("main")) w->hide();
        return true;
      })
      .on_page_load([](fw::App&, const fw::Window&, const fw::PageLoadEvent& e) {
        if (e.kind != fw::PageLoadEvent::Kind::Finished) return;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
          GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(l->data));
          if (gw && GDK_IS_X11_WINDOW(gw) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            print_line("WINDOW " + std::to_string(gdk_x11_window_get_xid(gw)));
        }
        g_list_free(tops);
      });
  fw::run(b.build(), [](fw::App&, const fw::RunEvent&) {});
}
