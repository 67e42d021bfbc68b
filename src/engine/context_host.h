// ContextHost: the running side of a request context: one Chromium process,
// its DevTools connection, the helper extension that applies per-profile
// preferences, the page targets of the context's browsers and its downloads.
// Shared by the contexts on one cache path; the process starts on first need
// and is asked to close (then ended) when the last context lets go, and at
// CefShutdown. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cef_base.h"
#include "engine/chromium_launcher.h"
#include "engine/devtools_connection.h"

class CefRequestContext;

namespace cef_engine {

class BrowserImpl;
class DownloadTracker;

class ContextHost : public std::enable_shared_from_this<ContextHost> {
 public:
  using json = nlohmann::json;

  struct Config {
    std::string cache_path;  // empty: a temporary profile
    std::string accept_language;
    // Session cookies are kept in the profile folder across starts.
    bool persist_session_cookies = false;
  };

  // The live host of a cache path, or a new one (always new for an empty
  // path).
  static std::shared_ptr<ContextHost> Acquire(const Config& config);
  // Closes every process (gracefully, then by force) and waits. Shutdown only.
  static void StopAll();
  // Every live host, for tests and benchmarks.
  static std::vector<std::shared_ptr<ContextHost>> LiveHosts();

  explicit ContextHost(const Config& config);
  ~ContextHost();
  ContextHost(const ContextHost&) = delete;
  ContextHost& operator=(const ContextHost&) = delete;

  // Runs `done` on the UI thread once the process answers (ok) or could not
  // start; starts it when needed. Never synchronous.
  void WhenStarted(std::function<void(bool ok)> done);
  // As WhenStarted, and once the preferences set so far are in force, so a
  // page created afterwards loads with them.
  void WhenReadyForPages(std::function<void(bool ok)> done);

  bool running() const { return state_ == State::kRunning; }
  // Preferences set but not yet in force.
  bool preferences_pending() const {
    return prefs_applied_generation_ != prefs_generation_ && !helper_gave_up_;
  }
  // The last preference change could not be put in force (the helper
  // extension failed it or never started).
  bool preferences_failed() const { return helper_gave_up_ || prefs_apply_failed_; }
  bool failed() const { return state_ == State::kFailed; }
  // After CefShutdown: a context needs a new host.
  bool stopped() const { return state_ == State::kStopped; }
  DevToolsConnection* connection() const { return connection_.get(); }
  const std::string& user_data_dir() const { return user_data_dir_; }
  const std::string& cache_path() const { return config_.cache_path; }
  pid_t pid() const { return process_ ? process_->pid() : 0; }

  // Preferences. The value is kept and applied to the running process and to
  // every later start. nullopt clears it (Chromium's default).
  void SetProxyValue(std::optional<json> chrome_proxy_value);
  void SetWebRtcPolicy(const std::string& policy);
  void ClearHttpCache(std::function<void(bool ok)> done);

  // Browsers: a page target is created for `browser` once the host is ready.
  void OpenPage(CefRefPtr<BrowserImpl> browser, const std::string& initial_url);
  void DropBrowser(BrowserImpl* browser);
  // A popup the engine made for a page Chromium opened.
  void RegisterPopup(CefRefPtr<BrowserImpl> popup);
  // Evaluates a script in the helper extension's worker (a promise is
  // awaited); `done` gets the value, or the failure.
  void RunHelperScript(const std::string& expression, std::function<void(bool ok, const json& value)> done);
  CefRefPtr<BrowserImpl> FindBrowserByFrame(const std::string& frame_id) const;
  CefRefPtr<BrowserImpl> FindBrowserByTarget(const std::string& target_id) const;
  std::vector<CefRefPtr<BrowserImpl>> Browsers() const;

  // The request contexts using this host (their factories and handlers serve
  // requests of workers, which belong to no browser).
  void AddContext(CefRequestContext* context);
  void RemoveContext(CefRequestContext* context);
  CefRequestContext* PrimaryContext() const;

  DownloadTracker* downloads() const { return downloads_.get(); }

  // Session cookies (persist_session_cookies): saved a moment after pages
  // finish loading and when the last browser closes, saved again at
  // shutdown, and put back when the process starts, before any page.
  void ScheduleSessionCookieSave();

 private:
  enum class State { kIdle, kStarting, kRunning, kFailed, kStopped };

  void Start();
  void OnStartFailed(const std::string& why);
  void OnRootEvent(const std::string& method, const json& params);
  void OnAttached(const json& params);
  void OnTargetGone(const std::string& target_id);
  void SetUpWorker(const std::string& session_id, const json& target_info);
  void SetUpHelper(const std::string& session_id);
  void ProbeHelper(int attempts_left);
  void ApplyPreferences();
  void MaybeReady();
  void FlushWaiters();
  void CreateTargetFor(CefRefPtr<BrowserImpl> browser, const std::string& initial_url);
  void CloseProcess(int grace_ms);
  std::string SessionCookieFile() const;
  void SaveSessionCookies(std::function<void()> done);
  void RestoreSessionCookies();

  Config config_;
  std::string user_data_dir_;
  bool temporary_ = false;
  State state_ = State::kIdle;
  std::unique_ptr<EngineProcess> process_;
  std::shared_ptr<DevToolsConnection> connection_;
  std::vector<std::function<void(bool)>> started_waiters_;
  std::vector<std::function<void(bool)>> page_waiters_;

  // Helper extension.
  std::string helper_session_;
  bool helper_ready_ = false;
  bool helper_gave_up_ = false;
  bool helper_watchdog_ = false;
  int prefs_generation_ = 0;          // bumped by every preference change
  int prefs_applied_generation_ = 0;  // the generation known to be in force
  bool prefs_applying_ = false;
  bool prefs_apply_failed_ = false;  // the helper refused the last change
  std::optional<json> proxy_value_;
  bool proxy_set_ = false;
  std::string webrtc_policy_;
  bool session_restore_pending_ = false;
  bool session_save_scheduled_ = false;

  // Targets.
  std::map<std::string, CefRefPtr<BrowserImpl>> browsers_by_target_;
  // Browsers whose Target.createTarget has not answered yet, and attached
  // pages not yet matched to one.
  int pending_creations_ = 0;
  std::map<std::string, json> unclaimed_pages_;  // target id -> attach params
  std::set<std::string> startup_pages_;
  std::map<std::string, std::string> worker_sessions_;  // session id -> target url
  std::set<CefRequestContext*> contexts_;
  std::unique_ptr<DownloadTracker> downloads_;
};

}  // namespace cef_engine
