// Files handed over by the system: Markdown and text files named by a launch,
// by a second launch, or opened through the desktop while we run. They wait in
// one process-wide list until the page takes them with `take_pending_opens`.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app.hpp"

namespace marrowleaf {

// Sent to every page when files may be waiting (also when none were queued).
inline constexpr const char* kMarkdownOpenPending = "markdown-open-pending";

// The process-wide list, in arrival order (a path may appear twice).
struct PendingOpens {
  std::vector<std::string> paths;
};

// The list, locked. Hold it only for list operations and path conversion,
// never across an event send or a window call.
class LockedPendingOpens {
 public:
  LockedPendingOpens(std::mutex& m, PendingOpens& list) : lock_(m), list_(list) {}
  PendingOpens* operator->() { return &list_; }
  PendingOpens& operator*() { return list_; }

 private:
  std::unique_lock<std::mutex> lock_;
  PendingOpens& list_;
};
LockedPendingOpens lock_pending_opens();

// Extension (after the file name's last ".", lower-cased, valid UTF-8) is one of
// md, markdown, mdown, mkd, txt. ".md" alone has no extension.
bool is_markdown_path(std::string_view path);

// A launch argument as a Markdown path: "file://" URLs decoded, any other URL
// scheme refused, anything else taken as a path (relative stays relative).
std::optional<std::string> arg_to_markdown_path(std::string_view arg);

// Whether an argument is one of our deep links ("marrowleaf:", any case).
bool is_deep_link_arg(std::string_view arg);

// Queues the Markdown files among a launch's arguments (without the program
// path), unless one argument is a deep link. Relative paths are resolved
// against `cwd`, the working directory of the launch that named them (the
// running instance's own directory means nothing to a second launch).
// Arguments that are not valid UTF-8 are skipped. Returns how many were queued.
size_t queue_launch_files(const std::vector<std::string>& args, std::string_view cwd);

// Takes the whole list, leaving it empty.
std::vector<std::string> swap_out_pending_opens();

// The command `take_pending_opens` (sync, main thread, no arguments): the whole
// list as a JSON array in arrival order; its last path is allowed in the fs
// plugin's scope as a single file, so the page may read and write exactly it.
fw::Json take_pending_opens();

// The single-instance service's callback (a worker of the async runtime): a
// second launch's arguments (program path first) and working directory. A
// deep link goes to the deep-link plugin and queues nothing; otherwise the
// Markdown files are queued. Then the main window comes forward and
// "markdown-open-pending" is sent.
void on_second_instance(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The event loop's run-event callback: files the system opens while we run are
// queued (without focusing the window) and announced.
void on_run_event(fw::App& app, const fw::RunEvent& event);

// Un-minimises, shows and focuses "main" (when it exists) and tells the pages
// it is out of the tray ("ml-tray" false). Window errors are ignored.
void focus_main_window(fw::App& app);

}  // namespace marrowleaf
