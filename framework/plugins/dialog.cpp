/*
 * Shows the native GTK file chooser for the page commands "open" and "save" and answers with what
 * the user picked. The command reads the options, sets up the chooser and returns at once; the
 * answer follows when GTK calls on_response. A Pending record carries the call from one to the
 * other, and on_response frees it together with the chooser. Chosen paths are passed to the fs
 * plugin before the page learns of them.
 */
#include "framework/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <cctype>

#include "framework/plugins/fs.hpp"
#include "fw/paths.hpp"

namespace fw::dialog {
namespace {

// Holds its own copy of the call, because the command has long returned when the user answers.
struct Pending {
  Invoke inv;
  GtkFileChooserNative* chooser = nullptr;
  bool save = false;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
};

// A missing key and a value of another type both give the empty text, so such an option is ignored
// without an error.
std::string opt_string(const Json& o, const char* key) {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}
bool opt_bool(const Json& o, const char* key) { return o.contains(key) && o[key].is_boolean() && o[key].get<bool>(); }

// Extensions are matched case-insensitively, as users type them either way.
std::string case_free_pattern(const std::string& ext) {
  // The general form would give "*.*", which leaves out files without a dot in their name.
  if (ext == "*") return "*";
  std::string p = "*.";
  // "md" becomes "*.[mM][dD]" and "7z" becomes "*.7[zZ]". The casts are needed because the
  // character functions are undefined for negative values, which a plain char can have.
  for (char c : ext) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      p += '[';
      p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      p += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Stays null when the user cancels, so the page gets an answer in that case too.
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // The list and the names in it belong to the caller, so each name is freed once copied and the
    // list after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // Done before the answer goes out, so the page can use the paths as soon as it has them.
    for (const auto& p : paths) fs::allow_chosen(p, pending->directory, pending->recursive);
    // Whether the page gets a list depends on the option, not on the number of files: with
    // "multiple" a single choice is still a list of one.
    if (pending->multiple && !pending->save) answer = Json(paths);
    else if (!paths.empty()) answer = Json(paths.front());
  }
  pending->inv.resolver.resolve(answer);
  g_object_unref(pending->chooser);
  delete pending;
}

}  // namespace

std::vector<Filter> filters_of(const Json& options) {
  std::vector<Filter> out;
  // Missing or null filters mean no filters. A wrong shape further down throws ArgError, so a
  // mistake in the page's call does not pass unnoticed.
  if (!options.is_object() || !options.contains("filters") || options["filters"].is_null()) return out;
  const Json& list = options["filters"];
  if (!list.is_array()) throw ArgError(invalid_args_text("dialog", "filters", invalid_type_text(list, "a list")));
  for (const auto& f : list) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
      throw ArgError(invalid_args_text("dialog", "filters", "each filter needs a name and extensions"));
    Filter filter{f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "", {}};
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) throw ArgError(invalid_args_text("dialog", "filters", "extensions are texts"));
      filter.patterns.push_back(case_free_pattern(e.get<std::string>()));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

std::string start_folder(std::string_view documents, std::string_view home) {
  // The documents folder counts when it exists on disk and is not just the home folder again. Each
  // text is copied because a string_view need not end in the zero byte GLib expects.
  if (!documents.empty() && documents != home && g_file_test(std::string(documents).c_str(), G_FILE_TEST_IS_DIR))
    return std::string(documents);
  return std::string(home);
}

Plugin plugin() {
  Plugin p;
  p.name = "dialog";
  p.command = [](App&, Invoke& inv) {
    const std::string& c = inv.plugin_command;
    if (c != "open" && c != "save") return false;
    Json options = inv.args.is_object() && inv.args.contains("options") ? inv.args["options"] : Json::object();
    if (!options.is_object()) options = Json::object();
    auto* pending = new Pending{inv};
    // Set first, since the next two lines depend on it: a save dialog picks one file, whatever
    // "directory" and "multiple" say.
    pending->save = c == "save";
    pending->directory = !pending->save && opt_bool(options, "directory");
    pending->multiple = !pending->save && opt_bool(options, "multiple");
    pending->recursive = opt_bool(options, "recursive");
    std::vector<Filter> filters;
    // Nothing else owns pending yet, so it has to be deleted here before the error goes on to the
    // caller.
    try {
      filters = filters_of(options);
    } catch (...) {
      delete pending;
      throw;
    }
    GtkFileChooserAction action = pending->save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : pending->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = opt_string(options, "title");
    pending->chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), nullptr, action,
                                                   nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->chooser);
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    if (pending->save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Creating folders is allowed when the option is missing; when it is present, just a true
    // value allows it.
    gtk_file_chooser_set_create_folders(chooser, !options.contains("canCreateDirectories") ||
                                                     opt_bool(options, "canCreateDirectories"));
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      if (!f.name.empty()) gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& pat : f.patterns) gtk_file_filter_add_pattern(filter, pat.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // defaultPath: a folder to start in, or (saving) a file name with or without its folder.
    std::string def = opt_string(options, "defaultPath");
    // True for an empty path and for a bare name such as "a.md" that is no folder. A path with a
    // slash brings its own folder and is handled further down.
    if (pending->save && (def.empty() || (def.find('/') == std::string::npos && !g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)))) {
      // Without a folder GTK would start in the working folder: the application's own one.
      const auto home = paths::home_dir();
      const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
      const std::string start = start_folder(documents ? documents : "", home ? home->string() : "");
      if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
    }
    if (!def.empty()) {
      // Folders are handled alike in both modes. When opening, an existing file is preselected and
      // a path that does not exist is ignored.
      if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, def.c_str());
      } else if (pending->save) {
        // "/tmp/a.md" has its last slash at 4 and splits into "/tmp" and "a.md". For "/a.md" it is
        // at 0, where the part before it would be empty, so "/" is used.
        size_t slash = def.rfind('/');
        if (slash != std::string::npos) {
          gtk_file_chooser_set_current_folder(chooser, slash == 0 ? "/" : def.substr(0, slash).c_str());
          gtk_file_chooser_set_current_name(chooser, def.substr(slash + 1).c_str());
        } else {
          gtk_file_chooser_set_current_name(chooser, def.c_str());
        }
      } else if (g_file_test(def.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, def.c_str());
      }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->chooser), TRUE);
    // From here on_response is responsible for pending. It is connected before the dialog is
    // shown, so no response can come without a receiver.
    g_signal_connect(pending->chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->chooser));
    // Says just that the command was recognised; the result goes through the resolver later.
    return true;
  };
  return p;
}

}  // namespace fw::dialog
