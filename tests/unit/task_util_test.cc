/*
 * Checks posting work to the UI and worker threads: the order and delay of tasks, the thread they
 * run on, and what becomes of their captures when the engine is not running or stops. The fixture
 * starts the engine threads for each test, and the test's own thread serves as the UI thread, so
 * UI tasks run only while the message loop runs or the manual clock moves. The tests without the
 * fixture control the engine's state themselves.
 */
#include "browser/task_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/cef_app.h"
#include "support/engine_loop.h"
#include "support/manual_clock.h"

namespace quorl {
namespace {

// Counts destructions, so a test can see where and whether captures die.
struct Probe {
  explicit Probe(std::atomic<int>* destroyed) : destroyed(destroyed) {}
  ~Probe() { destroyed->fetch_add(1); }
  std::atomic<int>* destroyed;
};

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cef_engine::StartThreads()); }
  void TearDown() override { cef_engine::StopThreads(); }

  // Runs the UI loop until a posted quit, bounded by a watchdog.
  void RunLoopFor(int64_t max_ms) {
    // The quit has to be queued first, because the next call blocks. A task that quits sooner ends
    // the run early, so `max_ms` is only the upper limit.
    PostUiTask([] { CefQuitMessageLoop(); }, max_ms);
    CefRunMessageLoop();
  }
};

TEST_F(TaskTest, RunsInDueOrderAndFifoAmongEqualDelays) {
  std::vector<int> order;
  // Posted out of order on purpose: 1 and 2 are due at once and run in posting order, 3 and 4
  // share 30 ms and do the same, and 5 ends the loop at 60 ms.
  PostUiTask([&] { order.push_back(3); }, 30);
  PostUiTask([&] { order.push_back(1); });
  PostUiTask([&] { order.push_back(2); }, -5);  // below 1 ms posts at once
  PostUiTask([&] { order.push_back(4); }, 30);
  PostUiTask([&] { order.push_back(5); CefQuitMessageLoop(); }, 60);
  CefRunMessageLoop();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(TaskTest, DelayedTaskWaitsItsDelay) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  PostUiTask([&] {
    waited = std::chrono::steady_clock::now() - start;
    CefQuitMessageLoop();
  }, 40);
  CefRunMessageLoop();
  // Only the lower bound is checked, since a busy machine may run the task late.
  EXPECT_GE(waited, std::chrono::milliseconds(40));
}

TEST_F(TaskTest, PostFromOtherThreadRunsOnUiAndWorkersRunOnTheirThread) {
  bool ran_on_ui = false;
  bool ran_on_file = false;
  std::thread poster([&] {
    PostTask(TID_FILE_USER_BLOCKING, [&] {
      ran_on_file = CefCurrentlyOn(TID_FILE_USER_BLOCKING);
      PostUiTask([&] {
        ran_on_ui = CefCurrentlyOn(TID_UI);
        CefQuitMessageLoop();
      });
    });
  });
  // The join ensures only that the first post was made. The UI task may be queued before the loop
  // starts, and it waits there.
  poster.join();
  RunLoopFor(5000);
  EXPECT_TRUE(ran_on_file);
  EXPECT_TRUE(ran_on_ui);
}

TEST_F(TaskTest, EmptyFunctionAndNullCallbackDoNothing) {
  PostUiTask(std::function<void()>());
  PostUiCallback(nullptr, 0);
  // Static, so that the lambda can set it without a capture.
  static bool called = false;
  PostUiCallback([] { called = true; }, 1);
  RunLoopFor(50);
  EXPECT_TRUE(called);
}

TEST(TaskPostingWithoutEngine, RefusedPostReleasesCapturesBeforeReturning) {
  ASSERT_FALSE(cef_engine::ThreadsRunning());
  std::atomic<int> destroyed{0};
  bool ran = false;
  {
    // Both tasks share one probe, so the count reaches 1 only after both closures and this local
    // pointer have let go of it.
    auto probe = std::make_shared<Probe>(&destroyed);
    PostUiTask([probe, &ran] { ran = true; });
    PostTask(TID_IO, [probe, &ran] { ran = true; }, 10);
  }
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(ran);
}

TEST(TaskPostingWithoutEngine, ShutdownDropsQueuedTasksAndRefusesLaterPosts) {
  ASSERT_TRUE(cef_engine::StartThreads());
  std::atomic<int> destroyed{0};
  std::atomic<bool> ran{false};
  {
    auto probe = std::make_shared<Probe>(&destroyed);
    // A minute's delay keeps both tasks queued until the threads stop, so they can only be
    // dropped.
    PostUiTask([probe, &ran] { ran = true; }, 60000);
    PostTask(TID_FILE_USER_BLOCKING, [probe, &ran] { ran = true; }, 60000);
  }
  cef_engine::StopThreads();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(CefPostTask(TID_UI, new FunctionTask([] {})));
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

// The manual clock: delayed tasks, UI and worker, come due only as it moves,
// and the clock never reads backwards when it is let go.
TEST_F(TaskTest, ManualClockRunsDelayedTasksOnlyAsItMoves) {
  test_support::ManualClock clock;
  const int64_t start = MonotonicNowNs();
  std::vector<int> order;
  std::atomic<bool> worker_ran{false};
  PostUiTask([&] { order.push_back(20); }, 20);
  PostUiTask([&] { order.push_back(8); }, 8);
  PostTask(TID_FILE_BACKGROUND, [&] { worker_ran = true; }, 5);
  // The steps add up to 7, 8 and 20 ms: nothing on the UI thread is due at 7, the first task is
  // due exactly at 8, the second at 20.
  clock.Advance(7);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(MonotonicNowNs() - start, 7 * 1000000);
  clock.Advance(1);
  EXPECT_EQ(order, std::vector<int>({8}));
  clock.Advance(12);
  EXPECT_EQ(order, std::vector<int>({8, 20}));
  // The worker's task came due at 5 ms but runs on its own thread, so that thread is flushed
  // before the flag is read.
  EXPECT_TRUE(test_support::FlushThroughUi(TID_FILE_BACKGROUND, 1000));
  EXPECT_TRUE(worker_ran);
  const int64_t frozen = MonotonicNowNs();
  cef_engine::SetManualClock(false);
  EXPECT_GE(MonotonicNowNs(), frozen);
  cef_engine::SetManualClock(true);  // the clock's own destructor lets it go again
}

}  // namespace
}  // namespace quorl
