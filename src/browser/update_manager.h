// UpdateManager: the browser's self-update state machine. It asks the update
// service whether a newer version exists, keeps what it learned in
// Updates/update.json under the user-data folder, downloads the offered
// installer into Updates/<version>/, fetches the installer's SHA-256 from the
// service, hashes the file on the file thread and stages it (staged.txt and
// its digest beside it). Its state, progress and error reach the UI through
// StateJson; the change callback runs after every change (progress at most
// once per 120 ms), never during construction. Installing is not its
// business: the controller hands the staged installer to the process entry.
//
// Owner: the browser controller, one instance. UI thread only; the hashing is
// the one step that runs on TID_FILE_USER_BLOCKING, on copies. Every reply
// holds a weak pointer that each new step, Cancel and the destructor
// invalidate, so a late reply after any of them does nothing.
//
// States: idle, checking, current, available, downloading, verifying, ready,
// error (with a message key in "error"). Operations
// called in a state where they make no sense change nothing and report nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser/json_util.h"
#include "browser/update_manifest.h"
#include "engine/cef_urlrequest.h"
#include "platform/weak_ptr.h"

namespace quorl {

// The running version, compared with every offered or stored version.
inline constexpr char kAppVersion[] = "0.3.8";
// The update service; "/api/update" and "/download" are appended.
inline constexpr char kUpdateServiceBaseUrl[] = "https://updates.ombrix.example";
inline constexpr char kUpdateEndpointEnv[] = "OMBRIX_UPDATE_API";

// OMBRIX_UPDATE_API when set and not empty, else the service's "/api/update";
// trailing "/" removed either way.
std::string UpdateEndpoint();
// endpoint + "?platform=<key>&v=<percent-encoded version>".
std::string UpdateCheckUrl(const std::string& endpoint, const std::string& version);

class UpdateManager {
 public:
  // StateJson names them ("idle" .. "error").
  enum class State {
    kIdle = 0,
    kChecking = 1,
    kCurrent = 2,
    kAvailable = 3,
    kDownloading = 4,
    kVerifying = 5,
    kReady = 6,
    kError = 7,
  };

  // Loads Updates/update.json from `dataDir`, removes every folder of Updates
  // but the held newer version's, and comes up in 5 (a staged installer is
  // there: it is hashed again on the file thread, then 6, or 7 with
  // "update.errStale" when it changed after it was checked; it is then
  // removed), 3 (a newer version is known) or 0. `canSelfUpdate` answers whether
  // this copy may replace its program files (CanSelfUpdate by default).
  UpdateManager(const std::filesystem::path& dataDir, std::function<void()> onChange,
                std::function<bool()> canSelfUpdate = {});
  ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Starts a check, except while checking, downloading, verifying or ready.
  void Check();
  // Check when the last successful check is 72000 s or more ago, or when the
  // stored time lies in the future.
  void CheckIfDue();
  // In 3 or 7 with a latest version that has a download and a copy that can
  // update itself: downloads the installer, or verifies it when it is on disk.
  void Download();
  // In 1, 4 or 5: abandons the step; ".part" files go; back to 3 (or 0).
  void Cancel();

  // {"state", "current", "latest" (null or without URLs), "direct",
  //  "received", "total", "error", "lastCheck"}
  json StateJson() const;
  // The latest version's page, else the service's "/download" page.
  std::string DownloadPageUrl() const;

  // The installer's file name: the URL's last path segment before any "?" or
  // "#", not decoded; "" when there is none or it is ".", "..", holds "\" or
  // a control byte, or is the name of a staged record.
  static std::string FileNameFromUrl(const std::string& url);

  State state() const { return state_; }
  // The staged installer; meaningful in state 6.
  const std::filesystem::path& installerPath() const { return installerPath_; }

 private:
  void LoadState();
  void SaveState();
  void SetState(State state, const std::string& error = std::string());
  // Starts a new step: replies of every earlier one are dropped from now on.
  platform::WeakPtr<UpdateManager> NewStep();
  std::filesystem::path VersionDir() const;
  void FetchChecksum();
  void Verify(const std::string& expectedHex);
  void CleanUpdatesFolder();
  void CheckStagedAtStart(const std::filesystem::path& installer);
  bool CanSelfUpdateNow() const;

  std::filesystem::path dir_;
  std::function<void()> onChange_;
  std::function<bool()> canSelfUpdate_;
  State state_ = State::kIdle;
  std::string error_;
  std::optional<UpdateManifest> latest_;
  int64_t lastCheck_ = 0;
  int64_t received_ = 0;
  int64_t total_ = 0;
  int64_t lastNotifyMs_ = 0;
  std::filesystem::path installerPath_;
  CefRefPtr<CefURLRequest> request_;
  platform::WeakPtrFactory<UpdateManager> weak_factory_{this};  // last
};

}  // namespace quorl
