#pragma once
// The async runtime: a pool of one worker per processor for command tasks and services,
// and a blocking pool (at most 512 threads) for work that waits on the system.
// Both are created on first use and live until the process ends.
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace fw::runtime {

// Runs `task` on a worker of the async pool. The handle is not kept: the task answers
// through whatever it carries (usually an fw::Resolver).
void spawn(std::function<void()> task);

// Runs `work` on the blocking pool (a thread is started when none is idle, up to 512;
// beyond that the work waits in a queue) and returns a future of its result.
void spawn_blocking_detached(std::function<void()> work);

template <class F>
auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto result = task->get_future();
  spawn_blocking_detached([task] { (*task)(); });
  return result;
}

// Whether the async pool exists yet (it is made by the first spawn).
bool started();
// Number of workers of the async pool (one per processor).
unsigned worker_count();

}  // namespace fw::runtime
