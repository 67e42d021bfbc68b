// The backdrops of the controller's overlays (see backdrop_capture.h): the
// covered views cut from the window's own picture, the image names of the
// backdrop store, the one delivery per run, the sheet's prepared run, and
// the refresh while an overlay is open. UI thread only.
#include "browser/backdrop_capture.h"

#include <cstdio>
#include <string_view>

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "browser/ui_scheme.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// A prepared capture serves a sheet that asks within this time.
constexpr int64_t kPreparedBackdropMaxAgeNs = 900LL * 1000000;
// The JPEG quality of a piece.
constexpr int kBackdropQuality = 92;
// Frames beneath an open overlay are gathered this long into one refresh:
// a page that animates costs a few cuts a second, not one per frame.
constexpr int64_t kBackdropRefreshMs = 150;

bool SameRect(const CefRect& a, const CefRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::string BackdropImageName(const std::string& jpeg) {
  char hash[17];
  std::snprintf(hash, sizeof(hash), "%016llx",
                static_cast<unsigned long long>(std::hash<std::string_view>()(std::string_view(jpeg))));
  return std::string(hash) + "-" + std::to_string(jpeg.size()) + ".jpg";
}

bool BackdropCovers(const CefRect& area, const CefRect& rect) {
  if (rect.width <= 0 || rect.height <= 0 || area.width <= 0 || area.height <= 0) return false;
  return rect.x < area.x + area.width && area.x < rect.x + rect.width && rect.y < area.y + area.height &&
         area.y < rect.y + rect.height;
}

std::shared_ptr<BackdropJob> BrowserController::StartBackdrop(const CefRect& area) {
  CEF_REQUIRE_UI_THREAD();
  auto job = std::make_shared<BackdropJob>();
  job->area = area;
  job->tabId = model.ActiveTabId();
  job->peekShown = mainWindow && mainWindow->IsPeekVisible();
  job->startedAt = MonotonicNowNs();
  if (!mainWindow) return job;

  CefRect layers[4];
  layers[kBackdropSidebar] = mainWindow->SidebarBounds();
  layers[kBackdropToolbar] = mainWindow->ToolbarBounds();
  layers[kBackdropTab] = mainWindow->VisibleContentView() ? mainWindow->ContentBounds() : CefRect();
  if (job->peekShown) layers[kBackdropPeek] = peekRect;
  for (int layer = 0; layer < 4; ++layer) {
    const CefRect& rect = layers[layer];
    if (!BackdropCovers(area, rect)) continue;
    // The whole view, as the window shows it beneath the overlays.
    std::string jpeg = mainWindow->PictureBelowOverlays(rect, kBackdropQuality);
    if (jpeg.empty()) continue;
    const std::string name = BackdropImageName(jpeg);
    PutBackdropImage(name, std::move(jpeg));
    job->pieces.push_back({{"h", rect.height},
                           {"src", "ombrix://ui/backdrop/" + name},
                           {"w", rect.width},
                           {"x", rect.x - area.x},
                           {"y", rect.y - area.y},
                           {"z", layer}});
  }
  return job;
}

void BrowserController::DeliverBackdrop(const std::shared_ptr<BackdropJob>& job, std::function<void(json)> ready) {
  CEF_REQUIRE_UI_THREAD();
  if (!job || job->delivered) return;
  job->ready = std::move(ready);
  job->delivered = true;
  if (!job->ready) return;
  // Later, as every callback: the caller has finished its own step first,
  // and `ready` re-reads whatever it needs (the controller may be gone).
  PostUiTask([job] { job->ready(job->pieces); });
}

void BrowserController::RequestBackdrop(const CefRect& area, std::function<void(json)> ready) {
  CEF_REQUIRE_UI_THREAD();
  DeliverBackdrop(StartBackdrop(area), std::move(ready));
}

std::shared_ptr<BackdropJob> BrowserController::TakePreparedBackdrop(const CefRect& area) {
  CEF_REQUIRE_UI_THREAD();
  const std::shared_ptr<BackdropJob> slots[2] = {std::move(preparedBackdrop), std::move(preparingBackdrop)};
  preparedBackdrop.reset();
  preparingBackdrop.reset();
  const bool peekShown = mainWindow && mainWindow->IsPeekVisible();
  const int64_t now = MonotonicNowNs();
  for (const auto& job : slots) {
    if (job && !job->delivered && SameRect(job->area, area) && job->tabId == model.ActiveTabId() &&
        job->peekShown == peekShown && now - job->startedAt < kPreparedBackdropMaxAgeNs) {
      return job;
    }
  }
  return nullptr;
}

bool BrowserController::SheetShowsBackdrop() {
  // Shown, or sent "open" and waiting for its page: the find strip has none.
  return mainWindow && !sheetMode.empty() && sheetMode != "find" &&
         (mainWindow->IsSheetVisible() || sheetWaitingForReady);
}

bool BrowserController::SuggestShowsBackdrop() {
  // suggestRect is set with the popup's "open".
  return mainWindow && (mainWindow->IsSuggestVisible() || suggestPending) && !suggestRect.IsEmpty();
}

void BrowserController::OnFrameBelowOverlays(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || !view || backdropRefreshPosted || closing) return;
  CefRect rect;
  if (uiViews[kUiSidebar] && view->IsSame(uiViews[kUiSidebar])) rect = mainWindow->SidebarBounds();
  if (uiViews[kUiToolbar] && view->IsSame(uiViews[kUiToolbar])) rect = mainWindow->ToolbarBounds();
  if (uiViews[kUiPeek] && view->IsSame(uiViews[kUiPeek])) rect = peekRect;
  CefRefPtr<CefBrowserView> tab = mainWindow->VisibleContentView();
  if (tab && view->IsSame(tab)) rect = mainWindow->ContentBounds();
  const bool underSheet = SheetShowsBackdrop() && BackdropCovers(SheetArea(), rect);
  const bool underSuggest = SuggestShowsBackdrop() && BackdropCovers(suggestRect, rect);
  if (!underSheet && !underSuggest) return;
  backdropRefreshPosted = true;
  PostUiTask(
      [] {
        if (BrowserController* controller = Instance()) controller->RefreshBackdrops();
      },
      kBackdropRefreshMs);
}

void BrowserController::RefreshBackdrops() {
  CEF_REQUIRE_UI_THREAD();
  backdropRefreshPosted = false;
  if (!mainWindow || closing) return;
  if (SheetShowsBackdrop()) {
    const CefRect area = SheetArea();
    const int gen = sheetGeneration;
    RequestBackdrop(area, [area, gen](json pieces) {
      BrowserController* controller = Instance();
      // The sheet closed or opened another one meanwhile: not its backdrop.
      if (!controller || pieces.empty() || controller->closing || controller->sheetGeneration != gen ||
          !controller->SheetShowsBackdrop()) {
        return;
      }
      controller->EmitUiEvent(kUiSheet, "backdrop",
                              json{{"backdrop", std::move(pieces)},
                                   {"frame", RectToJson(area)},
                                   {"layout", controller->LayoutJson(CefPoint(area.x, area.y))}});
    });
  }
  if (SuggestShowsBackdrop()) {
    const CefRect area = suggestRect;
    const int gen = suggestGeneration;
    RequestBackdrop(area, [area, gen](json pieces) {
      BrowserController* controller = Instance();
      if (!controller || pieces.empty() || controller->closing || controller->suggestGeneration != gen ||
          !controller->SuggestShowsBackdrop()) {
        return;
      }
      controller->EmitUiEvent(kUiSuggest, "backdrop",
                              json{{"backdrop", std::move(pieces)},
                                   {"frame", RectToJson(area)},
                                   {"gen", gen},
                                   {"layout", controller->LayoutJson(CefPoint(area.x, area.y))}});
    });
  }
}

}  // namespace quorl
