/*
 * Handles the opener commands in two stages. The lambda in plugin() reads the arguments and checks
 * them against the call's scope or the granted paths, and refuses at once; only then does a
 * detached task do the launching, because GIO and D-Bus calls may block. The task answers through
 * its own copy of the invocation. The lambda returns true for a command it has taken, refused or
 * not, and false for a name it does not know.
 */
#include "framework/plugins/opener.hpp"

#include <gio/gio.h>

#include "framework/plugins/fs.hpp"
#include "fw/runtime.hpp"

namespace fw::opener {
namespace {

std::vector<std::string> entries(const Json& scope, const char* side, const char* key) {
  std::vector<std::string> out;
  if (!scope.is_object() || !scope.contains(side) || !scope[side].is_array()) return out;
  for (const auto& e : scope[side])
    if (e.is_object() && e.contains(key) && e[key].is_string()) out.push_back(e[key].get<std::string>());
  return out;
}

// Empty on success, else the desktop's reason.
std::string launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string why = error ? error->message : "no application to open it";
  if (error) g_error_free(error);
  // Callers read an empty string as success, so a failure with an empty message needs a text of
  // its own.
  return why.empty() ? "no application to open it" : why;
}

std::string file_uri(const std::string& path) {
  GError* error = nullptr;
  // Accepts absolute paths only and escapes special characters. On failure file_uri returns an
  // empty string, which open_path reports as "not a local path".
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  if (!uri) return {};
  std::string out = uri;
  g_free(uri);
  return out;
}

bool show_items(const std::vector<std::string>& uris) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& u : uris) g_variant_builder_add(&builder, "s", u.c_str());
  // Takes over the floating argument variant. Waits at most 5000 ms, after which the caller falls
  // back to opening folders.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &builder, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// A null value counts as absent, so "with": null is the same as leaving it out.
bool has_key(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && !args[key].is_null();
}

}  // namespace

std::string url_refusal_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }
std::string path_refusal_text(std::string_view path) { return "Not allowed to open path " + std::string(path); }

bool url_allowed(const Json& scope, std::string_view url) {
  return scope::url_in_scope(entries(scope, "allow", "url"), entries(scope, "deny", "url"), url);
}

bool path_allowed(const Json& scope, std::string_view path, const scope::PathVariables& vars) {
  scope::PathScope s(entries(scope, "allow", "path"), entries(scope, "deny", "path"), vars, false);
  return s.check(path).has_value();
}

Plugin plugin() {
  Plugin p;
  p.name = "opener";
  p.command = [](App& app, Invoke& inv) {
    const std::string& c = inv.plugin_command;
    if (c == "open_url") {
      std::string url = inv.arg<std::string>("url");
      if (!url_allowed(inv.scope, url)) {
        inv.resolver.reject(url_refusal_text(url));
        return true;
      }
      if (has_key(inv.args, "with")) {
        inv.resolver.reject("opening with a chosen application is not supported");
        return true;
      }
      // The task captures copies, since it may run after this lambda has returned and its
      // references have ended.
      runtime::spawn_blocking_detached([inv, url] {
        std::string why = launch_uri(url);
        if (why.empty()) inv.resolver.resolve(nullptr);
        else inv.resolver.reject("failed to open " + url + ": " + why);
      });
      return true;
    }
    if (c == "open_path") {
      std::string path = inv.arg<std::string>("path");
      auto vars = scope::linux_path_variables(app.info().identifier);
      auto real = scope::canonical_path(path);
      // The order matters: vars is dereferenced only once it is known to be set. A path that
      // cannot be resolved gets the same refusal as one outside the scope.
      if (!vars || !real || !path_allowed(inv.scope, path, *vars)) {
        inv.resolver.reject(path_refusal_text(path));
        return true;
      }
      // What is opened is the resolved path; the messages keep the spelling the page used.
      runtime::spawn_blocking_detached([inv, path, uri = file_uri(*real)] {
        std::string why = uri.empty() ? "not a local path" : launch_uri(uri);
        if (why.empty()) inv.resolver.resolve(nullptr);
        else inv.resolver.reject("failed to open " + path + ": " + why);
      });
      return true;
    }
    if (c == "reveal_item_in_dir") {
      std::vector<std::string> paths;
      if (has_key(inv.args, "paths")) paths = inv.arg<std::vector<std::string>>("paths");
      else paths.push_back(inv.arg<std::string>("path"));
      // Filled completely before anything is shown, so a single refused path stops the whole call.
      std::vector<std::string> uris, folders;
      for (const auto& p : paths) {
        // Only what the page was granted in the file system (chosen by the user, or allowed
        // by the application), checked before existence: otherwise the answer tells the page
        // whether any path exists, and the file manager opens wherever it asks.
        auto real = fs::granted(p);
        if (!real) {
          inv.resolver.reject(path_refusal_text(p));
          return true;
        }
        if (!g_file_test(real->c_str(), G_FILE_TEST_EXISTS)) {
          inv.resolver.reject("path does not exist: " + p);
          return true;
        }
        uris.push_back(file_uri(*real));
        // For /a/b.txt the slash is at 2 and the folder is /a. For /b.txt it is at 0, where substr
        // would give an empty string, hence "/".
        size_t slash = real->rfind('/');
        folders.push_back(file_uri(slash == 0 ? "/" : real->substr(0, slash)));
      }
      runtime::spawn_blocking_detached([inv, uris, folders] {
        if (show_items(uris)) {
          inv.resolver.resolve(nullptr);
          return;
        }
        // Without a file manager's answer the folders are opened in turn, up to the first failure.
        for (const auto& f : folders) {
          std::string why = launch_uri(f);
          if (!why.empty()) {
            inv.resolver.reject("failed to reveal " + f + ": " + why);
            return;
          }
        }
        inv.resolver.resolve(nullptr);
      });
      return true;
    }
    return false;
  };
  return p;
}

}  // namespace fw::opener
