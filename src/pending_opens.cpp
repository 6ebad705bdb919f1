/*
 * Collects Markdown paths from three sources, the first launch, a second launch and the desktop's
 * open events, and hands them to the page in one batch. Each source filters by UTF-8 validity and
 * extension, then appends to one static list under its mutex. The two sources that act while the
 * program runs queue first and emit the event afterwards, so a page that reacts to it finds the
 * paths already there. Taking the list empties it.
 */
#include "src/pending_opens.hpp"

#include <array>

#include "framework/permissions/scope.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/fs.hpp"

namespace marrowleaf {
namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; min = 0x10000; }
    else return false;
    // Here n counts only the bytes after the lead byte, so i + n is the index of the sequence's
    // last byte and must lie inside the text. For C3 A9, n is 1 and index 1 is the last valid one.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes
    // must reach. Surrogates and values past U+10FFFF are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool has_scheme_prefix(std::string_view arg) {
  size_t colon = arg.find(':');
  // A scheme needs two characters or more, so "a:b.md" stays a path while "ab:c.md" counts as a
  // URL. The test also rules out an empty argument before arg[0] is read.
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!is_ascii_alpha(arg[0])) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = arg[i];
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;  // the character rule above already excludes "/" and "\" before the colon
}

std::mutex& pending_mutex() {
  static std::mutex m;  // created on first use
  return m;
}

PendingOpens& pending_list() {
  static PendingOpens list;
  return list;
}

}  // namespace

// The lock lasts as long as the returned object. The mutex is not recursive, so a thread must not
// call this again, directly or through swap_out_pending_opens, while it still holds one.
LockedPendingOpens lock_pending_opens() { return LockedPendingOpens(pending_mutex(), pending_list()); }

bool is_markdown_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A dot at the start marks a hidden file, not an extension. A name ending in a dot passes here
  // with an empty extension, which matches nothing below.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  std::string_view ext = name.substr(dot + 1);
  if (!valid_utf8(ext)) return false;
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 5> kExtensions = {"md", "markdown", "mdown", "mkd", "txt"};
  for (auto e : kExtensions)
    if (lower == e) return true;
  return false;
}

std::optional<std::string> arg_to_markdown_path(std::string_view arg) {
  std::string path;
  // Tested before the general scheme check, which would refuse "file" like any other scheme.
  if (arg.substr(0, 7) == "file://") {
    auto p = fw::scope::file_url_to_path(arg);
    if (!p) return std::nullopt;
    path = std::move(*p);
  } else if (has_scheme_prefix(arg)) {
    return std::nullopt;
  } else {
    path = std::string(arg);
  }
  if (!is_markdown_path(path)) return std::nullopt;
  return path;
}

bool is_deep_link_arg(std::string_view arg) {
  constexpr std::string_view prefix = "marrowleaf:";
  if (arg.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t queue_launch_files(const std::vector<std::string>& args, std::string_view cwd) {
  // A full pass before anything is queued: a deep link in last place must still keep the files
  // named before it out of the list.
  for (const auto& a : args)
    if (valid_utf8(a) && is_deep_link_arg(a)) return 0;
  size_t queued = 0;
  auto list = lock_pending_opens();
  for (const auto& a : args) {
    if (!valid_utf8(a)) continue;
    auto path = arg_to_markdown_path(a);
    if (!path) continue;
    // With cwd "/home/u", "a.md" becomes "/home/u/a.md"; a cwd of "/" gets no second slash.
    // Without an absolute cwd the path stays relative. Reading the first character is fine because
    // an accepted path has an extension and so is not empty.
    if ((*path)[0] != '/' && !cwd.empty() && cwd[0] == '/') {
      std::string abs(cwd);
      if (abs.back() != '/') abs += '/';
      abs += *path;
      path = std::move(abs);
    }
    list->paths.push_back(std::move(*path));
    ++queued;
  }
  return queued;
}

std::vector<std::string> swap_out_pending_opens() {
  std::vector<std::string> out;
  auto list = lock_pending_opens();
  out.swap(list->paths);
  return out;
}

fw::Json take_pending_opens() {
  std::vector<std::string> paths = swap_out_pending_opens();
  // The list's lock is already released here, as swap_out_pending_opens has returned.
  if (!paths.empty()) fw::fs::allow_file(paths.back());  // no fs plugin: nothing is allowed
  return fw::Json(paths);
}

void focus_main_window(fw::App& app) {
  auto main = app.get_window("main");
  if (!main) return;
  main->unminimize();
  main->show();
  main->set_focus();
  app.emit("ml-tray", false);
}

void on_second_instance(fw::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  // Drops the program path. An empty list is copied as it is, since begin() + 1 would step past
  // its end.
  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  bool deep_link = false;
  for (const auto& a : rest) deep_link = deep_link || is_deep_link_arg(a);
  if (deep_link) fw::deep_link::handle_arguments(app, rest);
  else queue_launch_files(rest, cwd);
  focus_main_window(app);
  app.emit(kMarkdownOpenPending);
}

void on_run_event(fw::App& app, const fw::RunEvent& event) {
  if (event.kind != fw::RunEvent::Kind::Opened) return;
  {
    // The enclosing block ends the lock before the event is sent, so a handler that takes the list
    // does not wait on this thread.
    auto list = lock_pending_opens();
    for (const auto& url : event.urls) {
      auto path = fw::scope::file_url_to_path(url);
      if (!path || !valid_utf8(*path) || !is_markdown_path(*path)) continue;
      list->paths.push_back(std::move(*path));
    }
  }
  app.emit(kMarkdownOpenPending);
}

}  // namespace marrowleaf
