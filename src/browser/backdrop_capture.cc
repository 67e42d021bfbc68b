// The backdrop capture runs of the controller (see backdrop_capture.h): the
// screenshots of the covered views, the image numbers of the backdrop store,
// the one delivery per run and the sheet's prepared run. UI thread only.
#include "browser/backdrop_capture.h"

#include <cstdlib>

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "browser/ui_scheme.h"
#include "engine/cef_log.h"
#include "engine/cef_parser.h"
#include "engine/cef_task.h"
#include "engine/cef_values.h"

namespace quorl {
namespace {

// A prepared capture serves a sheet that asks within this time.
constexpr int64_t kPreparedBackdropMaxAgeNs = 900LL * 1000000;

bool SameRect(const CefRect& a, const CefRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Hands the pieces to the ready callback, once per job.
void Deliver(BackdropJob& job) {
  if (job.delivered || !job.ready) return;
  job.delivered = true;
  job.ready(job.pieces);
}

}  // namespace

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

  struct Candidate {
    CefRefPtr<CefBrowser> browser;
    CefRect rect;
  };
  Candidate candidates[4];
  if (mainWindow) {
    candidates[kBackdropSidebar] = {uiBrowsers[kUiSidebar], mainWindow->SidebarBounds()};
    candidates[kBackdropToolbar] = {uiBrowsers[kUiToolbar], mainWindow->ToolbarBounds()};
    CefRefPtr<CefBrowserView> tabView = mainWindow->VisibleContentView();
    candidates[kBackdropTab] = {tabView ? tabView->GetBrowser() : nullptr, mainWindow->ContentBounds()};
    if (job->peekShown) candidates[kBackdropPeek] = {uiBrowsers[kUiPeek], peekRect};
  }
  for (int layer = 0; layer < 4; ++layer) {
    const Candidate& candidate = candidates[layer];
    if (!candidate.browser || !BackdropCovers(area, candidate.rect)) continue;
    const CefRect piece(candidate.rect.x - area.x, candidate.rect.y - area.y, candidate.rect.width,
                        candidate.rect.height);
    ++job->pending;
    SendDevToolsMethod(
        candidate.browser, "Page.captureScreenshot",
        cef_engine::DictionaryFromJson({{"format", "jpeg"}, {"optimizeForSpeed", true}, {"quality", 92}}),
        [job, layer, piece](bool ok, const json& result) {
          if (BrowserController* controller = Instance()) controller->OnBackdropShot(job, layer, piece, ok, result);
        },
        DevToolsCaller::kProgram);
  }
  if (job->pending == 0) job->complete = true;
  return job;
}

void BrowserController::OnBackdropShot(const std::shared_ptr<BackdropJob>& job, int layer, const CefRect& piece,
                                       bool ok, const json& result) {
  CEF_REQUIRE_UI_THREAD();
  if (!job) return;
  if (std::getenv("QUORL_DEBUG_VIEWS")) {
    LOG(WARNING) << "backdrop piece " << layer << " ok=" << (ok ? 1 : 0) << " in "
                 << (MonotonicNowNs() - job->startedAt) / 1000000 << "ms" << (job->delivered ? " (too late)" : "");
  }
  const std::string data = ok && result.is_object() ? JsonGetString(result, "data", "") : std::string();
  CefRefPtr<CefBinaryValue> bytes = data.empty() ? nullptr : CefBase64Decode(data);
  if (bytes && bytes->GetSize() > 0) {
    std::string jpeg(bytes->GetSize(), '\0');
    bytes->GetData(jpeg.data(), jpeg.size(), 0);
    const std::string name = std::to_string(++backdropImageCounter) + ".jpg";
    PutBackdropImage(name, std::move(jpeg));
    json entry = {{"h", piece.height}, {"src", "ombrix://ui/backdrop/" + name}, {"w", piece.width},
                  {"x", piece.x},      {"y", piece.y},                          {"z", layer}};
    if (job->delivered && job->late) job->late(entry);
    job->pieces.push_back(std::move(entry));
  }
  if (--job->pending > 0) return;
  job->complete = true;
  if (job == preparingBackdrop) preparedBackdrop = job;
  Deliver(*job);
}

void BrowserController::DeliverBackdrop(const std::shared_ptr<BackdropJob>& job, int timeoutMs,
                                        std::function<void(json)> ready, std::function<void(json)> late) {
  CEF_REQUIRE_UI_THREAD();
  if (!job) return;
  job->ready = std::move(ready);
  job->late = std::move(late);
  if (job->complete) {
    Deliver(*job);
    return;
  }
  PostUiTask([job] { Deliver(*job); }, timeoutMs);
}

void BrowserController::RequestBackdrop(const CefRect& area, std::function<void(json)> ready,
                                        std::function<void(json)> late) {
  CEF_REQUIRE_UI_THREAD();
  DeliverBackdrop(StartBackdrop(area), kBackdropDeadlineMs, std::move(ready), std::move(late));
}

std::shared_ptr<BackdropJob> BrowserController::TakePreparedBackdrop(const CefRect& area) {
  CEF_REQUIRE_UI_THREAD();
  const std::shared_ptr<BackdropJob> slots[2] = {std::move(preparedBackdrop), std::move(preparingBackdrop)};
  preparedBackdrop.reset();
  preparingBackdrop.reset();
  const bool peekShown = mainWindow && mainWindow->IsPeekVisible();
  const int64_t now = MonotonicNowNs();
  for (const auto& job : slots) {
    if (job && !job->ready && SameRect(job->area, area) && job->tabId == model.ActiveTabId() &&
        job->peekShown == peekShown && now - job->startedAt < kPreparedBackdropMaxAgeNs) {
      return job;
    }
  }
  return nullptr;
}

}  // namespace quorl
