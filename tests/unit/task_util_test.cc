#include "browser/task_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/cef_app.h"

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
    PostUiTask([] { CefQuitMessageLoop(); }, max_ms);
    CefRunMessageLoop();
  }
};

TEST_F(TaskTest, RunsInDueOrderAndFifoAmongEqualDelays) {
  std::vector<int> order;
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
  poster.join();
  RunLoopFor(5000);
  EXPECT_TRUE(ran_on_file);
  EXPECT_TRUE(ran_on_ui);
}

TEST_F(TaskTest, EmptyFunctionAndNullCallbackDoNothing) {
  PostUiTask(std::function<void()>());
  PostUiCallback(nullptr, 0);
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
