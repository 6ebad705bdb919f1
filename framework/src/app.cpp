/*
 * Runs a GTK application whose windows are WebKit views, and connects their pages to native code.
 * Builder collects settings in an Impl; build() runs the plugin set-up, opens the display,
 * registers the page, custom and command schemes and creates the configured windows; run() then
 * drives the main loop until the process exits. A page's command passes the checks in
 * on_ipc_request, goes through route, and is answered through a Resolver. Signal callbacks reach
 * the shared state through g_impl. Closing a window or the application first lets each page
 * unload, within a time limit.
 */
#include "fw/app.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app_impl.hpp"
#include "context_menu.hpp"
#include "history_buttons.hpp"
#include "languages.hpp"
#include "fw/paths.hpp"
#include "fw/runtime.hpp"

namespace fw {
namespace {

// A window hidden in the tray keeps its page's timers on time (its reminders ring then):
// WebKit slows the timers of hidden pages unless this feature is off.
void keep_hidden_page_timers(WebKitSettings* s) {
  // The switch is looked up by identifier among all WebKit features. A WebKit that does not list
  // it makes the loop change nothing, so timers then follow WebKit's default.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(s, f, FALSE);
  }
  // The entries in the list belong to it, so it may go only after the loop has finished with them.
  webkit_feature_list_unref(features);
}


// Null until build() sets it, and set once per process. C callbacks use it because their data
// pointer, where they have one, carries a window or a scheme entry and not the application.
App::Impl* g_impl = nullptr;

// Served by builtin_page when the Builder was given no page handler.
constexpr const char* kBuiltinPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Loading</title></head>"
    "<body><div id=\"root\"></div></body></html>";

// Compact output. Invalid UTF-8 becomes the replacement character; the library's default would
// throw here, and this text is also made while an answer is being sent, where nothing catches it.
std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The search may start only at position 0, so it tests the beginning and does not scan the rest of
// the string.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A header outside the standard simple set makes WebKit send an OPTIONS preflight first, so
// ipc_cors_headers must name it or the page's POST is never sent.
constexpr const char* kChannelKeyHeader = "X-FW-Channel-Key";

// 32 random bytes as hex, from the kernel's generator.
std::string new_channel_key() {
  // The result has 64 characters, two for each byte: 0xa7 gives hex[10] and hex[7], "a7".
  unsigned char raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `got`. Any other failure throws: a window must not get a key that is partly
    // unset memory.
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(std::string("cannot make a channel key: ") + std::strerror(errno));
    got += size_t(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : raw) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

// Compares every byte whatever the first difference, so the time taken tells nothing.
bool same_key(const std::string& a, const std::string& b) {
  // An empty key never matches, not even another empty one. header() returns "" for a missing
  // header, so a request without the key fails here whatever the window holds.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// ---- responses -------------------------------------------------------------------------

void finish(WebKitURISchemeRequest* req, int status, const std::string& content_type, const Bytes& body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // g_bytes_new copies the body, so the caller's buffer may go as soon as this returns. The three
  // unrefs at the end drop only this function's references; the request keeps what it needs.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // Replace, not append: a Content-Type among `headers` would otherwise be sent next to the one
  // given by the argument. With an empty content_type, as in the 204 answer, none is added.
  if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The command scheme is another origin than the page scheme, so WebKit lets the page read an
// answer only when these headers permit it. The preflight result may be reused for 600 seconds,
// and no-store keeps answers out of the cache. The list is built once, on first use.
const std::vector<std::pair<std::string, std::string>>& ipc_cors_headers() {
  static const std::vector<std::pair<std::string, std::string>> h = {
      {"Access-Control-Allow-Origin", kPageOrigin},
      {"Access-Control-Allow-Methods", "POST"},
      {"Access-Control-Allow-Headers", std::string("Content-Type, ") + kChannelKeyHeader},
      {"Access-Control-Max-Age", "600"},
      {"Cache-Control", "no-store"},
      {"Vary", "Origin"},
  };
  return h;
}

// Maps the three kinds of answer to HTTP: Json is 200 with JSON, Bytes is 200 with raw octets, a
// Rejection is 400. The rejection message is sent as a JSON string, so the text no access arrives
// with quotes around it and the page can parse both outcomes as JSON. Must run on the main thread,
// since it touches the WebKit request.
void finish_answer(WebKitURISchemeRequest* req, const Answer& a) {
  if (auto* j = std::get_if<Json>(&a)) {
    finish(req, 200, "application/json", to_bytes(json_text(*j)), ipc_cors_headers());
  } else if (auto* b = std::get_if<Bytes>(&a)) {
    finish(req, 200, "application/octet-stream", *b, ipc_cors_headers());
  } else {
    const auto& r = std::get<Rejection>(a);
    finish(req, 400, "application/json", to_bytes(json_text(Json(r.message))), ipc_cors_headers());
  }
}

// Returns an empty buffer when the request has no body. The stream comes with a reference of our
// own, dropped at the end. A read error ends the loop just as the end of the stream does, leaving
// the bytes read so far.
Bytes read_body(WebKitURISchemeRequest* req) {
  Bytes out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (!in) return out;
  guint8 buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  g_object_unref(in);
  return out;
}

// A missing header and an empty one both come back as "", so callers cannot tell them apart.
std::string header(WebKitURISchemeRequest* req, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return {};
  const char* v = soup_message_headers_get_one(h, name);
  return v ? v : "";
}

// ---- command routing -------------------------------------------------------------------

void route(App::Impl& im, Invoke& inv) {
  // Any std::exception from a handler or the permission check becomes a rejection with its text.
  // It must not leave this function, whose caller is a C callback of WebKit.
  App& app = *im.self;
  try {
    if (starts_with(inv.command, "plugin:")) {
      // The form is plugin:<name>|<command>. For "plugin:fs|read" the bar is at 9, so the name is
      // substr(7, 2), "fs", and the command is "read". Without a bar the command is refused before
      // any lookup.
      auto bar = inv.command.find('|');
      if (bar == std::string::npos) {
        inv.resolver.reject("Command " + inv.command + " not found");
        return;
      }
      inv.plugin = inv.command.substr(7, bar - 7);
      inv.plugin_command = inv.command.substr(bar + 1);
      CommandCheck c{inv.command, inv.plugin, inv.window, inv.webview, inv.origin, true};
      // Closed by default: with no permission check installed, every plugin command is refused,
      // the built-in ones included. The check comes before handle_builtin and the plugin lookup,
      // so neither runs for a refused command.
      if (!im.check) {
        inv.resolver.reject("Command " + inv.command + " not allowed by ACL");
        return;
      }
      CheckResult r = im.check(c);
      if (!r.allowed) {
        inv.resolver.reject(r.refusal.empty() ? "Command " + inv.command + " not allowed by ACL" : r.refusal);
        return;
      }
      // The scope from the check travels with the call, so the command's handler can read which
      // limits apply to it.
      inv.scope = std::move(r.scope);
      if (handle_builtin(im, inv)) return;
      for (auto& p : im.plugins) {
        if (p.name != inv.plugin) continue;
        // The first plugin with a matching name decides. A false result means it does not know the
        // command, and no later plugin of the same name is tried.
        if (!p.command || !p.command(app, inv)) inv.resolver.reject("Command " + inv.command + " not found");
        return;
      }
      inv.resolver.reject("plugin " + inv.plugin + " not found");
      return;
    }
    // The application's own commands have no prefix and do not pass im.check. A handler returns
    // false for a name it does not know and must then leave the resolver unanswered, because the
    // rejection is sent here.
    if (!im.invoke || !im.invoke(app, inv)) inv.resolver.reject("Command " + inv.command + " not found");
  } catch (const std::exception& e) {
    inv.resolver.reject(e.what());
  }
}

// A command is taken only from a page of our own page scheme, in one of our windows,
// fetched by that page itself (the Origin header is set by WebKit and cannot be forged
// by page script). Cross-origin frames send their own origin (or "null") and are refused.
// Frames of our own origin (about:blank, srcdoc, blob:) pass that test, so a command must
// also carry the webview's channel key, which only the top frame's page script holds.
void on_ipc_request(WebKitURISchemeRequest* req, gpointer) {
  App::Impl& im = *g_impl;
  WinState* st = im.find(webkit_uri_scheme_request_get_web_view(req));
  std::string method = webkit_uri_scheme_request_get_http_method(req)
                           ? webkit_uri_scheme_request_get_http_method(req)
                           : "GET";
  std::string origin = header(req, "Origin");
  const char* page = st ? webkit_web_view_get_uri(st->webview) : nullptr;
  // All of these must hold: the view belongs to a window in the map, the Origin is the page's, and
  // the top document is a page address. A refusal here carries no CORS headers, so the asking
  // document cannot read it.
  bool from_our_page = st && origin == kPageOrigin && page && starts_with(page, "app://localhost/");
  if (!from_our_page) {
    std::fprintf(stderr, "[ipc] refused a request from origin \"%s\"\n", origin.c_str());
    finish(req, 403, "text/plain", to_bytes("refused"), {});
    return;
  }
  // The preflight is answered before the key test because a preflight names the custom header but
  // does not carry its value. Testing the key first would refuse each one, and no command would
  // get through.
  if (method == "OPTIONS") {
    finish(req, 204, "", {}, ipc_cors_headers());
    return;
  }
  if (method != "POST") {
    finish(req, 405, "text/plain", to_bytes("method not allowed"), ipc_cors_headers());
    return;
  }
  if (!same_key(header(req, kChannelKeyHeader), st->channel_key)) {
    std::fprintf(stderr, "[ipc] refused a request without the page's channel key (from a frame of the page?)\n");
    finish(req, 403, "text/plain", to_bytes("refused"), ipc_cors_headers());
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string path = raw_path ? raw_path : "";
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  // The command name is percent-encoded in the path: /plugin%3Afs%7Cread becomes "plugin:fs|read"
  // once the slash is removed. A malformed escape gives null, hence an empty command, which the
  // routing turns down as not found.
  char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  std::string command = decoded ? decoded : "";
  g_free(decoded);

  Invoke inv;
  inv.command = command;
  inv.window = st->label;
  inv.webview = st->label;
  inv.origin = origin;
  auto state = std::make_shared<Resolver::State>();
  state->command = command;
  // The answer may come long after this callback returns, so the request is held until then.
  // state->finish drops the reference on both of its paths and so must run exactly once for each
  // request.
  g_object_ref(req);
  state->finish = [req](Answer a) {
    // A command may resolve from any thread, but the WebKit request is touched on the main thread
    // only. Off it, the answer is moved into a posted task that does the same two steps.
    if (is_main_thread()) {
      finish_answer(req, a);
      g_object_unref(req);
    } else {
      post_to_main([req, a = std::move(a)] {
        finish_answer(req, a);
        g_object_unref(req);
      });
    }
  };
  inv.resolver = Resolver(state);
  // Drops this function's own share, so the state lives as long as the resolver and its copies and
  // not until this stack frame ends.
  state.reset();

  ChannelBody body = read_channel_body(command, header(req, "Content-Type"), read_body(req));
  // A refused body is answered before routing, so no handler sees arguments that could not be
  // read.
  if (body.refusal) {
    inv.resolver.reject(*body.refusal);
    return;
  }
  inv.args = std::move(body.args);
  inv.body = std::move(body.body);
  route(im, inv);
}

// ---- URI schemes -----------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  // Copies everything the handler needs out of the WebKit request on the main thread, runs the
  // handler in a spawned task, and posts the result back to the main thread for sending. The
  // handler sees only the SchemeRequest, never the WebKit object.
  App::Impl& im = *g_impl;
  auto* entry = static_cast<SchemeEntry*>(data);
  SchemeRequest sr;
  sr.uri = webkit_uri_scheme_request_get_uri(req);
  const char* p = webkit_uri_scheme_request_get_path(req);
  sr.path = p ? p : "/";
  if (auto q = sr.uri.find('?'); q != std::string::npos) {
    sr.query = sr.uri.substr(q + 1);
    if (auto h = sr.query.find('#'); h != std::string::npos) sr.query.resize(h);
  }
  const char* m = webkit_uri_scheme_request_get_http_method(req);
  sr.method = m ? m : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *k, *v;
    while (soup_message_headers_iter_next(&it, &k, &v)) sr.headers.emplace_back(k, v);
  }
  sr.body = read_body(req);
  // The label stays empty when the view is not one of our windows.
  if (WinState* st = im.find(webkit_uri_scheme_request_get_web_view(req))) sr.window = st->label;
  // Keeps the request alive across the spawned task and the posted one; the last step below drops
  // it.
  g_object_ref(req);
  SchemeHandler handler = entry->handler;
  runtime::spawn([req, sr = std::move(sr), handler] {
    SchemeResponse r;
    try {
      // An exception becomes a 500 answer with its text. If it escaped the task, the request would
      // stay unanswered and the page would wait on it.
      r = handler(sr);
    } catch (const std::exception& e) {
      r = SchemeResponse{500, {{"Content-Type", "text/plain"}}, to_bytes(e.what())};
    }
    post_to_main([req, r = std::move(r)] {
      std::string type;
      std::vector<std::pair<std::string, std::string>> rest;
      for (auto& [k, v] : r.headers) {
        // Content-Type is taken out of the list, in any letter case, because finish() sets it
        // separately. If a handler gives it twice, the last one counts; other headers keep their
        // order and repeats.
        if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) type = v;
        else rest.emplace_back(k, v);
      }
      finish(req, r.status, type, r.body, rest);
      g_object_unref(req);
    });
  });
}

SchemeResponse builtin_page(const SchemeRequest&) {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, to_bytes(kBuiltinPage)};
}

// ---- navigation ------------------------------------------------------------------------

// Only the scheme: an address can carry what the page holds (a data: document, a token).
void log_refused_navigation(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  std::fprintf(stderr, "[window] refused navigation to %s:...\n", scheme ? scheme : "(no scheme)");
}

bool is_page_uri(const std::string& uri) { return starts_with(uri, "app://localhost/") || uri == "app://localhost"; }

// Frames of a page may hold srcdoc, data: and blob: documents; the top frame is kept to the
// page scheme when the response comes (below). about:blank needs no navigation (a new frame
// has its empty document at once), and the top frame may not go blank.
bool navigation_allowed(const std::string& uri) {
  return is_page_uri(uri) || uri == "about:srcdoc" || starts_with(uri, "data:") || starts_with(uri, "blob:");
}
// These schemes go to the desktop's default handler and never into a window. on_decide_policy also
// asks for a user gesture, so a script cannot open them by itself.
bool opens_externally(const std::string& uri) {
  return starts_with(uri, "https://") || starts_with(uri, "http://") || starts_with(uri, "mailto:") ||
         starts_with(uri, "tel:");
}

void open_externally(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::fprintf(stderr, "[window] could not open %s: %s\n", uri.c_str(), err ? err->message : "?");
    g_clear_error(&err);
  }
}

// A document of the page's own origin: from the page scheme, or a blob: the page made.
bool is_own_origin_document(const std::string& uri) {
  return is_page_uri(uri) || starts_with(uri, "blob:app://localhost/");
}

// WebKit asks at two stages. The navigation stage filters by scheme; the response stage also knows
// whether the document is for the top frame and applies the stricter rules. Returning TRUE means
// the decision was made here, FALSE leaves it to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
    std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
    if (webkit_response_policy_decision_is_main_frame_main_resource(r)) {
      // The top frame's own document comes from the page scheme only: a data: or blob:
      // document there is refused before it runs.
      if (is_page_uri(uri)) return FALSE;
      log_refused_navigation(uri);
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    // The command channel answers the top frame only. A frame's document of the page's own
    // origin would share the page's realm: its script could call parent.__FW__ (which runs
    // as the page's own code, key and all), so none is loaded into a frame. Frames keep
    // other documents: outside HTML goes into sandboxed srcdoc frames, whose origin is
    // opaque; a sandboxed frame can no longer load a page-scheme address (WebKit does not
    // say which frames are sandboxed).
    if (!is_own_origin_document(uri)) return FALSE;
    const char* scheme = g_uri_peek_scheme(uri.c_str());
    std::fprintf(stderr, "[window] refused a frame document of the page's origin (%s:...)\n",
                 scheme ? scheme : "(no scheme)");
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* nav =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  // A request for a new window never takes this path, even for a page address. It is refused
  // below, after an external address the user clicked has been handed to the desktop. So a clicked
  // https: link opens outside, while a script setting the location to it is only logged.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(uri)) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  if (webkit_navigation_action_is_user_gesture(nav) && opens_externally(uri)) open_externally(uri);
  else log_refused_navigation(uri);
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// Returning null gives WebKit no view to open, so window.open in a page creates nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---- window events ---------------------------------------------------------------------

void dispatch_window_event(App::Impl& im, const std::string& label, const WindowEvent& ev) {
  // Plugins hear the event in the order they were registered, the application's handler last. Any
  // of them may destroy the window, so callers must look it up again before using its WinState
  // afterwards.
  Window w(im.self, label);
  for (auto& p : im.plugins)
    if (p.on_window_event) p.on_window_event(*im.self, w, ev);
  if (im.window_event) im.window_event(*im.self, w, ev);
}

// A page that has not answered the close by then (hung, or busy in a handler) loses its
// window anyway. Each step of the close has the limit to itself: the page's answer to the
// close, then the navigation away, which runs its "beforeunload", "pagehide" and "unload"
// handlers. On a busy machine those take seconds, and cutting them loses what they save.
constexpr guint kPageCloseLimitMs = 5000;
// It must satisfy is_page_uri: a top-frame document with any other address is refused by
// on_decide_policy, and the close would then end only by the time limit.
constexpr const char* kClosedPage = "app://localhost/";

// The page is done with: its window goes, or on the way out of the application stays until
// the end (the "Exit" handlers still see it).
void page_done(WinState& st) {
  // The id is cleared along with the source, so that on_destroy does not remove the same timer a
  // second time. Without an exit in progress, the destroy below runs on_destroy, which frees `st`;
  // callers must not touch it afterwards.
  if (st.close_limit) g_source_remove(std::exchange(st.close_limit, 0));
  if (g_impl->exiting) {
    st.page_gone = true;
    finish_exit_when_pages_gone(*g_impl);
  } else {
    gtk_widget_destroy(GTK_WIDGET(st.window));
  }
}

gboolean on_close_limit(gpointer data) {
  auto* st = static_cast<WinState*>(data);
  // The return value below removes this source. The id is cleared first so that page_done does not
  // remove it as well.
  st->close_limit = 0;
  std::fprintf(stderr, "[window] the page of `%s` did not close within %u ms; closing its window\n", st->label.c_str(),
               kPageCloseLimitMs);
  page_done(*st);
  return G_SOURCE_REMOVE;
}

void start_close_limit(WinState& st) {
  // Restarts the limit and never adds a second timer. A close calls this once when asking the page
  // and again when it unloads, so a page that is slow twice can take nearly 10 seconds, 5000 ms
  // for each step.
  if (st.close_limit) g_source_remove(st.close_limit);
  st.close_limit = g_timeout_add(kPageCloseLimitMs, on_close_limit, &st);
}

// The page runs "beforeunload" first, then "pagehide" and "unload", while the process is
// still there to take what they write (a window destroyed at once loses "pagehide" writes
// when it was the last one).
void close_page_first(WinState& st) {
  // Must be set before the page is asked, because on_page_close ignores a close signal from a
  // window that is not closing.
  st.closing = true;
  start_close_limit(st);
  webkit_web_view_try_close(st.webview);
}

// The page agreed to close: an empty document of the page scheme replaces it, and the window
// goes once that has committed (the page's unload handlers have run by then). A page's own
// window.close() is not a close of the window.
void on_page_close(WebKitWebView* wv, gpointer data) {
  auto* st = static_cast<WinState*>(data);
  // The second test lets the empty document be loaded once only. Another close signal during the
  // unload would otherwise restart the load and the time limit.
  if (!st->closing || st->unloading) return;
  st->unloading = true;
  start_close_limit(*st);
  webkit_web_view_load_html(wv, "", kClosedPage);
}

// The page asks to stay ("beforeunload" prompt): closing the window always wins.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // Other dialogs, such as alert and confirm, return FALSE and keep WebKit's own handling.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

// Always returns TRUE, so GTK does not destroy the window itself; page_done does that once the
// page has unloaded. A repeated click on the close button during that time does nothing, and the
// handlers are not asked again.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  App::Impl& im = *g_impl;
  auto* st = static_cast<WinState*>(data);
  if (st->closing) return TRUE;
  std::string label = st->label;
  // Shared, because a handler may keep a copy of prevent_close beyond this call. Calling it later
  // is harmless but has no effect: the flag is read once, right after the dispatch.
  auto prevented = std::make_shared<bool>(false);
  WindowEvent ev{WindowEvent::Kind::CloseRequested};
  ev.prevent_close = [prevented] { *prevented = true; };
  dispatch_window_event(im, label, ev);
  if (*prevented) return TRUE;
  // A handler may have destroyed the window, which frees `st`, so it is looked up again by the
  // copied label.
  if (WinState* still = im.find(label)) close_page_first(*still);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  App::Impl& im = *g_impl;
  auto* st = static_cast<WinState*>(data);
  // The timer holds a raw pointer to this WinState. Left running, it would fire after the erase
  // below had freed it.
  if (st->close_limit) g_source_remove(st->close_limit);
  st->close_limit = 0;
  if (st->background) g_object_unref(st->background);
  st->background = nullptr;
  std::string label = st->label;
  // Sent while the entry is still in the map, so handlers can look the window up. The erase then
  // frees `st`, which is why the label was copied and nothing after it uses `st`.
  dispatch_window_event(im, label, WindowEvent{WindowEvent::Kind::Destroyed});
  im.windows.erase(label);
  // During an exit, a destroyed window is one page less to wait for. Otherwise the loss of the
  // last window ends the application with code 0.
  if (im.exiting) finish_exit_when_pages_gone(im);
  else if (im.windows.empty()) im.self->exit(0);
}

// Connected to both focus-in and focus-out; e->in tells which one it is.
gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  WindowEvent ev{WindowEvent::Kind::Focused};
  ev.focused = e->in != 0;
  dispatch_window_event(*g_impl, static_cast<WinState*>(data)->label, ev);
  return FALSE;
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure* e, gpointer data) {
  auto* st = static_cast<WinState*>(data);
  std::string label = st->label;
  int width, height;
  // The size is asked from GTK because the event's own size can include decorations drawn by the
  // client.
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  Size s{double(width), double(height)};
  Position p{double(e->x), double(e->y)};
  // GTK sends this event for moves and resizes alike, so each part is compared with the last value
  // reported. A window of 800 by 600 dragged from (0, 0) to (40, 0) gives one Moved event and no
  // Resized.
  if (!(s == st->last_size)) {
    st->last_size = s;
    WindowEvent ev{WindowEvent::Kind::Resized};
    ev.size = s;
    dispatch_window_event(*g_impl, label, ev);
  }
  // The Resized handlers may have destroyed the window. The find must come first, as it shows that
  // `st` may still be read.
  if (g_impl->find(label) && !(p == st->last_pos)) {
    st->last_pos = p;
    WindowEvent ev{WindowEvent::Kind::Moved};
    ev.position = p;
    dispatch_window_event(*g_impl, label, ev);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* st = static_cast<WinState*>(data);
  // Maximised and full-screen are only stored here; the menu items read them to choose between
  // setting and undoing the state.
  st->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  st->fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  bool minimized = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  // Minimising and restoring are reported as Resized with the unchanged last size, so a handler
  // must not take that event as proof of a new size.
  if (minimized != st->minimized) {
    st->minimized = minimized;
    WindowEvent ev{WindowEvent::Kind::Resized};
    ev.size = st->last_size;
    dispatch_window_event(*g_impl, st->label, ev);
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* wv, WebKitLoadEvent load, gpointer data) {
  App::Impl& im = *g_impl;
  if (auto* st = static_cast<WinState*>(data); st->closing) {
    // The page of a closing window is no page load of the application.
    if (st->unloading && load == WEBKIT_LOAD_COMMITTED)
      post_to_main([label = st->label] {
        WinState* s = g_impl->find(label);
        if (s && !s->page_gone) page_done(*s);
      });
    return;
  }
  if (load == WEBKIT_LOAD_COMMITTED) {
    // The one way out of the page scheme left: the top frame taking about:srcdoc (which
    // WebKit allows it and frames need). That document is empty; the page comes back.
    const char* uri = webkit_web_view_get_uri(wv);
    if (uri && !is_page_uri(uri) && webkit_web_view_can_go_back(wv)) {
      log_refused_navigation(uri);
      webkit_web_view_go_back(wv);
    }
    return;
  }
  // Only the start and the end of a load are passed on. The end is also reported for a load that
  // failed, so Finished does not prove that the page was shown.
  if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) return;
  std::string label = static_cast<WinState*>(data)->label;
  PageLoadEvent ev{load == WEBKIT_LOAD_STARTED ? PageLoadEvent::Kind::Started : PageLoadEvent::Kind::Finished,
                   webkit_web_view_get_uri(wv) ? webkit_web_view_get_uri(wv) : ""};
  Window w(im.self, label);
  for (auto& p : im.plugins)
    if (p.on_page_load) p.on_page_load(*im.self, w, ev);
  if (im.page_load) im.page_load(*im.self, w, ev);
}

void on_realize(GtkWidget* w, gpointer data) {
  auto* st = static_cast<WinState*>(data);
  // Window-manager functions: what the title bar offers (GTK 3 has no direct switches).
  GdkWindow* gw = gtk_widget_get_window(w);
  // Connected to "realize" because the GDK window does not exist earlier.
  if (!gw) return;
  // With all three allowed, the window manager's defaults stay. With maximizable off and the rest
  // on, the set is move, resize, minimise and close. Maximise also needs a resizable window.
  if (!st->config.maximizable || !st->config.minimizable || !st->config.closable) {
    int f = GDK_FUNC_MOVE;
    if (st->config.resizable) f |= GDK_FUNC_RESIZE;
    if (st->config.minimizable) f |= GDK_FUNC_MINIMIZE;
    if (st->config.maximizable && st->config.resizable) f |= GDK_FUNC_MAXIMIZE;
    if (st->config.closable) f |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gw, static_cast<GdkWMFunction>(f));
  }
}

// ---- menus -----------------------------------------------------------------------------

struct MenuAction {
  std::string window;
  MenuItem item;
};

// A normal item only reports its id to the application's handler. A predefined one acts on the
// window that holds the menu, found by label because it may have closed since the item was chosen;
// `st` is then null and the window actions do nothing.
void run_menu_item(const std::string& window, const MenuItem& item) {
  App::Impl& im = *g_impl;
  if (item.kind == MenuItem::Kind::Normal) {
    if (im.menu_handler) im.menu_handler(*im.self, item.id);
    return;
  }
  if (item.kind != MenuItem::Kind::Predefined || !item.predefined) return;
  WinState* st = im.find(window);
  auto edit = [&](const char* cmd) {
    if (st) webkit_web_view_execute_editing_command(st->webview, cmd);
  };
  switch (*item.predefined) {
    case Predefined::About: {
      GtkWidget* d = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(d), im.info.product_name.c_str());
      gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(d), im.info.version.c_str());
      if (st) gtk_window_set_transient_for(GTK_WINDOW(d), st->window);
      // This runs a nested main loop until the dialog is closed, and the window may go during that
      // time. So `st` is not used after it.
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      break;
    }
    // Goes through the normal exit, so each page still gets its chance to save.
    case Predefined::Quit: im.self->exit(0); break;
    case Predefined::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case Predefined::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case Predefined::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case Predefined::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case Predefined::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case Predefined::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Predefined::Minimize: if (st) gtk_window_iconify(st->window); break;
    case Predefined::Maximize:
      if (st) st->maximized ? gtk_window_unmaximize(st->window) : gtk_window_maximize(st->window);
      break;
    case Predefined::Fullscreen:
      if (st) st->fullscreen ? gtk_window_unfullscreen(st->window) : gtk_window_fullscreen(st->window);
      break;
    // Raises the same delete event as the title bar's button, so on_delete runs with its handlers
    // and the page's unload.
    case Predefined::CloseWindow: if (st) gtk_window_close(st->window); break;
  }
}

bool is_edit_item(const MenuItem& item) {
  if (item.kind != MenuItem::Kind::Predefined || !item.predefined) return false;
  switch (*item.predefined) {
    case Predefined::Undo: case Predefined::Redo: case Predefined::Cut: case Predefined::Copy:
    case Predefined::Paste: case Predefined::SelectAll: return true;
    default: return false;
  }
}

// Each signal connection and each accelerator owns its own MenuAction and frees it here. One
// object shared between the two would be deleted twice.
void free_action(gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }

gboolean on_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* a = static_cast<MenuAction*>(data);
  MenuAction copy = *a;  // the handler may rebuild the menu and free `a`
  run_menu_item(copy.window, copy.item);
  // TRUE marks the key as handled, so it does not go on to the page.
  return TRUE;
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  // Copied and posted because a handler may call set_menu, which destroys this item, and the
  // action with it, while its signal is still being sent.
  MenuAction copy = *static_cast<MenuAction*>(data);
  post_to_main([copy] { run_menu_item(copy.window, copy.item); });
}

// Checks the whole tree, submenus included, before set_menu changes anything. A bad accelerator
// therefore throws with the old menu still in place.
void validate_menu(const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    unsigned kv, mods;
    if (!item.accelerator.empty() && !parse_accelerator(item.accelerator, &kv, &mods))
      throw Error("invalid accelerator \"" + item.accelerator + "\" of menu item \"" + item.text + "\"");
    if (item.kind == MenuItem::Kind::Submenu) validate_menu(item.items);
  }
}

// Fills a menu bar or a submenu and calls itself for nested ones. All levels share the window's
// accelerator group, so st.accel must be set before the first call.
GtkWidget* build_menu_shell(WinState& st, GtkWidget* shell, const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator: w = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Submenu: {
        w = gtk_menu_item_new_with_label(item.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), st.accel);
        build_menu_shell(st, sub, item.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
      default: {
        w = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(w, item.enabled);
        g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), new MenuAction{st.label, item},
                              free_action, GConnectFlags(0));
        unsigned kv, mods;
        if (!item.accelerator.empty() && parse_accelerator(item.accelerator, &kv, &mods)) {
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
          // This only draws the key beside the text. The closure connected to the group below is
          // what reacts to it, so an editing or disabled item shows its key without taking it from
          // the page.
          if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), kv, GdkModifierType(mods));
          // Editing keys stay with the page (its editor handles them); the rest are ours.
          if (item.enabled && !is_edit_item(item)) {
            GClosure* c = g_cclosure_new(G_CALLBACK(on_accel), new MenuAction{st.label, item}, free_action);
            gtk_accel_group_connect(st.accel, kv, GdkModifierType(mods), GTK_ACCEL_VISIBLE, c);
          }
        }
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
  }
  return shell;
}

void install_menu(App::Impl& im, WinState& st) {
  // Also used to replace a menu: the old bar and accelerator group go first, or the old keys would
  // keep firing. The group is taken off the window and then our own reference from its creation is
  // dropped.
  if (st.menubar) {
    gtk_widget_destroy(st.menubar);
    st.menubar = nullptr;
  }
  if (st.accel) {
    gtk_window_remove_accel_group(st.window, st.accel);
    g_object_unref(st.accel);
    st.accel = nullptr;
  }
  if (!im.menu) return;
  // The keys belong to the window and not to the bar, so they are registered even when the bar is
  // hidden by the configuration.
  st.accel = gtk_accel_group_new();
  gtk_window_add_accel_group(st.window, st.accel);
  st.menubar = build_menu_shell(st, gtk_menu_bar_new(), im.menu->items);
  gtk_box_pack_start(GTK_BOX(st.box), st.menubar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(st.box), st.menubar, 0);
  // A hidden bar must also be kept out of show_all, because create_window_main calls that on the
  // whole box right after this.
  if (st.config.menu_bar) gtk_widget_show_all(st.menubar);
  else gtk_widget_set_no_show_all(st.menubar, TRUE);
}

// ---- windows ---------------------------------------------------------------------------

std::string page_uri(const std::string& url) {
  // Accepts a full page address or a path in the application, and throws for another scheme.
  // "notes.html" and "/notes.html" give the same address, and an empty url gives the root page.
  if (starts_with(url, "app://localhost/")) return url;
  if (url.find("://") != std::string::npos || starts_with(url, "data:") || starts_with(url, "javascript:"))
    throw Error("window url must be a page of the application: " + url);
  std::string path = url;
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  return std::string(kPageOrigin) + "/" + path;
}

// A limit given for one side only is filled in for the other: with just max_width 800, the height
// limit is 32767, the largest 16-bit value. With no limits set, hints stays 0 and GTK applies
// none.
void apply_geometry(WinState& st) {
  const WindowConfig& c = st.config;
  GdkGeometry g{};
  int hints = 0;
  if (c.min_width || c.min_height) {
    g.min_width = int(c.min_width.value_or(0));
    g.min_height = int(c.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    g.max_width = int(c.max_width.value_or(G_MAXINT16));
    g.max_height = int(c.max_height.value_or(G_MAXINT16));
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(st.window, nullptr, &g, GdkWindowHints(hints));
}

Window create_window_main(App::Impl& im, const WindowConfig& c) {
  // The label and url are checked before any widget is made, so a refused configuration leaves
  // nothing behind.
  if (c.label.empty()) throw Error("a window needs a label");
  if (im.find(c.label)) throw Error("a window labelled `" + c.label + "` already exists");
  std::string uri = page_uri(c.url);

  // The signal handlers below keep &st as a raw pointer. Moving the unique_ptr into the map later
  // does not move the WinState, so that pointer holds until on_destroy erases the entry.
  auto owned = std::make_unique<WinState>();
  WinState& st = *owned;
  st.label = c.label;
  st.config = c;
  st.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(st.window, c.title.c_str());
  st.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(st.window), st.box);

  if (c.resizable) {
    gtk_window_set_default_size(st.window, int(c.width), int(c.height));
  } else {
    // A fixed window takes its content's request as its size.
    gtk_widget_set_size_request(st.box, int(c.width), int(c.height));
    gtk_window_set_resizable(st.window, FALSE);
  }
  apply_geometry(st);
  if (c.center) gtk_window_set_position(st.window, GTK_WIN_POS_CENTER);
  // A position is applied only when both coordinates are given.
  if (c.x && c.y) gtk_window_move(st.window, int(*c.x), int(*c.y));
  gtk_window_set_decorated(st.window, c.decorations);
  gtk_window_set_deletable(st.window, c.closable);
  gtk_window_set_keep_above(st.window, c.always_on_top);
  gtk_window_set_keep_below(st.window, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(st.window, c.skip_taskbar);
  gtk_window_set_accept_focus(st.window, c.focusable);
  gtk_window_set_focus_on_map(st.window, c.focus);
  if (c.visible_on_all_workspaces) gtk_window_stick(st.window);
  if (c.maximized) gtk_window_maximize(st.window);
  if (c.fullscreen) gtk_window_fullscreen(st.window);
  // The pixbuf reads straight from these bytes without copying, so their number must fit the
  // stated size: 32 by 32 pixels need 4096, at 128 a row. A mismatch leaves the window without
  // this icon. The data belongs to im.info and must stay there unchanged.
  if (im.info.icon && im.info.icon->rgba.size() == size_t(im.info.icon->width) * im.info.icon->height * 4) {
    const Icon& ic = *im.info.icon;
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(ic.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(ic.width),
                                             int(ic.height), int(ic.width * 4), nullptr, nullptr);
    gtk_window_set_icon(st.window, pb);
    g_object_unref(pb);
  }

  // A new key for each window, handed to the page only through the script below, which is injected
  // into the top frame alone. on_ipc_request compares it with the one stored here.
  st.channel_key = new_channel_key();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = detail::page_script(c.label, st.channel_key);
  for (const auto& p : im.plugins)
    if (!p.page_script.empty()) script += "\n;" + p.page_script;
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  st.webview = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", im.context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* s = webkit_web_view_get_settings(st.webview);
  webkit_settings_set_enable_javascript(s, !c.javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  keep_hidden_page_timers(s);
  // Only the presence of the variable counts; an empty value switches it on as well.
  webkit_settings_set_enable_developer_extras(s, g_getenv("FW_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, g_getenv("FW_CONSOLE") != nullptr);
  if (c.user_agent) webkit_settings_set_user_agent(s, c.user_agent->c_str());
  // A background colour takes precedence over transparent. A colour that cannot be parsed leaves
  // the view's default, even when transparent is set.
  if (c.background_color) {
    GdkRGBA rgba;
    if (gdk_rgba_parse(&rgba, c.background_color->c_str())) apply_background_color(st, rgba);
  } else if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(st.webview, &clear);
  }
  gtk_box_pack_end(GTK_BOX(st.box), GTK_WIDGET(st.webview), TRUE, TRUE, 0);

  g_signal_connect(st.window, "delete-event", G_CALLBACK(on_delete), &st);
  g_signal_connect(st.window, "destroy", G_CALLBACK(on_destroy), &st);
  g_signal_connect(st.window, "focus-in-event", G_CALLBACK(on_focus), &st);
  g_signal_connect(st.window, "focus-out-event", G_CALLBACK(on_focus), &st);
  g_signal_connect(st.window, "configure-event", G_CALLBACK(on_configure), &st);
  g_signal_connect(st.window, "window-state-event", G_CALLBACK(on_window_state), &st);
  g_signal_connect(st.window, "realize", G_CALLBACK(on_realize), &st);
  g_signal_connect(st.webview, "decide-policy", G_CALLBACK(on_decide_policy), &st);
  g_signal_connect(st.webview, "create", G_CALLBACK(on_create), &st);
  g_signal_connect(st.webview, "load-changed", G_CALLBACK(on_load_changed), &st);
  g_signal_connect(st.webview, "close", G_CALLBACK(on_page_close), &st);
  g_signal_connect(st.webview, "script-dialog", G_CALLBACK(on_script_dialog), &st);
  g_signal_connect(st.webview, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(st.webview, "button-press-event", G_CALLBACK(on_history_button), nullptr);
  g_signal_connect(st.webview, "button-release-event", G_CALLBACK(on_history_button), nullptr);

  // Entered in the map before the menu and the plugin hooks, which find the window by its label.
  // From here the map owns it.
  im.windows[c.label] = std::move(owned);
  install_menu(im, st);
  // Shows the contents only. The window itself stays hidden until the end, so plugins can still
  // set its size and position without a visible jump.
  gtk_widget_show_all(st.box);
  Window handle(im.self, c.label);
  for (auto& p : im.plugins)
    if (p.on_window_created) p.on_window_created(*im.self, handle);
  webkit_web_view_load_uri(st.webview, uri.c_str());
  if (c.visible && im.find(c.label)) gtk_widget_show(GTK_WIDGET(st.window));
  return handle;
}

// Same order as for window events: plugins first, the application last.
void dispatch_run_event(App::Impl& im, const RunEvent& ev) {
  for (auto& p : im.plugins)
    if (p.on_run_event) p.on_run_event(*im.self, ev);
  if (im.run_event) im.run_event(*im.self, ev);
}

// Gives build() a public constructor that std::make_unique can call.
class AppObject : public App {
 public:
  explicit AppObject(std::unique_ptr<Impl> impl) : App(std::move(impl)) {}
};

}  // namespace

App::Impl* current() { return g_impl; }

// Runs on the main thread, where the window map may be read. Name and payload go into the script
// as JSON literals, so "saved" with {"n":1} calls window.__FW_DELIVER__("saved",{"n":1}). The
// leading test makes it do nothing in a page that lacks the function. only_window limits the pages
// alone; native listeners hear the event either way.
void deliver_event(App::Impl& im, const std::string* only_window, const std::string& event, const Json& payload) {
  std::string script =
      "window.__FW_DELIVER__ && window.__FW_DELIVER__(" + json_text(Json(event)) + "," + json_text(payload) + ")";
  for (auto& [label, st] : im.windows) {
    if (only_window && label != *only_window) continue;
    webkit_web_view_evaluate_javascript(st->webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Copied under the lock and called after it is released, so a listener may call listen or
  // unlisten without a deadlock. One removed in between can still get this event.
  std::vector<std::function<void(const Json&)>> fns;
  {
    std::lock_guard lock(im.listen_mu);
    for (auto& [_, l] : im.listeners)
      if (l.first == event) fns.push_back(l.second);
  }
  for (auto& f : fns) f(payload);
}

// ---- App -------------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

const AppInfo& App::info() const { return impl_->info; }

// The returned handle holds the label and no pointer, so the window may have closed by the time it
// is used.
std::optional<Window> App::get_window(const std::string& label) {
  bool found = run_on_main([&] { return impl_->find(label) != nullptr; });
  if (!found) return std::nullopt;
  return Window(this, label);
}

std::vector<Window> App::windows() {
  auto labels = run_on_main([&] {
    std::vector<std::string> l;
    for (auto& [k, _] : impl_->windows) l.push_back(k);
    return l;
  });
  std::vector<Window> out;
  for (auto& l : labels) out.emplace_back(this, l);
  return out;
}

Window App::create_window(const WindowConfig& config) {
  return run_on_main([&] { return create_window_main(*impl_, config); });
}

// Returns before anything is delivered. The task holds its own copies, so the arguments need not
// outlive the call.
void App::emit(const std::string& event, const Json& payload) {
  post_to_main([this, event, payload] { deliver_event(*impl_, nullptr, event, payload); });
}

void App::emit_to(const std::string& window, const std::string& event, const Json& payload) {
  post_to_main([this, window, event, payload] { deliver_event(*impl_, &window, event, payload); });
}

std::uint64_t App::listen(const std::string& event, std::function<void(const Json&)> fn) {
  std::lock_guard lock(impl_->listen_mu);
  // Ids only count up and are not reused, so a late unlisten cannot remove someone else's
  // listener; an unknown id removes nothing.
  auto id = impl_->next_listener++;
  impl_->listeners[id] = {event, std::move(fn)};
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(impl_->listen_mu);
  impl_->listeners.erase(id);
}

void App::set_menu(Menu menu, MenuHandler handler) {
  validate_menu(menu.items);
  run_on_main([&] {
    impl_->menu = std::move(menu);
    impl_->menu_handler = std::move(handler);
    // Rebuilds the bar of every open window. Windows created later take the stored menu in
    // create_window_main.
    for (auto& [_, st] : impl_->windows) install_menu(*impl_, *st);
  });
}

void App::set_theme(std::optional<Theme> theme) {
  run_on_main([&] {
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return;
    // Reset, the property takes the desktop's value (XSETTINGS, settings.ini) again.
    if (!theme) gtk_settings_reset_property(s, "gtk-application-prefer-dark-theme");
    else g_object_set(s, "gtk-application-prefer-dark-theme", *theme == Theme::Dark ? TRUE : FALSE, nullptr);
  });
}

void App::exit(int code) {
  post_to_main([this, code] {
    // The first call wins: after exit(0), a later exit(3) changes neither the code nor the steps
    // under way. This also covers repeated signals.
    if (impl_->exiting) return;
    impl_->exiting = true;
    impl_->exit_code = code;
    RunEvent req{RunEvent::Kind::ExitRequested};
    req.exit_code = code;
    dispatch_run_event(*impl_, req);
    // Every page closes as its window would, so it can keep what it has not saved.
    for (auto& [_, st] : impl_->windows)
      if (!st->closing) close_page_first(*st);
    // Needed for an exit with no windows, where no page is left whose end would trigger it.
    finish_exit_when_pages_gone(*impl_);
  });
}

// Called whenever a page or window goes during an exit, and does nothing until the last one has.
// `exited` is set before the handlers run, so Exit is sent once even if one of them destroys a
// window. gtk_main_quit then lets run() end the process.
void finish_exit_when_pages_gone(App::Impl& im) {
  if (im.exited) return;
  for (auto& [_, st] : im.windows)
    if (!st->page_gone) return;
  im.exited = true;
  for (auto& [_, st] : im.windows)
    if (st->close_limit) g_source_remove(std::exchange(st->close_limit, 0));
  RunEvent done{RunEvent::Kind::Exit};
  done.exit_code = im.exit_code;
  dispatch_run_event(im, done);
  gtk_main_quit();
}

// ---- Builder ---------------------------------------------------------------------------

Builder::Builder() : impl_(std::make_unique<App::Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete App::Impl, which the private
// header provides.
Builder::~Builder() = default;
App::~App() = default;
Builder& Builder::info(AppInfo info) {
  impl_->info = std::move(info);
  return *this;
}
// The order of these calls is the order in which plugins are set up and receive events.
Builder& Builder::plugin(Plugin p) {
  impl_->plugins.push_back(std::move(p));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler h) {
  impl_->invoke = std::move(h);
  return *this;
}
// Without this, route refuses every plugin command.
Builder& Builder::permission_check(PermissionCheck c) {
  impl_->check = std::move(c);
  return *this;
}
Builder& Builder::page_handler(SchemeHandler h) {
  impl_->page = std::move(h);
  return *this;
}
Builder& Builder::uri_scheme(std::string scheme, SchemeHandler h) {
  // Each entry is a heap object of its own because build() gives WebKit its raw address, which
  // must not change when the vector moves its elements.
  impl_->schemes.push_back(std::make_unique<SchemeEntry>(SchemeEntry{std::move(scheme), std::move(h)}));
  return *this;
}
Builder& Builder::setup(std::function<void(App&)> hook) {
  impl_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_page_load(std::function<void(App&, const Window&, const PageLoadEvent&)> h) {
  impl_->page_load = std::move(h);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(App&, const Window&, const WindowEvent&)> h) {
  impl_->window_event = std::move(h);
  return *this;
}
Builder& Builder::spell_checking(std::vector<std::string> languages) {
  impl_->spell_languages = std::move(languages);
  return *this;
}

std::unique_ptr<App> Builder::build() {
  if (g_impl) throw Error("an application was already built in this process");
  // Comes before the plugin set-up, because is_main_thread and the calls that hand work to the
  // main thread depend on it.
  detail::mark_main_thread();
  auto app = std::make_unique<AppObject>(std::move(impl_));
  g_impl = app->impl();
  auto& im = *g_impl;

  // Plugins first: a second launch handed over by the single-instance plugin ends here,
  // before any display connection is made.
  for (auto& p : im.plugins) {
    if (!p.setup) continue;
    const Json& all = im.info.plugins;
    // A plugin without an entry in the configuration gets a null Json, so its set-up has to accept
    // that.
    Json cfg = all.is_object() && all.contains(p.name) ? all[p.name] : Json(nullptr);
    p.setup(*app, cfg);
  }

  if (!gtk_init_check(nullptr, nullptr)) throw Error("cannot open a display (is DISPLAY set?)");
  WebKitWebsiteDataManager* data = nullptr;
  auto data_dir = paths::app_data_dir(im.info.identifier);
  auto cache_dir = paths::app_cache_dir(im.info.identifier);
  // Both folders are needed. If either is unknown, the session is ephemeral and the pages' stored
  // data, such as cookies and local storage, is lost when the process ends.
  if (data_dir && cache_dir) {
    data = webkit_website_data_manager_new("base-data-directory", (*data_dir / "webkit").c_str(),
                                           "base-cache-directory", (*cache_dir / "webkit").c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  im.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(im.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!im.spell_languages.empty()) {
    std::vector<const gchar*> langs;
    for (const auto& l : im.spell_languages) langs.push_back(l.c_str());
    // WebKit expects a null-terminated array. The pointers borrow from spell_languages, which
    // outlives the call.
    langs.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(im.context, langs.data());
    webkit_web_context_set_spell_checking_enabled(im.context, TRUE);
  }
  // The pages' navigator.language(s): the user's, also when that locale is not installed
  // (WebKit's own guess is then "C", so English).
  if (const auto languages = environment_languages(); !languages.empty()) {
    std::vector<const gchar*> langs;
    for (const auto& l : languages) langs.push_back(l.c_str());
    langs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(im.context, langs.data());
  }

  if (!im.page) im.page = builtin_page;
  // The page scheme is served by the same code as the custom ones, through an entry put in before
  // the registration loop.
  im.schemes.insert(im.schemes.begin(), std::make_unique<SchemeEntry>(SchemeEntry{kPageScheme, im.page}));
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(im.context);
  for (auto& e : im.schemes) {
    webkit_web_context_register_uri_scheme(im.context, e->scheme.c_str(), on_scheme_request, e.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(sec, e->scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, e->scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(im.context, kIpcScheme, on_ipc_request, nullptr, nullptr);
  // Secure, so that WebKit does not block the page's calls as mixed content; CORS-enabled, so that
  // a page of another scheme may fetch from it at all.
  webkit_security_manager_register_uri_scheme_as_secure(sec, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kIpcScheme);

  // Comes last, since a window needs the context and the schemes registered above. These windows
  // exist before the application's setup hook runs, as run() queues that later.
  for (const auto& c : im.info.windows)
    if (c.create) create_window_main(im, c);
  return app;
}

// Never returns: it ends in std::exit with the code given to App::exit, so code after a call to it
// does not run.
void run(std::unique_ptr<App> owned, std::function<void(App&, const RunEvent&)> on_run_event) {
  App* app = owned.release();  // lives until the process ends
  App::Impl& im = *app->impl();
  im.run_event = std::move(on_run_event);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib calls this from the main loop and not inside the signal handler, so it may use the
    // normal exit, with pages closing first. The code is 128 plus the signal number: SIGTERM, 15,
    // gives 143. The source stays installed, so a second signal does not kill the process midway.
    g_unix_signal_add(sig, [](gpointer data) -> gboolean {
      current()->self->exit(128 + GPOINTER_TO_INT(data));
      return G_SOURCE_CONTINUE;
    }, GINT_TO_POINTER(sig));
  }
  // Queued before the loop starts, so setup and then Ready run inside it. A setup that throws ends
  // the process with code 1 at once, without Ready, Exit or the closing of pages.
  post_to_main([app] {
    App::Impl& im = *app->impl();
    if (im.setup) {
      try {
        im.setup(*app);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
        std::exit(1);
      }
    }
    dispatch_run_event(im, RunEvent{RunEvent::Kind::Ready});
  });
  gtk_main();
  std::fflush(nullptr);
  std::exit(im.exit_code);
}

}  // namespace fw
