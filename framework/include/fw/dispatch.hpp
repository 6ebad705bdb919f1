#pragma once
// The main-thread dispatcher. GTK and WebKit may only be touched on the thread that runs
// the event loop; every other thread posts its window work here.
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace fw {

// True on the thread that runs (or will run) the event loop: the thread that built the App.
bool is_main_thread();

// Queues `fn` to run on the main thread and returns at once. Safe from any thread,
// also from the main thread itself (it then runs on a later loop iteration).
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result. On the main thread it runs at once.
// Never call it from a worker while the main thread waits for that worker.
template <class F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace fw
