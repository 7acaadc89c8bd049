/*
 * Exercises TaskOwner with tasks held open by shared futures. WaitIdle must time out while one
 * task is blocked and succeed once it is released. Shutdown must name only tasks that ignore
 * stopping and must then refuse new ones. A task that calls Shutdown must be left out of both the
 * wait and the result.
 */
#include "core/tasks.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tavrik::core {
namespace {

using namespace std::chrono_literals;

TEST(TaskOwner, WaitIdleWaitsForEveryRunningTask) {
  TaskOwner tasks;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> ran{0};
  ASSERT_TRUE(tasks.Start("composer shop", [&, released](const std::atomic<bool>&) {
    released.wait();
    ++ran;
  }));
  ASSERT_TRUE(tasks.Start("quick", [&](const std::atomic<bool>&) { ++ran; }));
  // The blocked task keeps the wait from succeeding. The quick one has ended, so Running lists
  // only the blocked one.
  EXPECT_FALSE(tasks.WaitIdle(50ms));
  EXPECT_EQ(tasks.Running(), std::vector<std::string>{"composer shop"});
  release.set_value();
  // A generous limit, so that a slow machine does not fail the test once the task is free to end.
  EXPECT_TRUE(tasks.WaitIdle(10s));
  EXPECT_EQ(ran.load(), 2);
  EXPECT_TRUE(tasks.Running().empty());
}

TEST(TaskOwner, ShutdownStopsCooperativeTasksAndNamesTheOnesLeftRunning) {
  TaskOwner tasks;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(tasks.Start("polite", [](const std::atomic<bool>& stopping) {
    while (!stopping) std::this_thread::sleep_for(1ms);
  }));
  ASSERT_TRUE(tasks.Start("stubborn", [&, released](const std::atomic<bool>&) {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  // polite sees stopping and ends inside 200ms, while stubborn keeps waiting on its future and is
  // the only one named.
  EXPECT_EQ(tasks.Shutdown(200ms), std::vector<std::string>{"stubborn"});
  // The task would record a failure if it ever ran after Shutdown.
  EXPECT_FALSE(tasks.Start("late", [](const std::atomic<bool>&) { ADD_FAILURE() << "ran"; }));
  release.set_value();  // the destructor joins it
}

TEST(TaskOwner, ATaskMayShutTheOwnerDownWithoutWaitingForItselfOrNamingItself) {
  TaskOwner tasks;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(tasks.Start("stubborn", [&, released](const std::atomic<bool>&) {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  std::promise<std::vector<std::string>> left;
  ASSERT_TRUE(tasks.Start(
      "shutdown", [&](const std::atomic<bool>&) { left.set_value(tasks.Shutdown(300ms)); }));
  auto result = left.get_future();
  // The wait is bounded so the test fails instead of hanging if Shutdown waited for its own
  // thread.
  ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
  // Only the task that really is left behind is named, never the one doing the shutdown.
  EXPECT_EQ(result.get(), std::vector<std::string>{"stubborn"});
  // Releasing stubborn lets the destructor join it.
  release.set_value();
}

}  // namespace
}  // namespace tavrik::core
