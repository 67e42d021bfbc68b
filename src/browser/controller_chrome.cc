// The overlay operations the controller itself owns, in their plain form:
// the sheet opens and closes with its mode and payload, the peek and the
// omnibox suggestions show and hide, the omnibox takes the focus, and the
// status bubble keeps its text. Backdrops and animations belong to the
// window chrome and are not part of these: a show completes at once.
//
// Overlay hand-shake: every opening gets a new generation, sent as "gen" to
// the page; the page's ready command and every delayed step carry it back,
// and a number that is no longer current does nothing. Delayed steps are
// never cancelled, only made stale.
#include <algorithm>
#include <chrono>

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int64_t kStatusClearDelayMs = 75;
// The suggestion popup shows on "suggest.ready" or after this, whichever
// comes first.
constexpr int64_t kSuggestFallbackMs = 140;
// A toggle this soon after the peek closed is the click that closed it.
constexpr int64_t kPeekReopenGuardMs = 180;
constexpr int kSidebarMinWidth = 200;
constexpr int kSidebarMaxWidth = 420;

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

json RectJson(const CefRect& r) { return {{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}}; }

// The popup covers the window from the toolbar's bottom edge down, 24
// pixels wider than the omnibox on each side.
CefRect SuggestArea(MainWindow& window, const CefRect& omnibox) {
  const CefRect bounds = window.WindowBounds();
  const CefRect toolbar = window.ToolbarBounds();
  const int left = std::max(0, toolbar.x + omnibox.x - 24);
  const int top = toolbar.y + toolbar.height;
  return CefRect(left, top, std::max(0, std::min(bounds.width - left, omnibox.width + 48)),
                 std::max(0, bounds.height - top));
}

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
  if (sheetMode == "find" && mode != "find") StopFinding();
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
  SetShortcutRecording(false);  // a chord being recorded goes with its sheet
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
  if (!mainWindow || (!shown && !suggestPending)) return;
  ++suggestGeneration;
  mainWindow->HideSuggestOverlay();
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
    peekClosedAtMs = SteadyNowMs();
    EmitUiEvent(kUiPeek, "peekClosed", json::object());
    return;
  }
  FlushState(true);
  mainWindow->ShowPeekOverlay(PeekArea(*mainWindow, model.settings.sidebar_width));
  EmitUiEvent(kUiPeek, "peek", json{{"floating", false}, {"gen", ++peekGeneration}});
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

void BrowserController::OnSheetReady(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen != sheetGeneration || sheetMode.empty() || !mainWindow) return;
  sheetWaitingForReady = false;
  sheetPaints = 0;
  if (!mainWindow->IsSheetVisible()) mainWindow->ShowSheetOverlay(SheetArea(*mainWindow), true);
}

void BrowserController::OnSheetPainted(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen == sheetGeneration && !sheetMode.empty()) ++sheetPaints;
}

void BrowserController::PrepareSheet() {
  CEF_REQUIRE_UI_THREAD();
  // The backdrop a sheet would show is captured by the window chrome; with
  // no capture here there is nothing to start ahead of the show.
}

void BrowserController::SetOmniboxRect(const CefRect& rect, int dlX, int dlY) {
  CEF_REQUIRE_UI_THREAD();
  omniboxRect = rect;
  if (dlX > 0) downloadButtonX = dlX;
  if (dlY > 0) downloadButtonY = dlY;
}

void BrowserController::OmniboxSuggest(const std::string& text) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || !uiReady[kUiSuggest] || omniboxRect.width <= 0 || omniboxRect.height <= 0) return;
  // The open below may still be on its way; it carries the newest text.
  suggestText = text;
  if (mainWindow->IsSuggestVisible() || suggestPending) {
    EmitUiEvent(kUiSuggest, "omniQuery", json{{"text", text}});
    return;
  }
  CloseExtensionPopup();
  SetPeekVisible(false, false);
  suggestRect = SuggestArea(*mainWindow, omniboxRect);
  const int gen = ++suggestGeneration;
  suggestPending = true;
  FlushState(true);
  const CefRect toolbar = mainWindow->ToolbarBounds();
  json layout = {{"omnibox",
                  RectJson(CefRect(toolbar.x + omniboxRect.x - suggestRect.x, toolbar.y + omniboxRect.y - suggestRect.y,
                                   omniboxRect.width, omniboxRect.height))}};
  EmitUiEvent(kUiSuggest, "open",
              json{{"backdrop", json::array()},
                   {"frame", RectJson(suggestRect)},
                   {"gen", gen},
                   {"layout", std::move(layout)},
                   {"mode", "omnibox"},
                   {"text", suggestText}});
  PostUiTask(
      [gen] {
        if (BrowserController* controller = Instance()) controller->OnSuggestReady(gen);
      },
      kSuggestFallbackMs);
}

void BrowserController::OnSuggestReady(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen != suggestGeneration || !suggestPending || !mainWindow) return;
  suggestPending = false;
  mainWindow->ShowSuggestOverlay(suggestRect);
}

void BrowserController::OmniboxKey(const std::string& key, const std::string& text, bool alt) {
  CEF_REQUIRE_UI_THREAD();
  if (mainWindow && (mainWindow->IsSuggestVisible() || suggestPending)) {
    EmitUiEvent(kUiSuggest, "omniKey", json{{"alt", alt}, {"key", key}, {"text", text}});
    return;
  }
  if (key == "Enter" && !text.empty()) OpenOmniboxInput(text, alt, "");
}

void BrowserController::BeginPeekSlide(int gen) {
  CEF_REQUIRE_UI_THREAD();
  // The show completed at once (no slide here); a current number only ends
  // the opening phase.
  if (gen == peekGeneration) peekOpening = false;
}

void BrowserController::TogglePeek() {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow) return;
  if (mainWindow->IsPeekVisible() || peekOpening) {
    SetPeekVisible(false, true);
    return;
  }
  if (SteadyNowMs() - peekClosedAtMs < kPeekReopenGuardMs) return;
  SetPeekVisible(true, false);
}

void BrowserController::SetSidebarWidth(int width, bool commit) {
  CEF_REQUIRE_UI_THREAD();
  const int clamped = std::clamp(width, kSidebarMinWidth, kSidebarMaxWidth);
  if (clamped != model.settings.sidebar_width) {
    model.settings.sidebar_width = clamped;
    if (model.settings.sidebar_visible) {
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
  // No slide: the sidebar reaches its target width at once.
  sidebarAnimatedWidth = SidebarTargetWidth();
  if (mainWindow) {
    mainWindow->SetSidebarShown(open);
    mainWindow->Relayout();
  }
  if (!open) WatchLeftEdge();
  ScheduleSave();
  FlushState(true);
}

void BrowserController::FocusContent() {
  CEF_REQUIRE_UI_THREAD();
  if (mainWindow) mainWindow->FocusContent();
}

}  // namespace quorl
