// A context host's Chromium process: its start (profile folder, helper
// extension, the application's switches), the DevTools connection over its
// pipe, the waiters for "started" and "ready for pages", and its end.
#include "engine/context_host.h"

#include <stdlib.h>

#include <filesystem>
#include <utility>

#include "engine/browser_impl.h"
#include "engine/cef_command_line.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/devtools_methods.h"
#include "engine/download_tracker.h"
#include "engine/helper_extension.h"
#include "engine/process_reaper.h"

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
                                       "load-extension", "mcp"};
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
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrix-engine-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
      user_data_dir_ = pattern;
      temporary_ = true;
    }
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
  } else if (temporary_ && !user_data_dir_.empty() && state_ != State::kIdle) {
    ReapProcess(nullptr, 0, user_data_dir_);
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
  if (user_data_dir_.empty()) return OnStartFailed("no profile folder");
  std::error_code ec;
  std::filesystem::create_directories(user_data_dir_, ec);
  EngineLaunchOptions options;
  options.user_data_dir = user_data_dir_;
  options.accept_language = config_.accept_language;
  helper_dir_ = WriteHelperExtension(user_data_dir_);
  if (helper_dir_.empty()) LOG(ERROR) << "cannot write the engine helper extension into " << user_data_dir_;
  if (CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine()) {
    for (const auto& dir : SplitComma(line->GetSwitchValue("load-extension"))) options.extension_dirs.push_back(dir);
    CefCommandLine::SwitchMap switches;
    line->GetSwitches(switches);
    for (const auto& [name, value] : switches) {
      if (EngineOwnedSwitch(name)) continue;
      options.extra_switches.push_back("--" + name.ToString() + (value.empty() ? "" : "=" + value.ToString()));
    }
  }
  const bool helper_wanted = PrepareLaunchPreferences(&options.extra_switches);
  const bool helper_at_start = helper_wanted && !helper_dir_.empty();
  if (helper_at_start) options.extension_dirs.insert(options.extension_dirs.begin(), helper_dir_);
  helper_loaded_ = helper_at_start;
  std::string error;
  process_ = LaunchEngineProcess(options, &error);
  if (!process_) return OnStartFailed(error);
  connection_ = std::make_shared<DevToolsConnection>(process_->transport());
  connection_->SetEventHandler("", WhileAlive([](ContextHost* self, const std::string& method, const json& params) {
                                 self->OnRootEvent(method, params);
                               }));
  if (!connection_->Start(WhileAlive([](ContextHost* self) {
        LOG(WARNING) << "the engine process of " << self->user_data_dir_ << " ended";
        for (auto& browser : self->Browsers()) browser->OnTargetGone();
        self->CloseProcess(0);
        self->state_ = self->state_ == State::kStarting ? State::kFailed : State::kIdle;
        self->FlushWaiters();
      }))) {
    return OnStartFailed("cannot read the DevTools pipe");
  }
  connection_->Send("", dt::kTargetSetDiscoverTargets, {{"discover", true}});
  connection_->Send("", dt::kBrowserSetDownloadBehavior,
                    {{"behavior", "allowAndName"}, {"downloadPath", downloads_->staging_dir()}, {"eventsEnabled", true}});
  connection_->Send("", dt::kTargetSetAutoAttach,
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                    WhileAlive([](ContextHost* self, bool ok, const json&) {
                      if (self->state_ != State::kStarting) return;
                      if (!ok) return self->OnStartFailed("the engine refused to attach to its pages");
                      self->state_ = State::kRunning;
                      self->RestoreSessionCookies();
                      // A change while it started that its switches lack.
                      self->ApplyPreferences();
                      self->FlushWaiters();
                    }));
  // A busy machine may take long to start Chromium: the start fails when
  // the process ends or refuses, never because it is slow (a new start
  // beside a live one would only make it slower).
  PostUi(WhileAlive([](ContextHost* self) {
           if (self->state_ == State::kStarting) {
             LOG(WARNING) << "the browser engine for " << self->user_data_dir_ << " has not answered yet; still waiting";
           }
         }),
         kStartTimeoutMs);
}

void ContextHost::OnStartFailed(const std::string& why) {
  LOG(ERROR) << "cannot start the browser engine for " << user_data_dir_ << ": " << why;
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

void ContextHost::MaybeReady() {
  if (state_ != State::kRunning) return;
  const bool prefs_done = prefs_applied_generation_ == prefs_generation_ || helper_gave_up_;
  if (!prefs_done || session_restore_pending_) return;
  auto pages = std::move(page_waiters_);
  page_waiters_.clear();
  for (auto& waiter : pages) waiter(true);
}

}  // namespace cef_engine
