// The overlay operations the controller itself owns, in their plain form:
// the sheet opens and closes with its mode and payload, the peek and the
// omnibox suggestions show and hide, the omnibox takes the focus, and the
// status bubble keeps its text. Backdrops, animations and overlay geometry
// belong to the window chrome and are not part of these.
#include <algorithm>

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int64_t kStatusClearDelayMs = 75;

// The sheet covers the window below the toolbar.
CefRect SheetArea(MainWindow& window) {
  const CefRect bounds = window.WindowBounds();
  const CefRect toolbar = window.ToolbarBounds();
  const int top = toolbar.y + toolbar.height;
  return CefRect(0, top, bounds.width, std::max(0, bounds.height - top));
}

// The peek slides in at the left edge, below the toolbar, as wide as the
// sidebar would be.
CefRect PeekArea(MainWindow& window, int width) {
  const CefRect bounds = window.WindowBounds();
  const CefRect toolbar = window.ToolbarBounds();
  const int top = toolbar.y + toolbar.height;
  return CefRect(0, top, std::min(width, bounds.width), std::max(0, bounds.height - top));
}

}  // namespace

void BrowserController::ShowSheet(const std::string& mode, const json& payload) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || !uiBrowsers[kUiSheet] || !uiReady[kUiSheet] || closing) {
    // Opened by OnUiPageLoaded once the sheet page is ready.
    pendingSheet = std::make_pair(mode, payload);
    return;
  }
  pendingSheet.reset();
  sheetMode = mode;
  ++sheetGeneration;
  FlushState(true);
  json event = payload.is_object() ? payload : json::object();
  event["mode"] = mode;
  event["gen"] = sheetGeneration;
  mainWindow->ShowSheetOverlay(SheetArea(*mainWindow), true);
  EmitUiEvent(kUiSheet, "open", event);
}

void BrowserController::CloseSheet(bool refocus) {
  CEF_REQUIRE_UI_THREAD();
  ++sheetGeneration;
  sheetRequested = false;
  sheetWaitingForReady = false;
  const std::string closedMode = !sheetMode.empty() ? sheetMode : pendingSheet ? pendingSheet->first : std::string();
  pendingSheet.reset();
  if (!mainWindow || sheetMode.empty()) {
    OnSheetClosedForOutsideUrls(closedMode);
    return;
  }
  if (sheetMode == "find") StopFinding();
  sheetMode.clear();
  mainWindow->HideSheetOverlay();
  EmitUiEvent(kUiSheet, "closed", json::object());
  OnSheetClosedForOutsideUrls(closedMode);
  if (!refocus) return;
  if (TabRuntime* runtime = FindTabRuntime(model.ActiveTabId()); runtime && runtime->view) {
    runtime->view->RequestFocus();
  }
}

void BrowserController::FocusOmnibox() {
  CEF_REQUIRE_UI_THREAD();
  if (mainWindow && mainWindow->IsPeekVisible()) return;
  if (uiViews[kUiToolbar]) uiViews[kUiToolbar]->RequestFocus();
  const Tab* active = model.FindTab(model.ActiveTabId());
  const std::string url = active && !IsNewTabUrl(active->url) ? active->url : std::string();
  EmitUiEvent(kUiToolbar, "focusOmnibox", json{{"url", url}});
}

void BrowserController::CloseOmniboxSuggest() {
  CEF_REQUIRE_UI_THREAD();
  const bool shown = mainWindow && mainWindow->IsSuggestVisible();
  if (!shown && !suggestPending) return;
  if (mainWindow) mainWindow->HideSuggestOverlay();
  suggestPending = false;
  EmitUiEvent(kUiSuggest, "close", json::object());
  EmitUiEvent(kUiToolbar, "suggestClosed", json::object());
}

void BrowserController::SetPeekVisible(bool show, bool animate) {
  CEF_REQUIRE_UI_THREAD();
  // Without animation steps a show is complete at once, so the peek is never
  // "about to be shown" here.
  peekOpening = false;
  if (!mainWindow || mainWindow->IsPeekVisible() == show) return;
  if (!show) {
    mainWindow->HidePeekOverlay();
    return;
  }
  FlushState(true);
  mainWindow->ShowPeekOverlay(PeekArea(*mainWindow, model.settings.sidebar_width));
}

void BrowserController::RelayoutSheet() {
  CEF_REQUIRE_UI_THREAD();
  if (sheetMode.empty() || !mainWindow || !mainWindow->IsSheetVisible()) return;
  mainWindow->ShowSheetOverlay(SheetArea(*mainWindow), false);
}

void BrowserController::RefreshStatusBubble(const std::string& text, bool immediate) {
  CEF_REQUIRE_UI_THREAD();
  const int generation = ++statusBubbleGeneration;
  if (!text.empty() || immediate) {
    statusBubbleText = text;
    return;
  }
  // An empty text clears after a short pause, so moving between two links
  // does not flicker; a newer call wins.
  PostUiTask(
      [generation] {
        BrowserController* controller = Instance();
        if (controller && controller->statusBubbleGeneration == generation) controller->statusBubbleText.clear();
      },
      kStatusClearDelayMs);
}

int BrowserController::SidebarTargetWidth() const {
  CEF_REQUIRE_UI_THREAD();
  return model.settings.sidebar_visible ? model.settings.sidebar_width : 1;
}

void BrowserController::WatchLeftEdge() {
  CEF_REQUIRE_UI_THREAD();
  // The headless window has no pointer to follow; the hidden sidebar's peek
  // is opened from the UI pages instead.
}

}  // namespace quorl
