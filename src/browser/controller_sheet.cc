// The sheet overlay: the page (UI page 2) that shows the browser's dialogs
// and panels over the window below the toolbar, or as a strip over the top
// of the content for find in page.
//
// An open runs: ShowSheet (mode and payload stored, the backdrop cut from
// the window's picture) -> the open step ("open" with the payload, the
// frame, the layout and the backdrop) -> awaiting ready (overlay hidden until
// "sheet.ready", at most 140 ms) -> shown -> CloseSheet ("closed"). While
// it awaits ready the sheet page's pictures are held back: its last one is
// the sheet it showed before, so the window shows the page's pictures only
// from the frame that first drew this open (sheet_ready.h). A new
// open while a sheet is shown re-targets it; with the same area and a fresh
// backdrop the overlay stays and the page keeps its backdrop. Every open and
// every close moves the sheet generation on; delayed steps and replies of an
// older generation do nothing. UI thread only.

#include "browser/backdrop_capture.h"
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/overlay_pages.h"
#include "browser/sheet_ready.h"
#include "browser/task_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_state_push.h"
#include "engine/cef_task.h"
#include "engine/page_frame_gate.h"
#include "platform/steady_clock.h"

namespace quorl {
namespace {

// The sheet shows on "sheet.ready" or after this, whichever comes first.
constexpr int64_t kSheetFallbackMs = 140;
// A window resize refreshes the backdrop once the resizing pauses this long.
constexpr int64_t kSheetRelayoutDelayMs = 160;
constexpr int64_t kMs = 1000000;
// A backdrop this young still shows what the sheet covers.
constexpr int64_t kBackdropFreshNs = 3000 * kMs;
// A sheet takes the keyboard when it shows, unless its payload says it
// must wait for a click (a page's question while someone types elsewhere).
bool SheetTakesKeyboard(const json& payload) { return !JsonGetBool(payload, "withoutKeyboard", false); }

// "sheet.prepare" repeated this soon for the same area and tab starts no
// second capture.
constexpr int64_t kPrepareRepeatNs = 350 * kMs;

bool SameRect(const CefRect& a, const CefRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

json Moved(const CefRect& rect, const CefPoint& origin) {
  return RectToJson(CefRect(rect.x - origin.x, rect.y - origin.y, rect.width, rect.height));
}

}  // namespace

json RectToJson(const CefRect& rect) { return {{"h", rect.height}, {"w", rect.width}, {"x", rect.x}, {"y", rect.y}}; }

json BrowserController::LayoutJson(const CefPoint& origin) {
  CEF_REQUIRE_UI_THREAD();
  json layout = json::object();
  if (!mainWindow) return layout;
  const CefRect toolbar = mainWindow->ToolbarBounds();
  layout["content"] = Moved(mainWindow->ContentBounds(), origin);
  layout["sidebar"] = Moved(mainWindow->SidebarBounds(), origin);
  layout["toolbar"] = Moved(toolbar, origin);
  if (omniboxRect.width > 0 && omniboxRect.height > 0) {
    layout["omnibox"] = Moved(CefRect(omniboxRect.x + toolbar.x, omniboxRect.y + toolbar.y, omniboxRect.width,
                                      omniboxRect.height),
                              origin);
  }
  return layout;
}

CefRect BrowserController::SheetArea() {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || !mainWindow->window()) return CefRect();
  if (sheetMode == "find") {
    const CefRect content = mainWindow->ContentBounds();
    return CefRect(content.x, content.y, content.width, 44);
  }
  // A page's question covers its tab only.
  if (sheetMode == "pagedialog") return mainWindow->ContentBounds();
  const CefRect window = mainWindow->WindowBounds();
  const CefRect toolbar = mainWindow->ToolbarBounds();
  const int top = toolbar.IsEmpty() ? 0 : toolbar.y + toolbar.height;
  return CefRect(0, top, window.width, window.height - top);
}

void BrowserController::ShowSheet(const std::string& mode, const json& payload) {
  CEF_REQUIRE_UI_THREAD();
  // A sheet asked for needs the UI pages, which a start without a desktop
  // holds back. The welcome sheet, which every first start asks for by
  // itself, greets a person at a window: it waits as the pending sheet for
  // pages started for another reason.
  if (mode != "welcome") StartUiPages();
  if (!mainWindow || !uiBrowsers[kUiSheet] || !uiReady[kUiSheet] || closing) {
    // Opened again by OnUiPageLoaded once the sheet page is ready; a sheet
    // asked for before the sidebar loaded starts its page now.
    StartOverlayPages(this);
    pendingSheet = std::make_pair(mode, payload);
    return;
  }
  CloseExtensionPopup();
  // The workspace and proxy sheets open from the peek and go back to it, so
  // the peek stays, also when the sheet then takes the focus (the focus rule
  // leaves the peek for the sheet page).
  if (mode != "proxy" && mode != "spaces") SetPeekVisible(false, false);
  CloseOmniboxSuggest();
  if (sheetMode == "find" && mode != "find") StopFinding();

  const bool wasVisible = mainWindow->IsSheetVisible();
  const CefRect oldArea = SheetArea();
  sheetMode = mode;
  sheetPayload = payload.is_object() ? payload : json::object();
  const CefRect area = SheetArea();
  const int64_t now = MonotonicNowNs();
  const std::string activeTab = model.ActiveTabId();
  const bool fresh = activeTab == lastBackdropTab && now - lastBackdropNs < kBackdropFreshNs;
  const bool reuse = wasVisible && mode != "find" && SameRect(area, oldArea) && fresh;
  const int gen = ++sheetGeneration;

  auto anchor = sheetPayload.find("anchor");
  if (anchor != sheetPayload.end() && anchor->is_object()) {
    const std::string surface = JsonGetString(*anchor, "surface", "toolbar");
    const CefRect base = surface == "sidebar" ? mainWindow->SidebarBounds()
                         : surface == "peek"  ? peekRect
                                              : mainWindow->ToolbarBounds();
    *anchor = json{{"h", JsonGetInt(*anchor, "h", 0)},
                   {"w", JsonGetInt(*anchor, "w", 0)},
                   {"x", JsonGetInt(*anchor, "x", 0) + base.x - area.x},
                   {"y", JsonGetInt(*anchor, "y", 0) + base.y - area.y}};
  }
  sheetRequested = true;

  if (reuse) {
    OpenSheetStep(mode, area, gen, std::nullopt);
    return;
  }
  if (wasVisible) mainWindow->HideSheetOverlay();
  if (mode == "find") {
    OpenSheetStep(mode, area, gen, json::array());
    return;
  }
  lastBackdropTab = activeTab;
  lastBackdropNs = now;
  std::shared_ptr<BackdropJob> job = TakePreparedBackdrop(area);
  if (!job) job = StartBackdrop(area);
  DeliverBackdrop(job, [mode, area, gen](json pieces) {
    if (BrowserController* controller = Instance()) controller->OpenSheetStep(mode, area, gen, std::move(pieces));
  });
}

void BrowserController::OpenSheetStep(const std::string& mode, const CefRect& area, int gen,
                                      std::optional<json> backdrop) {
  CEF_REQUIRE_UI_THREAD();
  if (gen != sheetGeneration || !mainWindow || closing) return;
  sheetRequested = false;
  json message = sheetPayload;
  message["mode"] = mode;
  message["gen"] = gen;
  message["frame"] = RectToJson(area);
  message["layout"] = LayoutJson(CefPoint(area.x, area.y));
  if (backdrop) message["backdrop"] = std::move(*backdrop);
  // The sheet page draws the open from the state: it gets the state first
  // when it has not had this one (a hidden page is pushed to at most once a
  // second). The other pages are not held up; neither is the sheet page by
  // a document it already has.
  if (uiBridge && PushStateScript(uiBrowsers[kUiSheet], StateScript(uiBridge->BuildStateJsonForPage(kUiSheet)), true)) {
    // On the clock FlushState keeps these on.
    lastPushNs[kUiSheet] = platform::SteadyNowNs();
  }
  EmitUiEvent(kUiSheet, "open", message);
  if (mainWindow->IsSheetVisible()) {
    mainWindow->ShowSheetOverlay(area, SheetTakesKeyboard(sheetPayload));
    return;
  }
  // The page's last picture is the sheet it showed before: held back until
  // the page has drawn this one.
  cef_engine::HoldPageFrames(uiBrowsers[kUiSheet]);
  sheetWaitRect = area;
  sheetWaitingForReady = true;
  PostUiTask(
      [gen] {
        if (BrowserController* controller = Instance()) controller->OnSheetReady(gen);
      },
      kSheetFallbackMs);
}

void BrowserController::OnSheetReady(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen != sheetGeneration || !sheetWaitingForReady || !mainWindow || sheetMode.empty()) return;
  mainWindow->ShowSheetOverlay(sheetWaitRect, SheetTakesKeyboard(sheetPayload));
  sheetWaitingForReady = false;
  sheetPaints = 0;
}

void OnSheetPageDrawn(BrowserController& controller, int gen, double drawn_at_ms) {
  CEF_REQUIRE_UI_THREAD();
  // Pictures of an older generation's open stay held; a page that gives no
  // time lets every picture through.
  if (gen != controller.sheetGeneration || gen == 0) return;
  cef_engine::ShowPageFramesFrom(controller.uiBrowsers[kUiSheet], drawn_at_ms > 0 ? drawn_at_ms : 0);
  controller.OnSheetReady(gen);
}

void BrowserController::OnSheetPainted(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen == sheetGeneration && !sheetMode.empty()) ++sheetPaints;
}

void BrowserController::CloseSheet(bool refocus) {
  CEF_REQUIRE_UI_THREAD();
  ++sheetGeneration;
  SetShortcutRecording(false);  // a chord being recorded goes with its sheet
  sheetWaitingForReady = false;
  sheetRequested = false;
  const std::string closedMode = !sheetMode.empty() ? sheetMode : pendingSheet ? pendingSheet->first : std::string();
  pendingSheet.reset();
  if (!mainWindow || sheetMode.empty()) {
    OnSheetClosedForOutsideUrls(closedMode);
    OnSheetClosedForPageDialogs(closedMode);
    return;
  }
  if (sheetMode == "find") StopFinding();
  sheetMode.clear();
  mainWindow->HideSheetOverlay();
  EmitUiEvent(kUiSheet, "closed", json::object());
  OnSheetClosedForOutsideUrls(closedMode);
  OnSheetClosedForPageDialogs(closedMode);
  if (refocus) mainWindow->FocusContent();
}

void BrowserController::RelayoutSheet() {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || !mainWindow->IsSheetVisible() || sheetMode.empty()) return;
  mainWindow->ShowSheetOverlay(SheetArea(), false);
  if (sheetMode == "find") return;
  const int relayout = ++sheetRelayoutGeneration;
  PostUiTask(
      [relayout] {
        BrowserController* controller = Instance();
        if (!controller || controller->sheetRelayoutGeneration != relayout || !controller->mainWindow ||
            !controller->mainWindow->IsSheetVisible()) {
          return;
        }
        const CefRect area = controller->SheetArea();
        controller->RequestBackdrop(area, [area](json pieces) {
          BrowserController* controller = Instance();
          if (!controller || !controller->mainWindow || !controller->mainWindow->IsSheetVisible()) return;
          controller->EmitUiEvent(kUiSheet, "backdrop",
                                  json{{"backdrop", std::move(pieces)},
                                       {"frame", RectToJson(area)},
                                       {"layout", controller->LayoutJson(CefPoint(area.x, area.y))}});
        });
      },
      kSheetRelayoutDelayMs);
}

void BrowserController::PrepareSheet() {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || closing || mainWindow->IsSheetVisible() || sheetRequested || !uiReady[kUiSheet]) return;
  // The area of any sheet but the find strip.
  const std::string mode = std::exchange(sheetMode, std::string());
  const CefRect area = SheetArea();
  sheetMode = mode;
  if (area.IsEmpty()) return;
  const int64_t now = MonotonicNowNs();
  if (preparingBackdrop && SameRect(preparingBackdrop->area, area) &&
      preparingBackdrop->tabId == model.ActiveTabId() && now - preparingBackdrop->startedAt < kPrepareRepeatNs) {
    return;
  }
  // The cut is made at once: the run is ready as soon as it starts.
  preparingBackdrop = StartBackdrop(area);
  preparedBackdrop = preparingBackdrop;
}

}  // namespace quorl
