/*
 * Moves an update from check to staged installer as a chain of asynchronous steps driven from the
 * UI thread. A check stores the offered manifest in latest_; a download writes the installer to
 * disk, fetches its checksum and has the file thread hash the file, and a match leads to kReady.
 * NewStep invalidates the weak pointers of earlier steps, and replies test theirs before touching
 * a member. SetState announces a change through onChange_, so the members a listener reads are set
 * before it. update.json and the staged records carry the outcome to the next start, where the
 * constructor picks it up.
 */
#include "browser/update_manager.h"

#include "browser/text_util.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "browser/file_util.h"
#include "browser/task_util.h"
#include "browser/update_installer.h"
#include "browser/update_requests.h"
#include "browser/update_staging.h"
#include "platform/json_numbers.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "platform/steady_clock.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr char kStateFileName[] = "update.json";
// 72000 s are 20 hours, so a check made at the same hour on the previous day counts as due.
constexpr int64_t kDueAfterSeconds = 72000;
constexpr int64_t kProgressNotifyMs = 120;

const char* StateName(UpdateManager::State state) {
  using State = UpdateManager::State;
  switch (state) {
    case State::kIdle: return "idle";
    case State::kChecking: return "checking";
    case State::kCurrent: return "current";
    case State::kAvailable: return "available";
    case State::kDownloading: return "downloading";
    case State::kVerifying: return "verifying";
    case State::kReady: return "ready";
    case State::kError: return "error";
  }
  return "idle";
}

// Wall clock time, because the value is stored in update.json and compared in later runs; the
// progress throttle uses the steady clock instead.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Due once kDueAfterSeconds have passed since `lastCheck`, counted without
// overflow whatever update.json holds. A last check later than now (a damaged
// file, a clock set back) is due as well: waiting for the clock to catch up
// would end update checks for good.
bool CheckIsDue(int64_t now, int64_t lastCheck) {
  if (lastCheck > now) return true;
  int64_t elapsed = 0;
  // A hugely negative stored value overflows the subtraction and counts as due. Otherwise, with
  // lastCheck 30000, a now of 101999 gives 71999 and is not due, while 102000 gives 72000 and is.
  if (__builtin_sub_overflow(now, lastCheck, &elapsed)) return true;
  return elapsed >= kDueAfterSeconds;
}

std::string TrimTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string UpdateEndpoint() {
  const char* override_url = std::getenv(kUpdateEndpointEnv);
  if (override_url && *override_url) return TrimTrailingSlashes(override_url);
  return TrimTrailingSlashes(kUpdateServiceBaseUrl) + "/api/update";
}

// The endpoint must carry no query of its own, because the "?" is added unconditionally.
std::string UpdateCheckUrl(const std::string& endpoint, const std::string& version) {
  return endpoint + "?platform=" + UpdatePlatformKey() + "&v=" + PercentEncode(version);
}

UpdateManager::UpdateManager(const fs::path& dataDir, std::function<void()> onChange,
                             std::function<bool()> canSelfUpdate)
    : dir_(dataDir / "Updates"),
      onChange_(std::move(onChange)),
      canSelfUpdate_(canSelfUpdate ? std::move(canSelfUpdate) : std::function<bool()>(CanSelfUpdate)) {
  CEF_REQUIRE_UI_THREAD();
  // The order matters: latest_ names the one folder that survives the cleaning, so it is loaded
  // first, and the search for a staged installer looks at what is left. With kAppVersion 0.3.8, a
  // stored 0.3.9 keeps its folder and comes up as available; a stored 0.3.8 loses its folder and
  // is dropped.
  LoadState();
  CleanUpdatesFolder();
  if (latest_ && CompareVersions(latest_->version, kAppVersion) > 0) {
    // Assigned directly, here and in CheckStagedAtStart, because SetState would run onChange_
    // while the manager is still being constructed.
    state_ = State::kAvailable;
    const std::string name = FileNameFromUrl(latest_->downloadUrl);
    if (!name.empty()) {
      const std::optional<fs::path> staged = ReadStagedInstaller(VersionDir(), VersionDir() / name);
      if (staged) CheckStagedAtStart(*staged);
    }
  } else {
    // Only forgotten in memory: update.json keeps it until the next check.
    latest_.reset();
  }
}

UpdateManager::~UpdateManager() {
  CEF_REQUIRE_UI_THREAD();
  // First, so that a reply the cancel may deliver finds the manager gone.
  weak_factory_.InvalidateWeakPtrs();
  if (request_) request_->Cancel();
  request_ = nullptr;
}

// A staged installer is hashed again before it is offered: one that changed
// after it was checked would be refused at install time, and the browser
// would come back offering it again for ever. A stale one is removed with
// its records and the state says so; the user can download it again.
void UpdateManager::CheckStagedAtStart(const fs::path& installer) {
  const platform::WeakPtr<UpdateManager> weak = NewStep();
  state_ = State::kVerifying;
  PostTask(TID_FILE_USER_BLOCKING, [weak, installer] {
    const bool intact = VerifyStagedInstaller(installer);
    if (!intact) {
      std::error_code error;
      // The records go before the installer, so a removal cut short does not leave records of a
      // file that is gone.
      fs::remove(installer.parent_path() / kStagedFileName, error);
      fs::remove(installer.parent_path() / kStagedDigestFileName, error);
      fs::remove(installer, error);
    }
    PostUiTask([weak, installer, intact] {
      UpdateManager* manager = weak.get();
      if (!manager) return;
      if (!intact) {
        LOG(WARNING) << "the staged update installer changed after it was checked; it was removed";
        manager->SetState(State::kError, "update.errStale");
        return;
      }
      manager->installerPath_ = installer;
      manager->SetState(State::kReady);
    });
  });
}

// Cancel calls this for the invalidation alone and drops the result. A callback of an earlier step
// may still run, but it finds its pointer empty and returns.
platform::WeakPtr<UpdateManager> UpdateManager::NewStep() {
  weak_factory_.InvalidateWeakPtrs();
  return weak_factory_.GetWeakPtr();
}

// A missing file, a document that is no object or an unusable number leaves lastCheck_ at 0, which
// CheckIsDue takes as long past, so the next CheckIfDue asks the service again.
void UpdateManager::LoadState() {
  const std::optional<std::string> text = ReadFile(dir_ / kStateFileName);
  if (!text) return;
  const std::optional<json> document = ParseJson(*text);
  if (!document || !document->is_object()) {
    lastCheck_ = 0;
    return;
  }
  const auto last_check = document->find("lastCheck");
  lastCheck_ = last_check == document->end() ? 0 : platform::JsonNumberAs<int64_t>(*last_check, 0);
  const auto latest = document->find("latest");
  if (latest != document->end()) latest_ = ParseUpdateManifest(*latest);
}

void UpdateManager::SaveState() {
  json document = {{"lastCheck", lastCheck_}};
  // Written with the URLs that StateJson leaves out, since a later start needs them to find the
  // staged installer or to download it.
  if (latest_) document["latest"] = UpdateManifestJson(*latest_, true);
  WriteFileAtomic(dir_ / kStateFileName, JsonDump(document, 2));
}

// A folder survives only when it is the held version and that version is
// newer than ours; everything else (older versions, the one just installed,
// strangers) goes. Files such as update.json stay.
void UpdateManager::CleanUpdatesFolder() {
  std::error_code error;
  fs::directory_iterator it(dir_, error);
  if (error) return;
  // Folders are collected during the walk and removed after it, because it is unspecified whether
  // an iterator notices entries deleted while it runs.
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code status_error;
    if (!fs::is_directory(it->path(), status_error)) continue;
    const std::string name = it->path().filename().string();
    const bool keep = latest_ && name == latest_->version && CompareVersions(name, kAppVersion) > 0;
    if (!keep) doomed.push_back(it->path());
  }
  for (const fs::path& folder : doomed) {
    std::error_code remove_error;
    fs::remove_all(folder, remove_error);
  }
}

// Leaving out the error argument clears the previous message key. The notification time is stamped
// here too, so progress reports hold back for 120 ms after a state change.
void UpdateManager::SetState(State state, const std::string& error) {
  state_ = state;
  error_ = error;
  lastNotifyMs_ = platform::SteadyNowMs();
  if (onChange_) onChange_();
}

fs::path UpdateManager::VersionDir() const {
  return dir_ / (latest_ ? latest_->version : std::string("unknown"));
}

std::string UpdateManager::FileNameFromUrl(const std::string& url) {
  // The query is cut off before the last slash is sought, so a slash inside it is not taken for a
  // separator: "/a/setup.run?from=/x" gives "setup.run". A URL path ending in "/" gives an empty
  // name, which is refused below.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) {
    return std::string();
  }
  // The name must not stand for the manager's own records, nor hold bytes a
  // file name should never carry.
  if (name == kStagedFileName || name == kStagedDigestFileName) return std::string();
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return std::string();
  }
  return name;
}

bool UpdateManager::CanSelfUpdateNow() const { return canSelfUpdate_ && canSelfUpdate_(); }

void UpdateManager::Check() {
  CEF_REQUIRE_UI_THREAD();
  // In kReady a new check could replace latest_, and with it VersionDir, under an installer that
  // is already staged. In the other three states it would drop the step in progress.
  if (state_ == State::kChecking || state_ == State::kDownloading || state_ == State::kVerifying || state_ == State::kReady) return;
  const std::string url = UpdateCheckUrl(UpdateEndpoint(), kAppVersion);
  const platform::WeakPtr<UpdateManager> weak = NewStep();
  SetState(State::kChecking);
  CefRefPtr<UpdateRequestClient> client = new UpdateRequestClient(
      [this, weak](int status, const std::string& body) {
        // The lambda holds a raw `this`, so the weak pointer has to be tested before any member is
        // used.
        if (!weak) return;
        request_ = nullptr;
        std::optional<UpdateManifest> manifest;
        if (status == 200) {
          const std::optional<json> parsed = ParseJson(body);
          if (parsed) manifest = ParseUpdateManifest(*parsed);
        }
        // A failed status, a body that is not JSON and a manifest that does not parse all end
        // here. latest_ and lastCheck_ stay as they were: an offer known from before can still be
        // downloaded from kError, and the attempt does not count as a check.
        if (!manifest) {
          SetState(State::kError, "update.errNetwork");
          return;
        }
        lastCheck_ = NowSeconds();
        if (CompareVersions(manifest->version, kAppVersion) > 0) {
          latest_ = std::move(*manifest);
          SaveState();
          SetState(State::kAvailable);
        } else {
          // Saving after the reset also removes the stored offer from update.json.
          latest_.reset();
          SaveState();
          SetState(State::kCurrent);
        }
      },
      nullptr, fs::path());
  request_ = StartUpdateRequest(url, client);
}

void UpdateManager::CheckIfDue() {
  CEF_REQUIRE_UI_THREAD();
  if (CheckIsDue(NowSeconds(), lastCheck_)) Check();
}

void UpdateManager::Download() {
  CEF_REQUIRE_UI_THREAD();
  // kError is accepted as a retry, whichever step failed, as long as an offer is held.
  // CanSelfUpdateNow is asked last, since by default it creates a probe file in the program
  // folder.
  if (!latest_ || (state_ != State::kAvailable && state_ != State::kError) || latest_->downloadUrl.empty() ||
      !CanSelfUpdateNow()) {
    return;
  }
  const std::string name = FileNameFromUrl(latest_->downloadUrl);
  if (name.empty()) {
    SetState(State::kError, "update.errNetwork");
    return;
  }
  std::error_code error;
  fs::create_directories(VersionDir(), error);
  // Private like the rest of the data folder: the installer is run later.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, error);
  fs::permissions(VersionDir(), fs::perms::owner_all, fs::perm_options::replace, error);
  const fs::path file = VersionDir() / name;
  // The transfer goes to the ".part" name and gets the final name only by the rename after status
  // 200, so an interrupted one is not mistaken for an installer already on disk.
  const fs::path part = VersionDir() / (name + ".part");
  // Reset before the branch, so that verifying a file already on disk does not show the numbers of
  // an earlier download.
  received_ = 0;
  total_ = 0;
  if (fs::exists(file, error)) {
    // Already on disk: verify it again rather than download it again.
    FetchChecksum();
    return;
  }
  const platform::WeakPtr<UpdateManager> weak = NewStep();
  SetState(State::kDownloading);
  CefRefPtr<UpdateRequestClient> client = new UpdateRequestClient(
      [this, weak, file, part](int status, const std::string&) {
        if (!weak) return;
        request_ = nullptr;
        std::error_code file_error;
        if (status != 200) {
          fs::remove(part, file_error);
          SetState(State::kError, "update.errDownload");
          return;
        }
        fs::rename(part, file, file_error);
        if (file_error) {
          SetState(State::kError, "update.errDisk");
          return;
        }
        FetchChecksum();
      },
      [this, weak](int64_t current, int64_t expected) {
        if (!weak) return;
        // The counters are updated on every report and only the notification is throttled: after
        // one at 1000 ms, progress at 1050 ms is stored silently and progress at 1120 ms is
        // announced.
        received_ = current;
        total_ = expected;
        const int64_t now = platform::SteadyNowMs();
        if (now - lastNotifyMs_ >= kProgressNotifyMs) {
          lastNotifyMs_ = now;
          if (onChange_) onChange_();
        }
      },
      part);
  request_ = StartUpdateRequest(latest_->downloadUrl, client);
}

// Entered after a download and for a file already on disk. A failure to get the checksum leaves
// the installer in place, so the next Download skips the transfer and comes straight back to this
// step.
void UpdateManager::FetchChecksum() {
  const platform::WeakPtr<UpdateManager> weak = NewStep();
  SetState(State::kVerifying);
  CefRefPtr<UpdateRequestClient> client = new UpdateRequestClient(
      [this, weak](int status, const std::string& body) {
        if (!weak) return;
        request_ = nullptr;
        const std::string digest = status == 200 ? ExtractSha256Hex(body) : std::string();
        if (digest.empty()) {
          SetState(State::kError, "update.errDownload");
          return;
        }
        Verify(digest);
      },
      nullptr, fs::path());
  request_ = StartUpdateRequest(latest_->sha256Url, client);
}

// Continues the step FetchChecksum began: the pointer is taken without NewStep, and Cancel or the
// destructor still drops the result. latest_ is still set here, because Check does nothing during
// kVerifying.
void UpdateManager::Verify(const std::string& expectedHex) {
  const fs::path folder = VersionDir();
  const fs::path file = folder / FileNameFromUrl(latest_->downloadUrl);
  // The file thread works on copies only; the weak pointer is just carried
  // back to the UI thread and only looked at there.
  PostTask(TID_FILE_USER_BLOCKING, [weak = weak_factory_.GetWeakPtr(), file, folder, expectedHex] {
    std::string error;
    fs::path path;
    if (FileSha256Hex(file) == expectedHex) {
      path = CheckInstallerPresent(file, error);
    } else {
      error = "update.errChecksum";
      std::error_code remove_error;
      // Left in place, the mismatching file would be found by the next Download, which would
      // verify it again instead of fetching a new one.
      fs::remove(file, remove_error);
    }
    PostUiTask([weak, path, error, folder, expectedHex] {
      UpdateManager* manager = weak.get();
      if (!manager) return;
      if (path.empty()) {
        manager->SetState(State::kError, error.empty() ? "update.errInstall" : error);
        return;
      }
      manager->installerPath_ = path;
      // Recorded before kReady is announced; the next start finds the installer through these
      // records.
      WriteStagedInstaller(folder, path, expectedHex);
      manager->SetState(State::kReady);
    });
  });
}

void UpdateManager::Cancel() {
  CEF_REQUIRE_UI_THREAD();
  if (state_ != State::kChecking && state_ != State::kDownloading && state_ != State::kVerifying) return;
  // Comes before the request is cancelled, so a reply delivered from inside that call is dropped
  // and cannot put kError over the state set below.
  NewStep();
  if (request_) {
    CefRefPtr<CefURLRequest> request = std::move(request_);
    request_ = nullptr;
    request->Cancel();
  }
  // Downloading and verifying need a held version, so only a check can have been running here and
  // there are no partial files to remove.
  if (!latest_) {
    SetState(State::kIdle);
    return;
  }
  std::error_code error;
  fs::directory_iterator it(VersionDir(), error);
  std::vector<fs::path> parts;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // extension() is the part from the last dot on, so "setup.run.part" is removed while a
    // finished "setup.run" stays for the next Download to verify.
    if (it->path().extension() == ".part") parts.push_back(it->path());
  }
  for (const fs::path& part : parts) {
    std::error_code remove_error;
    fs::remove(part, remove_error);
  }
  SetState(State::kAvailable);
}

json UpdateManager::StateJson() const {
  CEF_REQUIRE_UI_THREAD();
  // "direct" tests the offer and this copy but not the state, so it can be true while Download
  // would do nothing, for example during a check.
  return {
      {"state", StateName(state_)},
      {"current", kAppVersion},
      {"latest", latest_ ? UpdateManifestJson(*latest_, false) : json(nullptr)},
      {"direct", latest_ && !latest_->downloadUrl.empty() && CanSelfUpdateNow()},
      {"received", received_},
      {"total", total_},
      {"error", error_},
      {"lastCheck", lastCheck_},
  };
}

std::string UpdateManager::DownloadPageUrl() const {
  if (latest_ && !latest_->page.empty()) return latest_->page;
  return TrimTrailingSlashes(kUpdateServiceBaseUrl) + "/download";
}

}  // namespace quorl
