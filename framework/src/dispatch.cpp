#include "fw/dispatch.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace fw {
namespace {
std::atomic<std::thread::id> g_main_thread{};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

namespace detail {
void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }
}  // namespace detail

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // An idle source on the default context (the one the event loop iterates) always
  // runs on a later iteration, also when posted from the main thread itself, so a
  // handler never re-enters the code that posted it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, boxed, free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace fw
