// Termination signals as the close button: the first asks every open window
// to close through its delegate; a second one, or a close that does not end
// within the deadline, ends the process with the signal.
#include "engine/close_signals.h"

#include <gtest/gtest.h>

#include <signal.h>

#include "engine/cef_window.h"
#include "support/engine_loop.h"

namespace {

using test_support::RunUiUntil;

class ClosingDelegate : public CefWindowDelegate {
 public:
  bool CanClose(CefRefPtr<CefWindow> window) override {
    ++asked;
    return allow_close;
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override { ++destroyed; }
  bool allow_close = false;
  int asked = 0;
  int destroyed = 0;
  IMPLEMENT_REFCOUNTING(ClosingDelegate);
};

// The close-signal hook installed, with one top-level window whose delegate
// answers the close requests.
struct HookedWindow {
  explicit HookedWindow(cef_engine::LifecycleHook installed) : hook(std::move(installed)) {
    initialized = hook.on_initialize();
    window = CefWindow::CreateTopLevelWindow(delegate);
  }
  cef_engine::LifecycleHook hook;
  bool initialized = false;
  CefRefPtr<ClosingDelegate> delegate = new ClosingDelegate();
  CefRefPtr<CefWindow> window;
};

class CloseSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  test_support::EngineThreads threads_;
};

TEST_F(CloseSignalsTest, TheFirstSignalAsksTheWindowToClose) {
  HookedWindow hooked(cef_engine::CloseSignalsHook());
  ASSERT_TRUE(hooked.initialized);
  hooked.delegate->allow_close = true;
  ::raise(SIGTERM);
  EXPECT_TRUE(RunUiUntil([&] { return hooked.delegate->destroyed == 1; }));
  EXPECT_EQ(hooked.delegate->asked, 1);
  EXPECT_TRUE(hooked.window->IsClosed());
  hooked.hook.on_shutdown();
}

// The delegate may refuse (tabs still closing): the window stays, and a
// second signal is the way out.
TEST_F(CloseSignalsTest, ASecondSignalEndsTheProcess) {
  EXPECT_EXIT(
      {
        HookedWindow hooked(cef_engine::CloseSignalsHook());
        ::raise(SIGHUP);
        if (!RunUiUntil([&] { return hooked.delegate->asked == 1; })) std::exit(1);
        if (hooked.window->IsClosed()) std::exit(2);
        ::raise(SIGHUP);
        RunUiUntil([] { return false; });
        std::exit(3);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

TEST_F(CloseSignalsTest, ACloseThatDoesNotFinishInTimeEndsTheProcess) {
  EXPECT_EXIT(
      {
        HookedWindow hooked(cef_engine::CloseSignalsHook(/*close_deadline_ms=*/100));
        ::raise(SIGINT);
        RunUiUntil([] { return false; });
        std::exit(3);
      },
      ::testing::KilledBySignal(SIGINT), "did not close within 100 ms");
}

TEST_F(CloseSignalsTest, OnceTheEngineShutsDownTheDeadlineNoLongerEndsTheProcess) {
  EXPECT_EXIT(
      {
        HookedWindow hooked(cef_engine::CloseSignalsHook(/*close_deadline_ms=*/100));
        ::raise(SIGINT);
        RunUiUntil([] { return false; }, 20);
        // The close reached the engine's shutdown, whose own stops may take
        // longer than the deadline.
        cef_engine::NoteEngineShutdownStarted();
        RunUiUntil([] { return false; }, 400);
        hooked.hook.on_shutdown();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
