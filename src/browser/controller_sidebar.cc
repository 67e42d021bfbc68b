// The sidebar column and the left-edge peek. The sidebar is open (a column
// of the user's width left of the content) or collapsed (1 DIP); opening and
// collapsing ease its width over 240 ms. While it is collapsed, the peek
// page slides in over the content from the left edge, below the toolbar,
// when the pointer rests at the edge or the UI asks, and slides away again.
//
// Every timed step is a delayed UI task that re-reads the controller and
// carries the generation it was armed for; a newer show or hide moves the
// generation on, so armed steps of an old one do nothing. Nothing is ever
// cancelled. Times come from the task clock (MonotonicNowNs). UI thread.
#include <algorithm>
#include <cmath>

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "browser/window_frame.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int kSidebarMinWidth = 200;
constexpr int kSidebarMaxWidth = 420;
constexpr double kSidebarAnimationMs = 240;
constexpr double kPeekSlideMs = 200;
constexpr double kPeekCloseMs = 160;
constexpr int64_t kAnimationStepMs = 8;
constexpr int64_t kEdgePollMs = 20;
// The peek shows on "peek.ready" or after this, whichever comes first.
constexpr int64_t kPeekFallbackMs = 30;
constexpr int64_t kMs = 1000000;
// The pointer rests this long in the edge zone before the peek opens.
constexpr int64_t kEdgeDwellNs = 35 * kMs;
// A hover-opened peek closes after the pointer stays away this long.
constexpr int64_t kEdgeLeaveNs = 520 * kMs;
// A toggle or a hover this soon after a close is the gesture that closed it.
constexpr int64_t kPeekReopenGuardNs = 180 * kMs;
constexpr unsigned kEdgeZoneWidth = 18;

double ElapsedMs(int64_t since) { return static_cast<double>(MonotonicNowNs() - since) / 1000000.0; }

}  // namespace

int BrowserController::SidebarTargetWidth() const {
  CEF_REQUIRE_UI_THREAD();
  return model.settings.sidebar_visible ? model.settings.sidebar_width : 1;
}

void BrowserController::SetSidebarWidth(int width, bool commit) {
  CEF_REQUIRE_UI_THREAD();
  const int clamped = std::min(std::max(width, kSidebarMinWidth), kSidebarMaxWidth);
  if (clamped != model.settings.sidebar_width) {
    model.settings.sidebar_width = clamped;
    if (model.settings.sidebar_visible) {
      sidebarAnimating = false;
      sidebarAnimatedWidth = clamped;
      if (mainWindow) mainWindow->Relayout();
      CefRefPtr<CefBrowser> sidebar = uiBrowsers[kUiSidebar];
      if (CefRefPtr<CefBrowserHost> host = sidebar ? sidebar->GetHost() : nullptr) host->WasResized();
    }
  }
  if (!commit) return;
  ScheduleSave();
  PushState();
}

void BrowserController::SetSidebarOpen(bool open) {
  CEF_REQUIRE_UI_THREAD();
  if (open == model.settings.sidebar_visible) return;
  model.settings.sidebar_visible = open;
  SetPeekVisible(false, false);
  // A collapsing sidebar stays shown until its animation ends.
  if (open) {
    if (mainWindow) mainWindow->SetSidebarShown(true);
  } else {
    WatchLeftEdge();
  }
  sidebarAnimStartWidth = sidebarAnimatedWidth;
  sidebarAnimTargetWidth = SidebarTargetWidth();
  sidebarAnimStartNs = MonotonicNowNs();
  sidebarAnimating = true;
  StepSidebarAnimation();
  ScheduleSave();
  FlushState(true);
}

void BrowserController::StepSidebarAnimation() {
  CEF_REQUIRE_UI_THREAD();
  if (!sidebarAnimating || !mainWindow) return;
  const double t = std::min(1.0, ElapsedMs(sidebarAnimStartNs) / kSidebarAnimationMs);
  const double eased = 1 - std::pow(1 - t, 5);
  sidebarAnimatedWidth =
      static_cast<int>(eased * (sidebarAnimTargetWidth - sidebarAnimStartWidth) + sidebarAnimStartWidth + 0.5);
  mainWindow->Relayout();
  if (t >= 1) {
    sidebarAnimating = false;
    if (!model.settings.sidebar_visible) mainWindow->SetSidebarShown(false);
    return;
  }
  PostUiTask(
      [] {
        if (BrowserController* controller = Instance()) controller->StepSidebarAnimation();
      },
      kAnimationStepMs);
}

void BrowserController::WatchLeftEdge() {
  CEF_REQUIRE_UI_THREAD();
  if (edgeWatcherRunning) return;
  edgeWatcherRunning = true;
  PostUiTask(
      [] {
        if (BrowserController* controller = Instance()) controller->PollLeftEdge();
      },
      kEdgePollMs);
}

void BrowserController::PollLeftEdge() {
  CEF_REQUIRE_UI_THREAD();
  edgeWatcherRunning = false;
  if (!mainWindow || !mainWindow->window() || closing || model.settings.sidebar_visible) return;
  WatchLeftEdge();

  CefPoint pointer;
  const bool havePointer = !fullscreen && GetCursorClientPosDip(mainWindow->window(), &pointer);
  const CefRect toolbar = mainWindow->ToolbarBounds();
  const int64_t now = MonotonicNowNs();
  const bool blocked = mainWindow->IsSheetVisible() || sheetRequested;

  if ((mainWindow->IsPeekVisible() && !peekClosing) || peekOpening) {
    if (!peekOpenedByHover || blocked) {
      edgeLeaving = false;
      return;
    }
    const int right = peekRect.x + peekRect.width;
    const bool outside = !havePointer || pointer.x > right + 68 ||
                         (pointer.y < toolbar.y + toolbar.height - 8 && pointer.x > right);
    if (!outside) {
      edgeLeaving = false;
    } else if (!edgeLeaving) {
      edgeLeaving = true;
      edgeLeaveStartNs = now;
    } else if (now - edgeLeaveStartNs >= kEdgeLeaveNs) {
      edgeLeaving = false;
      SetPeekVisible(false, true);
    }
    return;
  }

  if (!havePointer || static_cast<unsigned>(pointer.x) >= kEdgeZoneWidth || pointer.y < toolbar.y + 6 || blocked) {
    edgeHovering = false;
    edgeLeaving = false;
    return;
  }
  if (!edgeHovering) {
    edgeHovering = true;
    edgeHoverStartNs = now;
  } else if (now - edgeHoverStartNs >= kEdgeDwellNs && now - peekLastCloseNs >= kPeekReopenGuardNs) {
    edgeHovering = false;
    SetPeekVisible(true, false);
    peekOpenedByHover = true;
  }
  edgeLeaving = false;
}

void BrowserController::SetPeekVisible(bool show, bool animate) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow) return;
  if (show) {
    if (peekClosing) {
      // A show cuts a running slide-out short.
      ++peekGeneration;
      peekClosing = false;
      mainWindow->HidePeekOverlay();
    }
    if (model.settings.sidebar_visible || fullscreen || mainWindow->IsPeekVisible() || !uiReady[kUiPeek]) return;
    const CefRect toolbar = mainWindow->ToolbarBounds();
    const CefRect window = mainWindow->WindowBounds();
    const int top = toolbar.y + toolbar.height;
    peekRect = CefRect(0, top, model.settings.sidebar_width, window.height - top);
    const int gen = ++peekGeneration;
    peekOpening = true;
    FlushState(true);
    EmitUiEvent(kUiPeek, "peek", json{{"floating", false}, {"gen", gen}});
    PostUiTask(
        [gen] {
          if (BrowserController* controller = Instance()) controller->BeginPeekSlide(gen);
        },
        kPeekFallbackMs);
    return;
  }

  const bool visible = mainWindow->IsPeekVisible();
  ++peekGeneration;
  peekOpening = false;
  peekOpenedByHover = false;
  if (visible && !peekClosing) {
    peekLastCloseNs = MonotonicNowNs();
    EmitUiEvent(kUiPeek, "peekClosed", json::object());
    if (animate) {
      peekClosing = true;
      StepPeekClose(peekGeneration);
      return;
    }
  }
  peekClosing = false;
  mainWindow->HidePeekOverlay();
}

void BrowserController::TogglePeek() {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow) return;
  if ((mainWindow->IsPeekVisible() && !peekClosing) || peekOpening) {
    SetPeekVisible(false, true);
    return;
  }
  if (MonotonicNowNs() - peekLastCloseNs < kPeekReopenGuardNs) return;
  peekOpenedByHover = false;
  SetPeekVisible(true, false);
}

void BrowserController::BeginPeekSlide(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen != peekGeneration || !peekOpening || !mainWindow) return;
  peekOpening = false;
  peekSlideStartNs = MonotonicNowNs();
  StepPeekSlide(gen);
}

void BrowserController::StepPeekSlide(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen != peekGeneration || !mainWindow) return;
  const double t = ElapsedMs(peekSlideStartNs) / kPeekSlideMs;
  const double f = t < 1 ? 1 - t : 0;
  const int width = std::max(1, static_cast<int>((1 - std::pow(f, 5)) * peekRect.width + 0.5));
  peekCurrentWidth = width;
  mainWindow->ShowPeekOverlay(CefRect(peekRect.x, peekRect.y, width, peekRect.height));
  if (t >= 1) return;
  PostUiTask(
      [gen] {
        if (BrowserController* controller = Instance()) controller->StepPeekSlide(gen);
      },
      kAnimationStepMs);
}

void BrowserController::StepPeekClose(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen != peekGeneration || !mainWindow || !peekClosing) return;
  if (gen != peekCloseGeneration) {
    peekCloseGeneration = gen;
    peekCloseStartWidth = std::max(1, peekCurrentWidth);
    peekCloseStartNs = MonotonicNowNs();
  }
  const double x = std::min(1.0, ElapsedMs(peekCloseStartNs) / kPeekCloseMs);
  const int width = static_cast<int>(peekCloseStartWidth * (1 - x * x * x) + 0.5);
  peekCurrentWidth = width;
  if (x >= 1 || width < 2) {
    peekClosing = false;
    mainWindow->HidePeekOverlay();
    return;
  }
  mainWindow->ShowPeekOverlay(CefRect(peekRect.x, peekRect.y, width, peekRect.height));
  PostUiTask(
      [gen] {
        if (BrowserController* controller = Instance()) controller->StepPeekClose(gen);
      },
      kAnimationStepMs);
}

}  // namespace quorl
