/*
 * Checks both pools through the public functions: blocking jobs overlap, spawned tasks leave the
 * calling thread, and exceptions do not stop later tasks. Futures and promises carry the results
 * back to the test.
 */
#include "fw/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace fw {
namespace {

TEST(Runtime, BlockingPoolRunsWaitingWorkConcurrently) {
  // 16 jobs that each wait until all 16 have started: only a pool that gives each its own
  // thread gets through.
  constexpr int n = 16;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::vector<std::future<int>> results;
  for (int i = 0; i < n; ++i) {
    results.push_back(runtime::spawn_blocking([&, i] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      // The time limit turns a pool with too few threads into a -1 result instead of a hang.
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == n; });
      return started == n ? i : -1;
    }));
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(results[i].get(), i);
}

TEST(Runtime, SpawnRunsOnWorkersOtherThanTheCaller) {
  // Must come before the started() check, since asking for the count creates the pool.
  EXPECT_GE(runtime::worker_count(), 1u);
  EXPECT_TRUE(runtime::started());
  std::promise<std::thread::id> p;
  runtime::spawn([&] { p.set_value(std::this_thread::get_id()); });
  EXPECT_NE(p.get_future().get(), std::this_thread::get_id());
}

TEST(Runtime, AFailingTaskDoesNotStopTheWorkers) {
  // Twice as many failures as workers, so losing a worker per failure would leave none for the
  // last task.
  for (unsigned i = 0; i < runtime::worker_count() * 2; ++i) runtime::spawn([] { throw std::runtime_error("boom"); });
  std::promise<int> p;
  runtime::spawn([&] { p.set_value(7); });
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

}  // namespace
}  // namespace fw
