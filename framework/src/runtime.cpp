/*
 * Runs tasks on two process-wide thread pools, each created on first use. Ordinary tasks share a
 * fixed set of workers, one per hardware thread, while work that may block goes to a pool that
 * grows, so it does not hold up those workers. Both take jobs from the front of a queue under a
 * mutex, run them with the mutex released, and report exceptions on standard error.
 */
#include "fw/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace fw::runtime {
namespace {

constexpr unsigned kMaxBlockingThreads = 512;

// A plain queue served by a fixed set of workers.
class Pool {
 public:
  explicit Pool(unsigned workers) : count_(workers) {
    for (unsigned i = 0; i < workers; ++i) std::thread([this] { work(); }).detach();
  }
  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  unsigned count() const { return count_; }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // Run outside the lock, so a task can itself push more tasks.
      run_guarded(task);
    }
  }
  // An exception that left a detached thread's function would end the whole process.
  static void run_guarded(std::function<void()>& task) {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] task failed\n");
    }
  }
  unsigned count_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Grows a thread per queued job while none is idle, up to the limit; idle threads stay.
class BlockingPool {
 public:
  void push(std::function<void()> work) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(work));
    if (idle_ == 0 && threads_ < kMaxBlockingThreads) {
      // Counted under the lock before the thread starts, so concurrent pushes cannot exceed the
      // limit.
      ++threads_;
      std::thread([this] { serve(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      // idle_ changes only under mu_. A new thread also passes through here, but does not sleep if
      // its job is still queued.
      ++idle_;
      cv_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        work();
      } catch (...) {
        std::fprintf(stderr, "[runtime] blocking work failed\n");
      }
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

std::once_flag g_pool_once;
Pool* g_pool = nullptr;  // lives for the process: workers are detached
std::atomic<bool> g_started{false};

Pool& pool() {
  std::call_once(g_pool_once, [] {
    // hardware_concurrency may return 0, so at least one worker is made.
    g_pool = new Pool(std::max(1u, std::thread::hardware_concurrency()));
    g_started = true;
  });
  return *g_pool;
}

BlockingPool& blocking() {
  static auto* p = new BlockingPool();
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().push(std::move(task)); }
void spawn_blocking_detached(std::function<void()> work) { blocking().push(std::move(work)); }
bool started() { return g_started; }
// Creates the pool if there is none yet; the single-instance setup calls it for that effect.
unsigned worker_count() { return pool().count(); }

}  // namespace fw::runtime
