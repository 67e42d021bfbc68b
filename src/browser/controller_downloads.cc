// The download list: where each download is saved, its progress from the
// engine's download handler, the open, reveal, cancel and clear commands,
// the tabs that live only for a download, and the watch over downloads
// whose tab closed while they ran. The engine goes on reporting those and
// says so with a report right after the close, which ends the watch; only
// a download nobody reports any more is followed on disk, polled until it
// is finished, gone, or stuck.
//
// UI thread only. Delayed pushes and polls re-read Instance() when they run.
#include <ctime>
#include <set>

#include "browser/browser_controller.h"
#include "browser/controller_print.h"
#include "browser/download_failure.h"
#include "browser/download_names.h"
#include "browser/extension_install_reply.h"
#include "browser/page_dialog_origin.h"
#include "browser/task_util.h"
#include "engine/cef_request_context.h"
#include "platform/steady_clock.h"

namespace quorl {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxFinishedDownloads = 50;
constexpr int64_t kDownloadPushIntervalNs = 250'000'000;
constexpr int64_t kDownloadPushDelayMs = 250;
constexpr int64_t kOrphanPollDelayMs = 1000;
constexpr int kStableSizePolls = 10;
constexpr int kMissingFilePolls = 5;
// A partial file that has not grown for this many polls belongs to a
// download nobody finishes any more: it ends as failed.
constexpr int kStalledPartialPolls = 30;

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string ProfilePathOf(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  CefRefPtr<CefRequestContext> context = host ? host->GetRequestContext() : nullptr;
  return context ? context->GetCachePath().ToString() : std::string();
}

// The engine's interrupt reason as the download list names it.
std::string InterruptReasonName(cef_download_interrupt_reason_t reason) {
  switch (reason) {
    case CEF_DOWNLOAD_INTERRUPT_REASON_NONE: return "";
    case CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED: return "FILE_FAILED";
    case CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED: return "FILE_ACCESS_DENIED";
    case CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE: return "FILE_NO_SPACE";
    case CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG: return "FILE_NAME_TOO_LONG";
    case CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED: return "NETWORK_FAILED";
  }
  return "FAILED";
}

// The newest record goes first; the list is then trimmed towards its cap,
// oldest finished records first (running ones are never dropped).
void InsertNewest(std::deque<DownloadRecord>& downloads, const DownloadRecord& record) {
  downloads.push_front(record);
  while (downloads.size() > kMaxFinishedDownloads) {
    auto oldest = std::find_if(downloads.rbegin(), downloads.rend(),
                               [](const DownloadRecord& r) { return r.state != kDownloadInProgress; });
    if (oldest == downloads.rend()) break;
    downloads.erase(std::next(oldest).base());
  }
}

}  // namespace

void AddFinishedDownload(BrowserController& controller, const fs::path& path, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  DownloadRecord record;
  record.id = controller.nextDownloadId++;
  record.name = path.filename().string();
  record.path = path.string();
  record.target = path.string();
  record.url = url;
  record.received = record.total = ec ? 0 : static_cast<int64_t>(size);
  record.percent = 100;
  record.state = kDownloadComplete;
  record.finished = NowSeconds();
  InsertNewest(controller.downloads, record);
  controller.EmitUiEvent(kUiToolbar, "downloadStarted", json{{"name", record.name}});
  controller.PushState();
}

std::string BrowserController::DownloadSite(CefRefPtr<CefBrowser> browser, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  const auto pageSite = [](CefRefPtr<CefBrowser> page) {
    CefRefPtr<CefFrame> main = page ? page->GetMainFrame() : nullptr;
    return main ? ReadableOriginOf(main->GetURL().ToString()) : std::string();
  };
  std::string site = pageSite(browser);
  if (const TabRuntime* runtime = site.empty() ? FindTabByBrowser(browser) : nullptr) {
    const TabRuntime* opener = runtime->openerTabId.empty() ? nullptr : FindTabRuntime(runtime->openerTabId);
    if (opener) site = pageSite(opener->browser);
  }
  return site.empty() ? ReadableOriginOf(url) : site;
}

DownloadRecord* BrowserController::FindDownload(uint32_t id) {
  for (DownloadRecord& record : downloads) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

json BrowserController::DownloadsJson() const {
  CEF_REQUIRE_UI_THREAD();
  json list = json::array();
  for (const DownloadRecord& record : downloads) {
    list.push_back({{"error", record.error},
                    {"finished", record.finished},
                    {"id", record.id},
                    {"name", record.name},
                    {"path", record.path},
                    {"percent", record.percent},
                    {"reason", record.reason},
                    {"received", record.received},
                    {"speed", record.speed},
                    {"state", record.state},
                    {"total", record.total}});
  }
  return list;
}

std::set<std::string> BrowserController::DownloadTargetsInFlight() const {
  std::set<std::string> taken;
  for (const DownloadRecord& record : downloads) {
    if (record.state != kDownloadInProgress) continue;
    if (!record.target.empty()) taken.insert(record.target);
    if (!record.path.empty()) taken.insert(record.path);
  }
  return taken;
}

void BrowserController::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                         const std::string& suggested_name,
                                         CefRefPtr<CefBeforeDownloadCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!item) return;
  bool requested = false;
  for (const std::string& url : {item->GetOriginalUrl().ToString(), item->GetURL().ToString()}) {
    if (requestedDownloadUrls.erase(url) > 0) {
      requested = true;
      break;
    }
  }

  // Every download is proposed a free name in the desktop's Downloads folder
  // (user-dirs), also when the user is asked where to save: the question
  // starts there. An empty target (no folder found, or no free name) lets
  // the engine pick a free name in its own absolute default folder.
  const std::string target =
      UniqueDownloadPath(desktop.downloadsFolder(), suggested_name, DownloadTargetsInFlight()).string();
  const bool showDialog = requested || model.settings.ask_download;

  DownloadRecord record;
  record.id = nextDownloadId++;
  record.itemId = item->GetId();
  record.profilePath = ProfilePathOf(browser);
  record.browserId = browser ? browser->GetIdentifier() : 0;
  record.name = suggested_name;
  record.target = target;
  record.url = item->GetURL().ToString();
  record.site = DownloadSite(browser, record.url);
  for (DownloadRecord& older : downloads) {
    if (older.itemId == record.itemId && older.profilePath == record.profilePath) older.itemId = 0;
  }
  InsertNewest(downloads, record);
  if (callback) callback->Continue(target, showDialog);
  EmitUiEvent(kUiToolbar, "downloadStarted", json{{"name", suggested_name}});
  AdoptBlankDownloadTab(browser, record.id);
  PushState();
}

// A popup that never showed a page and started a download leaves the
// workspace at once; its browser stays until the download ends.
void BrowserController::AdoptBlankDownloadTab(CefRefPtr<CefBrowser> browser, uint32_t recordId) {
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  runtime->activateWhenLoaded = false;
  const Tab* tab = model.FindTab(runtime->tabId);
  if (runtime->openerTabId.empty() || !tab || runtime->committed) return;
  const std::string tabId = runtime->tabId;
  const std::string spaceId = tab->space_id;
  downloadTabs[recordId] = tabId;
  runtime->skipClosedList = true;
  if (model.ActiveTabId() == tabId) {
    const std::string next =
        model.FindTab(runtime->openerTabId) ? runtime->openerTabId : model.NextTabAfterClose(tabId);
    if (!next.empty()) ActivateTab(next, true);
  }
  model.RemoveTab(tabId);
  if (model.TabsInSpaceOrder(spaceId).empty()) NewTab(spaceId, "", true);
  ScheduleSave();
}

void BrowserController::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                          CefRefPtr<CefDownloadItemCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!item) return;
  // The engine goes on reporting a download after its browser closed; such
  // a browser names no request context any more, but its id is still its
  // own.
  const bool browserClosed = browser && !browser->GetHost();
  const int browserId = browser ? browser->GetIdentifier() : 0;
  const std::string profilePath = ProfilePathOf(browser);
  const uint32_t itemId = item->GetId();
  DownloadRecord* found = nullptr;
  for (DownloadRecord& candidate : downloads) {
    if (candidate.itemId != 0 && candidate.itemId == itemId &&
        (browserClosed ? candidate.browserId == browserId : candidate.profilePath == profilePath)) {
      found = &candidate;
      break;
    }
  }
  if (!found) return;
  DownloadRecord& record = *found;
  const bool running = item->IsInProgress() && !item->IsComplete() && !item->IsCanceled() && !item->IsInterrupted();
  if (record.cancelRequested && running && callback) {
    // The user cancelled before the engine handed over a callback.
    record.cancelRequested = false;
    callback->Cancel();
    return;
  }
  if (record.state != kDownloadInProgress && !(item->IsComplete() && record.state != kDownloadComplete)) return;
  const bool hadBytes = record.state == kDownloadInProgress && record.received > 0;

  record.received = item->GetReceivedBytes();
  record.total = item->GetTotalBytes();
  record.percent = item->GetPercentComplete();
  record.speed = item->GetCurrentSpeed();
  record.orphaned = false;
  if (const std::string full = item->GetFullPath().ToString(); !full.empty()) {
    record.path = full;
    record.name = fs::path(full).filename().string();
  }
  record.state = item->IsComplete()      ? kDownloadComplete
                 : item->IsCanceled()    ? kDownloadCanceled
                 : item->IsInterrupted() ? kDownloadFailed
                                         : kDownloadInProgress;
  record.error = record.state == kDownloadFailed ? InterruptReasonName(item->GetInterruptReason()) : std::string();
  if (record.state == kDownloadFailed && record.error.empty()) record.error = "FAILED";
  record.reason = record.state == kDownloadFailed
                      ? DownloadFailureText(record.error, record.target.empty() ? record.path : record.target,
                                            record.path)
                      : std::string();
  const bool ended = record.state != kDownloadInProgress;
  if (callback) record.callback = callback;
  if (ended) {
    if (record.finished == 0) record.finished = NowSeconds();
    record.callback = nullptr;
    record.speed = 0;
    CloseBlankDownloadTab(record.id);
    if (record.state == kDownloadComplete) OnCrxDownloaded(record);
  }

  const int64_t now = platform::SteadyNowNs();
  if (!ended && hadBytes && now - lastDownloadPush < kDownloadPushIntervalNs) {
    if (!downloadPushScheduled) {
      downloadPushScheduled = true;
      PostUiTask(
          [] {
            BrowserController* controller = Instance();
            if (!controller) return;
            controller->downloadPushScheduled = false;
            controller->lastDownloadPush = platform::SteadyNowNs();
            controller->PushState();
          },
          kDownloadPushDelayMs);
    }
    return;
  }
  lastDownloadPush = now;
  PushState();
}

void BrowserController::OnDownloadBrowserClosed(int browserId) {
  CEF_REQUIRE_UI_THREAD();
  bool marked = false;
  for (DownloadRecord& record : downloads) {
    if (record.browserId != browserId || record.state != kDownloadInProgress) continue;
    record.orphaned = true;
    record.speed = 0;
    marked = true;
  }
  if (marked) ScheduleOrphanPoll();
}

void BrowserController::ScheduleOrphanPoll() {
  if (orphanPollScheduled) return;
  orphanPollScheduled = true;
  PostUiTask(
      [] {
        if (BrowserController* controller = Instance()) controller->PollOrphanedDownloads();
      },
      kOrphanPollDelayMs);
}

void BrowserController::FinishDownload(DownloadRecord& record, const std::string& state) {
  record.state = state;
  record.speed = 0;
  record.finished = NowSeconds();
  record.callback = nullptr;
  CloseBlankDownloadTab(record.id);
  if (state == kDownloadComplete) OnCrxDownloaded(record);
}

void BrowserController::PollOrphanedDownloads() {
  CEF_REQUIRE_UI_THREAD();
  orphanPollScheduled = false;
  bool changed = false;
  for (DownloadRecord& record : downloads) {
    if (!record.orphaned || record.state != kDownloadInProgress) continue;
    // A browser that ended before the engine's first report (a popup that
    // only downloads can) leaves no reported path: the file is then where
    // this controller told the engine to put it.
    const std::string watched = !record.path.empty() ? record.path : record.target;
    std::error_code ec;
    const fs::path partial = watched + ".crdownload";
    const bool watchPartial = !watched.empty() && fs::exists(partial, ec);
    const bool watchFile = !watchPartial && !watched.empty() && fs::exists(watched, ec);
    if (!watchPartial && !watchFile) {
      if (++record.missingPolls >= kMissingFilePolls) {
        if (watched.empty()) record.reason = "The tab that started the download closed before its file was made";
        FinishDownload(record, watched.empty() ? kDownloadFailed : kDownloadCanceled);
        changed = true;
      }
      continue;
    }
    if (record.path.empty()) {
      record.path = watched;
      record.name = fs::path(watched).filename().string();
    }
    record.missingPolls = 0;
    const uintmax_t size = fs::file_size(watchPartial ? partial : fs::path(watched), ec);
    if (ec) continue;
    bool stable = false;
    if (static_cast<int64_t>(size) != record.received) {
      record.received = static_cast<int64_t>(size);
      record.unchangedPolls = 0;
      changed = true;
    } else {
      stable = ++record.unchangedPolls >= kStableSizePolls;
    }
    if (watchPartial) {
      // A partial file never completes a record, but one that stopped
      // growing long ago will not grow again.
      if (record.unchangedPolls >= kStalledPartialPolls) {
        record.reason = "The download stopped: \"" + partial.string() + "\" has not grown for " +
                        std::to_string(kStalledPartialPolls * kOrphanPollDelayMs / 1000) + " seconds";
        FinishDownload(record, kDownloadFailed);
        changed = true;
      }
      continue;
    }
    const int64_t bytes = static_cast<int64_t>(size);
    if ((record.total > 0 && bytes >= record.total) || (record.total <= 0 && stable)) {
      record.total = bytes;
      FinishDownload(record, kDownloadComplete);
      changed = true;
    }
  }
  bool remaining = false;
  for (const DownloadRecord& record : downloads) {
    remaining = remaining || (record.orphaned && record.state == kDownloadInProgress);
  }
  if (changed) PushState();
  if (remaining) ScheduleOrphanPoll();
}

void BrowserController::CloseBlankDownloadTab(uint32_t recordId) {
  CEF_REQUIRE_UI_THREAD();
  auto entry = downloadTabs.find(recordId);
  if (entry == downloadTabs.end()) return;
  const std::string tabId = entry->second;
  downloadTabs.erase(entry);
  for (const auto& [otherId, otherTab] : downloadTabs) {
    if (otherTab == tabId) return;  // another download of that tab still runs
  }
  PostUiTask([tabId] {
    BrowserController* controller = Instance();
    if (!controller) return;
    TabRuntime* runtime = controller->FindTabRuntime(tabId);
    if (!runtime || controller->model.FindTab(tabId)) return;
    if (runtime->browser && runtime->browser->GetHost()) {
      runtime->closeApproved = true;
      runtime->browser->GetHost()->CloseBrowser(true);
      return;
    }
    controller->tabs.erase(tabId);
  });
}

std::vector<uint32_t> BrowserController::RunningDownloadsOfBrowser(int browserId) const {
  CEF_REQUIRE_UI_THREAD();
  std::vector<uint32_t> ids;
  for (const DownloadRecord& record : downloads) {
    if (record.browserId == browserId && record.state == kDownloadInProgress) ids.push_back(record.id);
  }
  return ids;
}

void BrowserController::StartDownload(CefRefPtr<CefBrowser> browser, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host || url.empty()) return;
  requestedDownloadUrls.insert(url);
  host->StartDownload(url);
}

void BrowserController::OpenDownload(uint32_t id, bool reveal, bool confirmed) {
  CEF_REQUIRE_UI_THREAD();
  const DownloadRecord* record = FindDownload(id);
  if (!record || record->path.empty()) return;
  const fs::path path = record->path;
  if (reveal) {
    desktop.revealPath(path);
    return;
  }
  // A downloaded extension package is offered for installing, not opened.
  if (HasCrxExtension(record->path)) {
    PromptInstallFile(record->path, record->site);
    return;
  }
  // The desktop would run a program or a desktop entry rather than show a
  // file: only after the user said so in the sheet.
  if (IsRunnableDownload(path) && !confirmed) {
    ShowSheet("openfile", json{{"id", record->id}, {"name", record->name}, {"path", record->path}});
    return;
  }
  desktop.openPath(path);
}

void BrowserController::CancelDownload(uint32_t id) {
  CEF_REQUIRE_UI_THREAD();
  DownloadRecord* record = FindDownload(id);
  if (!record || record->state != kDownloadInProgress) return;
  if (record->callback) {
    record->callback->Cancel();
  } else {
    record->cancelRequested = true;
  }
  FinishDownload(*record, kDownloadCanceled);
  PushState();
}

void BrowserController::ClearDownloads() {
  CEF_REQUIRE_UI_THREAD();
  std::erase_if(downloads, [](const DownloadRecord& record) { return record.state != kDownloadInProgress; });
  PushState();
}

}  // namespace quorl
