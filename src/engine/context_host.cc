// A context host's Chromium process: its start (profile folder, helper
// extension, screen capture off, extensions' file access, the application's
// own pages closed to extensions, the application's switches), the DevTools
// connection over its pipe, the waiters for "started" and "ready for pages",
// and its end.
#include "engine/context_host.h"

#include <stdlib.h>

#include <filesystem>
#include <utility>

#include "engine/browser_impl.h"
#include "engine/cef_command_line.h"
#include "engine/cef_log.h"
#include "engine/cef_request_context.h"
#include "engine/cef_scheme.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/devtools_methods.h"
#include "engine/download_tracker.h"
#include "engine/extension_closed_origins.h"
#include "engine/extension_file_access.h"
#include "engine/extension_turn_offs.h"
#include "engine/helper_extension.h"
#include "engine/process_reaper.h"
#include "engine/screen_capture_preference.h"
#include "engine/temporary_profiles.h"
#include "platform/steady_clock.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// How long a start goes before the log says it is still waiting for
// Chromium's first answer (it is never abandoned on a timer).
constexpr int kStartTimeoutMs = 30000;

// Switches of the application's command line that are the engine's to set.
bool EngineOwnedSwitch(const std::string& name) {
  static const char* const kOwned[] = {"type",         "user-data-dir",         "remote-debugging-pipe",
                                       "remote-debugging-port", "headless", "no-sandbox",
                                       "load-extension", kExtensionFileAccessSwitch, "mcp"};
  for (const char* owned : kOwned) {
    if (name == owned) return true;
  }
  return name.rfind("gtest_", 0) == 0;
}

std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// A new temporary profile folder; empty when none can be made.
std::string MakeTemporaryProfile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrix-engine-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : "";
}

}  // namespace

bool ContextHost::proxy_may_challenge() const {
  if (!proxy_set_ || !proxy_value_) return false;
  const json& value = *proxy_value_;
  const std::string mode = value.value("mode", "");
  if (mode == "pac_script") return true;
  if (mode != "fixed_servers" || !value.contains("rules") || !value["rules"].is_object()) return false;
  for (const auto& [name, proxy] : value["rules"].items()) {
    if (!proxy.is_object()) continue;
    const std::string scheme = proxy.value("scheme", "http");
    if (scheme == "http" || scheme == "https" || scheme == "quic") return true;
  }
  return false;
}

ContextHost::ContextHost(const Config& config) : config_(config) {
  if (config_.cache_path.empty()) {
    user_data_dir_ = MakeTemporaryProfile();
    temporary_ = !user_data_dir_.empty();
  } else {
    user_data_dir_ = config_.cache_path;
  }
  downloads_ = std::make_unique<DownloadTracker>(this);
}

ContextHost::~ContextHost() {
  CloseProcess(kCloseGraceMs);
  if (temporary_ && !process_ && state_ == State::kIdle && !user_data_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(user_data_dir_, ec);
  }
}

void ContextHost::CloseProcess(int grace_ms) {
  // Downloads end with the process that runs them.
  downloads_->OnProcessClosed();
  // A temporary profile is removed once its process is gone: nothing in it
  // is worth Chromium's orderly close (about half a second of saving
  // cookies, preferences and databases), so its process is ended at once.
  if (temporary_) grace_ms = 0;
  if (connection_) {
    if (!connection_->closed() && grace_ms > 0) connection_->Send("", dt::kBrowserClose, json::object());
    connection_->Close();
  }
  if (process_) {
    ReapProcess(std::move(process_), grace_ms, temporary_ ? user_data_dir_ : "");
    profile_reaped_ = temporary_;
  } else if (temporary_ && !user_data_dir_.empty() && state_ != State::kIdle) {
    ReapProcess(nullptr, 0, user_data_dir_);
    profile_reaped_ = true;
  }
  connection_.reset();
  helper_session_.clear();
  helper_ready_ = false;
  helper_loaded_ = false;
  helper_loading_ = false;
  // Scripts that waited for the helper of this process fail.
  if (!helper_scripts_.empty()) {
    PostUi([scripts = std::exchange(helper_scripts_, {})] {
      for (const auto& [expression, done] : scripts) done(false, json{{"message", "helper not running"}});
    });
  }
  // Pages of an ended process are no one's to take, nor to close.
  ForgetSparePage();
  closing_targets_.clear();
}

void ContextHost::WhenStarted(std::function<void(bool ok)> done) {
  CEF_REQUIRE_UI_THREAD();
  if (state_ == State::kRunning || state_ == State::kFailed || state_ == State::kStopped) {
    const bool ok = state_ == State::kRunning;
    PostUi([done = std::move(done), ok] { done(ok); });
    return;
  }
  started_waiters_.push_back(std::move(done));
  if (state_ == State::kIdle && !start_held_) Start();
}

void ContextHost::HoldStart(bool hold) {
  CEF_REQUIRE_UI_THREAD();
  start_held_ = hold;
  if (!hold && state_ == State::kIdle && !started_waiters_.empty()) Start();
}

void ContextHost::WhenReadyForPages(std::function<void(bool ok)> done) {
  CEF_REQUIRE_UI_THREAD();
  page_waiters_.push_back(std::move(done));
  WhenStarted(WhileAlive([](ContextHost* self, bool) { self->MaybeReady(); }));
}

void ContextHost::Start() {
  state_ = State::kStarting;
  if (profile_reaped_) {
    // The temporary folder of the last process goes with it (on the
    // reaper's thread, maybe while this one starts): a new one is made.
    profile_reaped_ = false;
    user_data_dir_ = MakeTemporaryProfile();
    if (!user_data_dir_.empty()) MarkTemporaryProfileOwner(user_data_dir_);
  }
  if (user_data_dir_.empty()) return OnStartFailed("no profile folder");
  std::error_code ec;
  std::filesystem::create_directories(user_data_dir_, ec);
  EngineLaunchOptions options;
  options.user_data_dir = user_data_dir_;
  options.accept_language = config_.accept_language;
  helper_dir_ = WriteHelperExtension(user_data_dir_);
  helper_id_ = helper_dir_.empty() ? std::string() : HelperExtensionId(helper_dir_);
  if (helper_id_.empty()) {
    LOG(ERROR) << "cannot write the engine helper extension into " << user_data_dir_;
    helper_dir_.clear();
  }
  DenyScreenCapture(user_data_dir_);
  downloads_->RemoveLeftovers();
  if (CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine()) {
    if (config_.load_extensions) {
      for (const auto& dir : SplitComma(line->GetSwitchValue("load-extension"))) options.extension_dirs.push_back(dir);
      WriteExtensionFileAccess(user_data_dir_,
                               ParseExtensionFileAccess(line->GetSwitchValue(kExtensionFileAccessSwitch).ToString()));
      ClearExtensionTurnOffs(user_data_dir_, options.extension_dirs);
      // The application's own pages this profile serves are no extension's
      // to script.
      std::vector<std::pair<std::string, std::string>> registrations = GlobalSchemeFactories().Registrations();
      for (CefRequestContext* context : contexts_) {
        for (auto& registration : context->scheme_factories().Registrations()) {
          registrations.push_back(std::move(registration));
        }
      }
      const std::vector<std::string> own = OwnPageOrigins(registrations);
      if (!own.empty() && CloseOriginsToExtensions(user_data_dir_, own)) {
        options.extra_switches.push_back(std::string("--enable-features=") + kRestrictedSitesFeature);
      } else if (!own.empty()) {
        LOG(ERROR) << "the application's own pages stay open to extensions in " << user_data_dir_;
      }
    }
    CefCommandLine::SwitchMap switches;
    line->GetSwitches(switches);
    for (const auto& [name, value] : switches) {
      if (EngineOwnedSwitch(name)) continue;
      options.extra_switches.push_back("--" + name.ToString() + (value.empty() ? "" : "=" + value.ToString()));
    }
  }
  // Extensions whose stored data goes lose it before Chromium can open it;
  // those whose worker is registered anew start only once that is done.
  extension_refresh_ = temporary_ ? ExtensionRefresh{} : QueuedExtensionRefresh(user_data_dir_);
  extension_refresh_pending_ = false;
  for (const std::string& id : extension_refresh_.forget) DeleteExtensionStorageFolders(user_data_dir_, id);
  extension_folders_left_off_.clear();
  for (const ExtensionRefresh::Reload& item : extension_refresh_.reload) {
    if (std::erase(options.extension_dirs, item.path) > 0) extension_folders_left_off_.push_back(item.path);
  }
  // Those left off load once it runs: they may set a proxy too.
  std::vector<std::string> other_extensions = options.extension_dirs;
  other_extensions.insert(other_extensions.end(), extension_folders_left_off_.begin(),
                          extension_folders_left_off_.end());
  const bool helper_wanted = PrepareLaunchPreferences(&options.extra_switches, other_extensions);
  const bool helper_at_start = helper_wanted && !helper_dir_.empty();
  if (helper_at_start) {
    // Of the extensions that set a preference, Chromium puts the one it
    // installed last in force: the helper is installed anew at every start,
    // over the pipe once the others loaded from the command line, so the
    // profile's own settings outrank theirs (and, installed that way, it
    // can be installed again should one outrank it later). Pages wait for
    // it meanwhile.
    ForgetHelperInstall();
  }
  helper_loaded_ = false;
  helper_reinstalled_ = false;
  helper_losses_ = 0;
  requests_held_ = false;
  hold_sessions_.clear();
  hold_attaching_.clear();
  held_requests_.clear();
  std::string error;
  process_ = LaunchEngineProcess(options, &error);
  if (!process_) return OnStartFailed(error);
  connection_ = std::make_shared<DevToolsConnection>(process_->transport());
  connection_->SetEventHandler("", WhileAlive([](ContextHost* self, const std::string& method, const json& params) {
                                 self->OnRootEvent(method, params);
                               }));
  if (!connection_->Start(WhileAlive([](ContextHost* self) { self->OnProcessEnded(); }))) {
    return OnStartFailed("cannot read the DevTools pipe");
  }
  connection_->Send("", dt::kTargetSetDiscoverTargets, {{"discover", true}});
  connection_->Send("", dt::kBrowserSetDownloadBehavior,
                    {{"behavior", "allowAndName"}, {"downloadPath", downloads_->staging_dir()}, {"eventsEnabled", true}});
  // Answers of an ended process come after it ended: by then another
  // start may be under way, which they do not concern.
  const int start = ++starts_;
  connection_->Send("", dt::kTargetSetAutoAttach,
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                    WhileAlive([start](ContextHost* self, bool ok, const json&) {
                      if (self->state_ != State::kStarting || self->starts_ != start) return;
                      if (!ok) return self->OnStartFailed("the engine refused to attach to its pages");
                      self->state_ = State::kRunning;
                      self->restart_under_way_ = false;
                      self->RestoreSessionCookies();
                      self->RefreshExtensions();
                      // A change while it started that its switches lack.
                      self->ApplyPreferences();
                      self->FlushWaiters();
                    }));
  // A busy machine may take long to start Chromium: the start fails when
  // the process ends or refuses, never because it is slow (a new start
  // beside a live one would only make it slower).
  PostUi(WhileAlive([start](ContextHost* self) {
           if (self->state_ == State::kStarting && self->starts_ == start) {
             LOG(WARNING) << "the browser engine for " << self->user_data_dir_ << " has not answered yet; still waiting";
           }
         }),
         kStartTimeoutMs);
}

void ContextHost::OnProcessEnded() {
  const bool was_starting = state_ == State::kStarting;
  std::vector<CefRefPtr<BrowserImpl>> browsers = Browsers();
  ++unexpected_ends_;
  chromium_window_rects_.clear();
  // A process is started again for the pages it had, or, when it ends
  // while it starts, for the pages that wait for a restart. A first start
  // that fails fails its waiters, as any failed start.
  const bool wanted = was_starting ? restart_under_way_ : !browsers.empty();
  restarted_after_end_ = wanted && TakeRestart();
  restart_under_way_ = restarted_after_end_;
  if (!wanted) {
    LOG(WARNING) << "the engine process of " << user_data_dir_ << " ended"
                 << (was_starting ? " while it started" : "; it starts again when a page needs it");
  } else if (restarted_after_end_) {
    LOG(WARNING) << "the engine process of " << user_data_dir_ << " (pid " << pid() << ") ended unexpectedly"
                 << (was_starting ? " while it started again" : "") << "; it is started again and its pages are made again";
  } else {
    LOG(ERROR) << "the engine process of " << user_data_dir_ << " ended unexpectedly " << kMaxRestartsPerWindow + 1
               << " times within " << kRestartWindowMs / 1000
               << " s; it is not started again for its pages, which close";
  }
  // Nothing of the ended process is left to route to: its targets, the
  // pages no creation claimed yet and its workers are forgotten.
  browsers_by_target_.clear();
  unclaimed_pages_.clear();
  worker_sessions_.clear();
  CloseProcess(0);
  state_ = State::kIdle;
  if (was_starting && restarted_after_end_) {
    // Whoever waits for this start waits for the next one.
    if (!start_held_) Start();
  } else {
    if (was_starting) state_ = State::kFailed;
    FlushWaiters();
  }
  // Each page asked of the new process starts it; a page being closed, or
  // every page when no restart is due, closes instead.
  for (auto& browser : browsers) {
    if (!restarted_after_end_ || !browser->RemakePageOfEndedProcess()) browser->OnTargetGone();
  }
}

bool ContextHost::TakeRestart() {
  const int64_t now = platform::SteadyNowMs();
  while (!restart_times_ms_.empty() && now - restart_times_ms_.front() > kRestartWindowMs) {
    restart_times_ms_.pop_front();
  }
  if (static_cast<int>(restart_times_ms_.size()) >= kMaxRestartsPerWindow) return false;
  restart_times_ms_.push_back(now);
  return true;
}

void ContextHost::OnStartFailed(const std::string& why) {
  LOG(ERROR) << "cannot start the browser engine for " << user_data_dir_ << ": " << why;
  restart_under_way_ = false;
  CloseProcess(0);
  state_ = State::kFailed;
  FlushWaiters();
}

void ContextHost::FlushWaiters() {
  if (state_ == State::kStarting) return;
  const bool ok = state_ == State::kRunning;
  auto started = std::move(started_waiters_);
  started_waiters_.clear();
  for (auto& waiter : started) waiter(ok);
  if (!ok) {
    auto pages = std::move(page_waiters_);
    page_waiters_.clear();
    for (auto& waiter : pages) waiter(false);
    // A later need may try again.
    if (state_ == State::kFailed) state_ = State::kIdle;
  } else {
    MaybeReady();
  }
}

void ContextHost::ReportPreferenceState() {
  const bool failed = preferences_failed();
  if (failed == reported_failed_) return;
  reported_failed_ = failed;
  for (CefRequestContext* context : contexts_) context->OnPreferencesInForce(!failed);
}

void ContextHost::MaybeReady() {
  ReportPreferenceState();
  if (!preferences_pending()) ReleaseRequests();
  if (state_ != State::kRunning) return;
  const bool prefs_done = prefs_applied_generation_ == prefs_generation_ || helper_gave_up_;
  if (!prefs_done || session_restore_pending_ || extension_refresh_pending_) return;
  auto pages = std::move(page_waiters_);
  page_waiters_.clear();
  for (auto& waiter : pages) waiter(true);
}

}  // namespace cef_engine
