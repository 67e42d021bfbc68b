// ContextHost: the running side of a request context: one Chromium process,
// its DevTools connection, the helper extension that applies per-profile
// preferences, the page targets of the context's browsers and its downloads.
// Shared by the contexts on one cache path; the process starts on first need
// and is asked to close (then ended) when the last context lets go, and at
// CefShutdown. UI thread only; replies and timers that arrive after the host
// is gone are dropped (they reach it through a weak pointer).
//
// The implementation is split by concern: context_registry.cc (the hosts of
// the process), context_host.cc (the Chromium process and readiness),
// context_preferences.cc (the helper extension and what it applies),
// context_request_hold.cc (the requests held while the helper is not in
// control),
// context_target_routing.cc (targets, sessions and their browsers),
// context_session_cookies.cc and context_extension_refresh.cc (the extension
// work queued for the profile, done before its pages open).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cef_base.h"
#include "engine/cef_geometry.h"
#include "engine/chromium_launcher.h"
#include "engine/devtools_connection.h"
#include "engine/extension_refresh.h"
#include "engine/new_tab_links.h"
#include "platform/weak_ptr.h"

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
    // The extensions of the command line's "load-extension" load.
    bool load_extensions = true;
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
  // While held, a process that is not running is not started: the needs
  // that arrive wait, and the release starts it when any are waiting.
  void HoldStart(bool hold);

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
  // Chromium's id of the helper extension of the last start; "" before it.
  const std::string& helper_id() const { return helper_id_; }
  // The profile's requests are held (the helper is lost or outranked) and
  // the hold is in place in every page, frame and worker it found.
  bool requests_held() const { return requests_held_ && hold_steps_ == 0; }

  // Preferences. The value is kept and applied to the running process and to
  // every later start. nullopt clears it (Chromium's default).
  void SetProxyValue(std::optional<json> chrome_proxy_value);
  // The proxy set may ask for credentials (an http(s) or QUIC proxy, or a
  // PAC script that may name one); SOCKS and direct never do.
  bool proxy_may_challenge() const;
  void SetWebRtcPolicy(const std::string& policy);
  void ClearHttpCache(std::function<void(bool ok)> done);

  // Browsers: a page target is created for `browser` once the host is ready.
  void OpenPage(CefRefPtr<BrowserImpl> browser, const std::string& initial_url);
  void DropBrowser(BrowserImpl* browser);
  // The page `target_id` of a closed browser: Chromium agreed to close it,
  // but may keep a page whose first load is under way open through that.
  // It is asked again every second until it is gone, `attempts_left` times.
  void CloseTargetUntilGone(const std::string& target_id, int attempts_left);
  // `browser` is about to close its page: when no other browser keeps one
  // open, a spare blank page is opened first, so the profile's session
  // outlives it.
  void KeepSessionPage(BrowserImpl* browser);
  // A page finished loading: once the program's processes have been quiet
  // for a moment, a spare blank window is opened if there is none, so the
  // next browser takes a page whose renderer already runs, and a closing
  // last page finds the session kept.
  void ScheduleSparePage();
  // Gives Chromium's window `window_id` the rect `bounds` (the program
  // window's), when it does not have it already. Chromium lays out the
  // window's page as the size changes, so every other browser whose page is
  // in that window sets its view's size again after it; `placing` does so
  // itself.
  void PlaceChromiumWindow(int window_id, const CefRect& bounds, BrowserImpl* placing);
  // A popup the engine made for a page Chromium opened.
  void RegisterPopup(CefRefPtr<BrowserImpl> popup);
  // A page asked to open a link in a new tab or window: the page Chromium
  // opens for it becomes the opener's popup.
  void ExpectNewTabPage(const NewTabLinks::Request& request);
  // Evaluates a script in the helper extension's worker (a promise is
  // awaited), loading the helper first when it is not running; `done` gets
  // the value, or the failure.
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
  // How long a closing process may take before it is ended.
  static constexpr int kCloseGraceMs = 8000;
  // How often the log says pages still wait for the helper extension (they
  // are never let through on a timer).
  static constexpr int kHelperTimeoutMs = 20000;
  // How long after a page's load a spare page may be opened, and how often
  // it looks again while the program is busy.
  static constexpr int kSparePageDelayMs = 300;
  // How long a busy program holds the spare page back at most.
  static constexpr int kSparePageMaxWaitMs = 5000;

  void Start();
  void OnStartFailed(const std::string& why);
  // The process ended without being asked (killed, crashed, out of
  // memory). Its pages are made again in a new process (and a restart that
  // ends while it starts is started again), unless it has ended too often
  // lately; then, and for pages being closed, the browsers close. Nothing
  // is started for a host without pages: the next need starts it.
  void OnProcessEnded();
  // Counts a restart after an unexpected end; false when there have been
  // kMaxRestartsPerWindow within kRestartWindowMs already.
  bool TakeRestart();
  void OnRootEvent(const std::string& method, const json& params);
  void OnAttached(const json& params);
  void RouteAttached(const json& params);
  void OnTargetGone(const std::string& target_id);
  void SetUpWorker(const std::string& session_id, const json& target_info);
  void SetUpHelper(const std::string& session_id);
  // Before a launch: marks what was set as due again, adds the switches the
  // preferences want from the start, and counts them in force when the
  // profile starts with them (no page then waits for the helper). true when
  // the helper extension must run from the start all the same: always when
  // one of `extension_dirs` may set the proxy, since an extension's setting
  // outranks the switches and only the helper's outranks the extension's.
  bool PrepareLaunchPreferences(std::vector<std::string>* switches, const std::vector<std::string>& extension_dirs);
  // Drops the helper's entry from the profile's preference file, so
  // Chromium installs it anew (as the newest extension) at the next start.
  void ForgetHelperInstall();
  // Loads the helper extension into the running process, once.
  void LoadHelper();
  // Uninstalls the helper and loads it again, so Chromium counts it as the
  // newest extension, whose settings outrank the others', and runs it again
  // when it was turned off.
  void ReinstallHelper();
  // The helper's worker says another extension's proxy now outranks its own.
  void OnHelperOutranked();
  // The helper's worker ended while the process runs: the helper was turned
  // off or removed (another extension's chrome.management may do so), and
  // what it kept in force is not any more. Pages wait while it is installed
  // again; a helper lost once too often ends the process, which starts again
  // for its pages (OnProcessEnded).
  void OnHelperGone();
  // Whether the helper's worker still has its chrome APIs; OnHelperGone
  // when not.
  void CheckHelper();
  // While pages wait for the preferences, asks Chromium every
  // kHelperCheckMs whether the helper is installed and turned on: one
  // turned off the moment it was installed may never start its worker, or
  // leave it running without chrome APIs and a script in it unanswered.
  // OnHelperGone when it is off or missing.
  void WatchHelperWhilePending();
  void CheckHelperInstalled();
  // A preference only the helper keeps in force is set (a proxy, or a
  // WebRTC policy other than the default).
  bool KeepsPreferences() const;
  // While another extension's proxy may be in force (the helper lost or
  // outranked), Fetch pauses every request of the profile's pages, frames
  // and workers, in sessions of the engine's own, and holds those that may
  // go through a proxy until the profile's preferences are in force again
  // or given up on (context_request_hold.cc).
  void HoldRequests();
  // A new target that appears while requests are held: the hold's session
  // is put in place first and the target routed after (true), or it is
  // not one to hold (false).
  bool HoldBeforeItRuns(const json& params);
  // Attaches a session of the hold to the target and turns Fetch on there;
  // `then` runs once that is done or failed.
  void HoldTarget(const std::string& target_id, std::function<void(ContextHost*)> then);
  void OnHeldRequestPaused(const std::string& session, const json& params);
  void ReleaseRequests();
  void ProbeHelper(int attempts_left);
  // Evaluates in the helper's worker as it is now (RunHelperScript waits for
  // it to run).
  void EvaluateInHelper(const std::string& expression, std::function<void(bool ok, const json& value)> done);
  // The scripts that waited for the helper: run once it is ready, failed
  // once it is given up on.
  void FlushHelperScripts();
  void ApplyPreferences();
  // Counts the apply of `generation` done (failed unless `ok`) and goes on:
  // applies a later change, or lets the waiting pages in.
  void FinishApply(int generation, bool ok);
  // Carries out the extension work queued for the profile (extension_refresh.h)
  // once the process runs; pages wait for it.
  void RefreshExtensions();
  // Loads the queued folders, then lets pages in; the queue goes when every
  // step succeeded (`cleared`).
  void FinishExtensionRefresh(bool cleared);
  void MaybeReady();
  // Tells the contexts when preferences_failed() changed since last told.
  void ReportPreferenceState();
  void FlushWaiters();
  void CreateTargetFor(CefRefPtr<BrowserImpl> browser, const std::string& initial_url);
  // Once no creation is pending: pages attached meanwhile that no creation
  // claimed are sorted as pages Chromium opened by itself.
  void ClaimLeftoverPages();
  // The spare page is gone (closed, or its process ended).
  void ForgetSparePage();
  // Opens the spare blank page: a window, or a background tab.
  void OpenSparePage(bool as_tab);
  // The timer of ScheduleSparePage: opens the spare window once no process
  // of the program is busy, or after wait_left_ms more, unless a later
  // schedule replaced this one.
  void OpenSparePageWhenQuiet(int schedule, int wait_left_ms);
  void CloseProcess(int grace_ms);
  std::string SessionCookieFile() const;
  void SaveSessionCookies(std::function<void()> done);
  void RestoreSessionCookies();

  // Wraps `fn` for a reply or a posted task: it never runs once the host is
  // gone, and holds the host for the call (a waiter it runs may let go of
  // the last browser, and with it the host).
  template <typename F>
  auto WhileAlive(F fn) const {
    return [weak = weak_factory_.GetWeakPtr(), fn = std::move(fn)](auto&&... args) {
      ContextHost* host = weak.get();
      if (!host) return;
      std::shared_ptr<ContextHost> keep = host->shared_from_this();
      fn(host, std::forward<decltype(args)>(args)...);
    };
  }

  Config config_;
  std::string user_data_dir_;
  bool temporary_ = false;
  // The temporary folder was handed to the reaper with the last process:
  // the next start makes a new one.
  bool profile_reaped_ = false;
  State state_ = State::kIdle;
  std::unique_ptr<EngineProcess> process_;
  std::shared_ptr<DevToolsConnection> connection_;
  bool start_held_ = false;
  // Counts the starts of the process.
  int starts_ = 0;
  // Unexpected ends of the process: how many so far, whether the last one
  // was followed by a restart for its pages, whether that restart has yet
  // to answer, and when the recent restarts were. A process that keeps
  // ending is not started again for its pages.
  static constexpr int kMaxRestartsPerWindow = 3;
  static constexpr int64_t kRestartWindowMs = 60000;
  int unexpected_ends_ = 0;
  bool restarted_after_end_ = false;
  bool restart_under_way_ = false;
  std::deque<int64_t> restart_times_ms_;
  std::vector<std::function<void(bool)>> started_waiters_;
  std::vector<std::function<void(bool)>> page_waiters_;

  // Helper extension. It runs only in processes that need it: from the
  // start when a preference cannot be given as a switch, else loaded with
  // the first change or script that needs it.
  std::string helper_dir_;
  std::string helper_id_;  // Chromium's id of the helper in helper_dir_
  bool helper_loaded_ = false;   // in this process, from the start or since
  bool helper_loading_ = false;  // Extensions.loadUnpacked not answered yet
  std::vector<std::pair<std::string, std::function<void(bool, const json&)>>> helper_scripts_;
  std::string helper_session_;
  bool helper_ready_ = false;
  bool helper_gave_up_ = false;
  bool helper_watchdog_ = false;
  int prefs_generation_ = 0;          // bumped by every preference change
  int prefs_applied_generation_ = 0;  // the generation known to be in force
  bool prefs_applying_ = false;
  bool prefs_apply_failed_ = false;  // the helper refused the last change
  bool reported_failed_ = false;     // what the contexts were last told
  // Another extension's proxy outranked the helper's in this process, and
  // the helper was installed again to outrank it; a second time fails.
  bool helper_reinstalled_ = false;
  // How often the helper's worker ended in this process, and how often it
  // may before the process is ended instead.
  static constexpr int kMaxHelperLosses = 2;
  int helper_losses_ = 0;
  // Bumped by each install of the helper (and each loss): an answer about
  // an earlier one is not about the helper now.
  int helper_installs_ = 0;
  // Bumped when the helper is lost: an apply still running in its worker
  // never answers, or answers for a helper that is gone.
  int prefs_apply_serial_ = 0;
  static constexpr int kHelperCheckMs = 500;
  bool helper_check_scheduled_ = false;
  bool requests_held_ = false;
  int hold_serial_ = 0;  // bumped by each hold and release
  int hold_steps_ = 0;   // the hold's calls not answered yet (targets, attaches, Fetch)
  std::vector<std::string> hold_sessions_;
  // Targets the hold is attaching to: their attach is the hold's, not a
  // new page or worker to set up.
  std::set<std::string> hold_attaching_;
  std::vector<std::pair<std::string, std::string>> held_requests_;  // session, Fetch request id
  std::optional<json> proxy_value_;
  bool proxy_set_ = false;
  std::string webrtc_policy_;
  bool session_restore_pending_ = false;
  // The extension work queued for the profile, read at each start, and
  // whether pages still wait for it; the spare page attached for it.
  ExtensionRefresh extension_refresh_;
  bool extension_refresh_pending_ = false;
  std::string extension_refresh_page_;
  // The folders of this start's list that were left off its launch, to be
  // loaded once their workers are cleared.
  std::vector<std::string> extension_folders_left_off_;
  bool session_save_scheduled_ = false;

  // Targets.
  std::map<std::string, CefRefPtr<BrowserImpl>> browsers_by_target_;
  // Pages of closed browsers that Chromium has not reported gone yet.
  std::set<std::string> closing_targets_;
  static constexpr int kCloseTargetRetryMs = 1000;
  // Browsers whose Target.createTarget has not answered yet, and attached
  // pages not yet matched to one.
  int pending_creations_ = 0;
  std::map<std::string, json> unclaimed_pages_;  // target id -> attach params
  // A blank page of the process that no browser uses: Chromium's own first
  // page, or the one opened when the last browser closes. It keeps the
  // profile's session alive, and the next browser takes it instead of
  // opening another.
  std::string spare_page_;
  // The spare page was opened as a background tab (KeepSessionPage).
  bool spare_page_is_tab_ = false;
  // A spare window waits at its smallest: at full size Chromium keeps a
  // full-size picture of it in the browser and GPU processes (about 5 MB
  // per profile). The browser that takes it gives it back the size of
  // Chromium's own first window, known once that window answered (until
  // then spare windows open at full size).
  static constexpr int kSmallSpareWindowSide = 16;
  bool spare_page_is_small_ = false;
  int spare_page_window_id_ = 0;  // 0 until Chromium named it
  int full_window_width_ = 0;
  int full_window_height_ = 0;
  // The rect last given to each Chromium window of a page of ours.
  std::map<int, CefRect> chromium_window_rects_;
  // Gives the small spare window `target_id` its full size again.
  void RestoreSpareWindowSize(const std::string& target_id, int window_id);
  // Bumped by every ScheduleSparePage: only the last one's timer opens it.
  int spare_page_schedule_ = 0;
  // The spare page ClearHttpCache has attached to for its call, while it is.
  std::string cache_clear_page_;
  NewTabLinks new_tab_links_;
  // An attached page Chromium opened for an expected link: handed to its
  // opener (closed when the opener is gone). false when it is no such page.
  bool TakeNewTabPage(const std::string& session_id, const json& target_info);
  std::map<std::string, std::string> worker_sessions_;  // session id -> target url
  std::set<CefRequestContext*> contexts_;
  std::unique_ptr<DownloadTracker> downloads_;

  platform::WeakPtrFactory<ContextHost> weak_factory_{this};  // last
};

}  // namespace cef_engine
