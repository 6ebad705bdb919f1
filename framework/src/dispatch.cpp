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
  // The default main context is the one the event loop iterates.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer d) { return run_posted(d); },
                             boxed, free_posted);
}

}  // namespace fw
