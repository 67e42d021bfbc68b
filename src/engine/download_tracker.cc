#include "engine/download_tracker.h"

#include <cerrno>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/browser_impl.h"
#include "engine/cef_log.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/download_leftovers.h"
#include "engine/scheme_mapping.h"
#include "platform/file_move.h"
#include "platform/json_numbers.h"

namespace cef_engine {

namespace fs = std::filesystem;
using json = nlohmann::json;

class DownloadItemImpl : public CefDownloadItem {
 public:
  bool IsValid() override { return true; }
  bool IsInProgress() override { return state == "inProgress"; }
  bool IsComplete() override { return state == "completed"; }
  bool IsCanceled() override { return state == "canceled"; }
  bool IsInterrupted() override { return state == "interrupted"; }
  int64_t GetCurrentSpeed() override { return speed; }
  int GetPercentComplete() override {
    return total > 0 ? static_cast<int>(received * 100 / total) : (IsComplete() ? 100 : -1);
  }
  int64_t GetTotalBytes() override { return total; }
  int64_t GetReceivedBytes() override { return received; }
  CefString GetFullPath() override { return full_path; }
  uint32_t GetId() override { return id; }
  CefString GetURL() override { return url; }
  CefString GetOriginalUrl() override { return url; }
  CefString GetSuggestedFileName() override { return suggested; }
  CefString GetContentDisposition() override { return ""; }
  CefString GetMimeType() override { return ""; }
  cef_download_interrupt_reason_t GetInterruptReason() override {
    return IsInterrupted() ? interrupt_reason : CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
  }

  uint32_t id = 0;
  cef_download_interrupt_reason_t interrupt_reason = CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED;
  std::string url;
  std::string suggested;
  std::string full_path;
  std::string state = "inProgress";
  int64_t total = 0;
  int64_t received = 0;
  int64_t speed = 0;
  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

struct DownloadTracker::Record {
  std::string guid;
  CefRefPtr<DownloadItemImpl> item;
  // The starting browser (it may have closed since) and its client's
  // handler, which hears of the download until it ends.
  CefRefPtr<BrowserImpl> browser;
  CefRefPtr<CefDownloadHandler> handler;
  CefRefPtr<CefDownloadItemCallback> callback;
  bool target_chosen = false;
  // "<path>.crdownload" in the chosen folder names the file being written.
  bool partial_linked = false;
  bool finished = false;
  std::string wire_state = "inProgress";
  std::chrono::steady_clock::time_point last_time = std::chrono::steady_clock::now();
  int64_t last_received = 0;
};

namespace {

class BeforeDownloadCallbackImpl : public CefBeforeDownloadCallback {
 public:
  BeforeDownloadCallbackImpl(platform::WeakPtr<DownloadTracker> tracker, std::string guid)
      : tracker_(std::move(tracker)), guid_(std::move(guid)) {}
  void Continue(const CefString& download_path, bool show_dialog) override {
    if (used_.exchange(true)) return;
    if (show_dialog) LOG(INFO) << "no save dialog exists here; the download goes to the proposed path";
    PostUi([tracker = tracker_, guid = guid_, path = download_path.ToString()] {
      if (tracker) tracker->OnTargetChosen(guid, path);
    });
  }

 private:
  platform::WeakPtr<DownloadTracker> tracker_;
  std::string guid_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

class ItemCallbackImpl : public CefDownloadItemCallback {
 public:
  ItemCallbackImpl(platform::WeakPtr<DownloadTracker> tracker, std::string guid)
      : tracker_(std::move(tracker)), guid_(std::move(guid)) {}
  void Cancel() override {
    PostUi([tracker = tracker_, guid = guid_] {
      if (tracker) tracker->Cancel(guid);
    });
  }
  void Pause() override { LOG(WARNING) << "downloads cannot be paused in this engine"; }
  void Resume() override { LOG(WARNING) << "downloads cannot be resumed in this engine"; }

 private:
  platform::WeakPtr<DownloadTracker> tracker_;
  std::string guid_;
  IMPLEMENT_REFCOUNTING(ItemCallbackImpl);
};

std::string SafeFileName(const std::string& suggested) {
  std::string name;
  for (unsigned char c : suggested) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') continue;
    name += static_cast<char>(c);
  }
  while (!name.empty() && (name[0] == '.' || name[0] == '-' || name[0] == ' ')) name.erase(0, 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  return name.empty() ? "download" : name;
}

cef_download_interrupt_reason_t ReasonForErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE;
    case EACCES:
    case EPERM:
    case EROFS:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED;
    case ENAMETOOLONG:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG;
    default:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
  }
}

}  // namespace

DownloadTracker::DownloadTracker(ContextHost* host) : host_(host) {}
DownloadTracker::~DownloadTracker() = default;

std::string DownloadTracker::staging_dir() const {
  return (fs::path(host_->user_data_dir()) / kEngineDownloadsFolder).string();
}

std::string DownloadTracker::DefaultFolder() {
  if (const char* dir = std::getenv("XDG_DOWNLOAD_DIR"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return (fs::path(home && *home ? home : "/tmp") / "Downloads").string();
}

std::string DownloadTracker::UniquePath(const std::string& folder, const std::string& suggested) {
  const std::string name = SafeFileName(suggested);
  const fs::path first = fs::path(folder) / name;
  std::error_code ec;
  if (!fs::exists(first, ec) && !fs::exists(first.string() + ".crdownload", ec)) return first.string();
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  // Counting goes past 999: a taken name is never the answer while a free
  // one can be found.
  for (int n = 1; n <= 100000; ++n) {
    const fs::path candidate = fs::path(folder) / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!fs::exists(candidate, ec) && !fs::exists(candidate.string() + ".crdownload", ec)) return candidate.string();
  }
  return first.string();
}

void DownloadTracker::OnWillBegin(const json& params) {
  const std::string guid = params.value("guid", "");
  if (guid.empty() || records_.count(guid)) return;
  CefRefPtr<BrowserImpl> browser = host_->FindBrowserByFrame(params.value("frameId", ""));
  auto cancel = [this, guid] {
    if (host_->connection()) host_->connection()->Send("", devtools::kBrowserCancelDownload, {{"guid", guid}});
  };
  CefRefPtr<CefDownloadHandler> handler =
      browser && browser->GetClient() ? browser->GetClient()->GetDownloadHandler() : nullptr;
  const std::string url = FromWireUrl(params.value("url", ""));
  if (!handler || !browser->live() || !handler->CanDownload(browser.get(), url, "GET")) {
    cancel();
    return;
  }
  auto record = std::make_unique<Record>();
  record->guid = guid;
  record->browser = browser;
  record->handler = handler;
  record->item = new DownloadItemImpl();
  record->item->id = ++next_id_;
  record->item->url = url;
  record->item->suggested = params.value("suggestedFilename", "");
  record->callback = new ItemCallbackImpl(weak_factory_.GetWeakPtr(), guid);
  CefRefPtr<DownloadItemImpl> item = record->item;
  records_[guid] = std::move(record);
  CefRefPtr<CefBeforeDownloadCallback> before = new BeforeDownloadCallbackImpl(weak_factory_.GetWeakPtr(), guid);
  if (!handler->OnBeforeDownload(browser.get(), item.get(), item->suggested, before)) {
    records_.erase(guid);
    cancel();
  }
}

void DownloadTracker::OnTargetChosen(const std::string& guid, const std::string& path_in) {
  auto it = records_.find(guid);
  if (it == records_.end() || it->second->target_chosen) return;
  Record& record = *it->second;
  std::string path = path_in;
  if (path.empty()) {
    std::error_code ec;
    fs::create_directories(DefaultFolder(), ec);
    path = UniquePath(DefaultFolder(), record.item->suggested);
  }
  record.target_chosen = true;
  record.item->full_path = path;
  std::error_code ec;
  // A new account or a server user may have no Downloads folder yet: it is
  // made, as the desktop's user-dirs would.
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (record.wire_state != "inProgress") {
    Finish(record);
  } else {
    LinkPartialFile(record);
    Report(record);
  }
}

// While Chromium writes the file in the staging folder (as
// "<guid>.crdownload", renamed to "<guid>" when it completes), the chosen
// folder shows it as "<path>.crdownload": a second name for the same file (a
// hard link), so it reads as the bytes so far and stays whole through
// Chromium's rename, until the file itself takes its place. Where the two
// folders are on different file systems it is a symbolic link to the file
// being written instead. Made once Chromium has made the file.
void DownloadTracker::LinkPartialFile(Record& record) {
  if (!record.target_chosen || record.partial_linked || record.finished || record.item->full_path.empty()) return;
  const fs::path staged = fs::path(staging_dir()) / record.guid;
  std::error_code ec;
  fs::path writing = staged.string() + ".crdownload";
  if (!fs::is_regular_file(writing, ec)) writing = staged;
  if (!fs::is_regular_file(writing, ec)) return;
  const fs::path link = record.item->full_path + ".crdownload";
  fs::remove(link, ec);
  fs::create_hard_link(writing, link, ec);
  if (ec) {
    ec.clear();
    fs::create_symlink(writing, link, ec);
  }
  record.partial_linked = !ec;
  if (record.partial_linked) RememberPartialName(host_->user_data_dir(), record.guid, link);
}

void DownloadTracker::RemovePartialName(Record& record) {
  if (!record.partial_linked) return;
  std::error_code ec;
  fs::remove(record.item->full_path + ".crdownload", ec);
  ForgetPartialName(host_->user_data_dir(), record.guid, false);
  record.partial_linked = false;
}

void DownloadTracker::OnProgress(const json& params) {
  auto it = records_.find(params.value("guid", ""));
  if (it == records_.end()) return;
  Record& record = *it->second;
  if (record.finished) return;
  record.item->total = platform::JsonNumberAs<int64_t>(params.value("totalBytes", json()), 0);
  record.item->received = platform::JsonNumberAs<int64_t>(params.value("receivedBytes", json()), 0);
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - record.last_time).count();
  if (seconds > 0.05) {
    record.item->speed = static_cast<int64_t>((record.item->received - record.last_received) / seconds);
    record.last_time = now;
    record.last_received = record.item->received;
  }
  record.wire_state = params.value("state", "inProgress");
  if (!record.target_chosen) return;
  if (record.wire_state != "inProgress") {
    Finish(record);
  } else {
    LinkPartialFile(record);
    Report(record);
  }
}

void DownloadTracker::Finish(Record& record) {
  record.finished = true;
  record.item->speed = 0;
  const fs::path staged = fs::path(staging_dir()) / record.guid;
  std::error_code ec;
  // The file takes its place before its partial name goes, so the folder
  // always shows one of the two.
  if (record.wire_state == "completed") {
    MoveIntoPlace(record, staged);
  } else {
    fs::remove(staged, ec);
    fs::remove(staged.string() + ".crdownload", ec);
  }
  RemovePartialName(record);
  record.item->state = record.wire_state;
  Report(record);
  const std::string guid = record.guid;
  records_.erase(guid);
}

// The finished file goes to its chosen path, or beside it under a free name
// when something took that path meanwhile; never over another file. When it
// cannot be moved at all its bytes stay in the staging folder (under their
// own name where possible), the item names that file and turns interrupted
// with the reason: a finished download is never deleted.
void DownloadTracker::MoveIntoPlace(Record& record, const fs::path& staged) {
  const fs::path wanted = record.item->full_path;
  std::error_code ec;
  fs::create_directories(wanted.parent_path(), ec);
  fs::path target = wanted;
  int error = platform::MoveFileWithoutReplacing(staged, target);
  for (int attempt = 0; error == EEXIST && attempt < 3; ++attempt) {
    target = UniquePath(wanted.parent_path().string(), wanted.filename().string());
    error = platform::MoveFileWithoutReplacing(staged, target);
  }
  if (error == 0) {
    record.item->full_path = target.string();
    return;
  }
  LOG(WARNING) << "could not move a finished download to " << wanted << ": " << std::strerror(error)
               << "; it stays in " << staging_dir();
  fs::path kept = staged;
  const fs::path named = UniquePath(staging_dir(), wanted.filename().string());
  if (platform::MoveFileWithoutReplacing(staged, named) == 0) kept = named;
  record.item->full_path = kept.string();
  record.item->interrupt_reason = ReasonForErrno(error);
  record.wire_state = "interrupted";
}

void DownloadTracker::Report(Record& record) {
  record.item->state = record.finished ? record.wire_state : "inProgress";
  if (record.handler) record.handler->OnDownloadUpdated(record.browser.get(), record.item.get(), record.callback);
}

void DownloadTracker::Cancel(const std::string& guid) {
  auto it = records_.find(guid);
  if (it == records_.end() || it->second->finished) return;
  if (host_->connection()) host_->connection()->Send("", devtools::kBrowserCancelDownload, {{"guid", guid}});
}

// The browser's client hears of its downloads once more after the close it
// is being told of now: they still run, and their ends will be reported.
void DownloadTracker::OnBrowserGone(BrowserImpl* browser) {
  for (auto& [guid, record] : records_) {
    if (record->browser.get() != browser || !record->target_chosen || record->finished) continue;
    PostUi([tracker = weak_factory_.GetWeakPtr(), guid = guid] {
      if (!tracker) return;
      auto it = tracker->records_.find(guid);
      if (it != tracker->records_.end() && !it->second->finished) tracker->Report(*it->second);
    });
  }
}

void DownloadTracker::RemoveLeftovers() {
  if (const int removed = RemoveDownloadLeftovers(host_->user_data_dir()); removed > 0) {
    LOG(INFO) << "removed " << removed << " partial download files an earlier run left";
  }
}

// Chromium's partial file goes with its process (nothing resumes it), and
// with it the name the user saw; the handler hears of the end afterwards,
// never from inside the process's close.
void DownloadTracker::OnProcessClosed() {
  for (auto& [guid, record] : records_) {
    if (record->finished) continue;
    RemovePartialName(*record);
    std::error_code ec;
    fs::remove(fs::path(staging_dir()) / (guid + ".crdownload"), ec);
    if (!record->target_chosen || !record->handler) continue;
    record->finished = true;
    record->wire_state = "interrupted";
    record->item->state = "interrupted";
    record->item->speed = 0;
    // Neither the file nor the network failed: no reason is given, and the
    // download reads as stopped before it was complete.
    record->item->interrupt_reason = CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
    PostUi([handler = record->handler, browser = record->browser, item = record->item,
            callback = record->callback] { handler->OnDownloadUpdated(browser.get(), item.get(), callback); });
  }
  records_.clear();
}

}  // namespace cef_engine
