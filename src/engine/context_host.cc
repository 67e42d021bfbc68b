#include "engine/context_host.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <filesystem>

#include "engine/browser_impl.h"
#include "engine/cef_app.h"
#include "engine/cef_client.h"
#include "engine/cef_command_line.h"
#include "engine/cef_log.h"
#include "engine/cef_request_context.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/cookie_wire.h"
#include "engine/devtools_methods.h"
#include "engine/download_tracker.h"
#include "engine/helper_extension.h"
#include "engine/process_reaper.h"
#include "engine/request_interceptor.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

constexpr int kStartTimeoutMs = 30000;
constexpr int kHelperTimeoutMs = 20000;
constexpr int kCloseGraceMs = 8000;

struct Registry {
  std::map<std::string, std::weak_ptr<ContextHost>> by_path;
  std::vector<std::weak_ptr<ContextHost>> all;
  bool hook_added = false;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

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

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---- registry ----

std::shared_ptr<ContextHost> ContextHost::Acquire(const Config& config) {
  Registry& registry = GetRegistry();
  if (!registry.hook_added) {
    registry.hook_added = true;
    AddLifecycleHook({nullptr, [] { ContextHost::StopAll(); }});
  }
  if (!config.cache_path.empty()) {
    auto it = registry.by_path.find(config.cache_path);
    if (it != registry.by_path.end()) {
      if (auto host = it->second.lock()) {
        if (host->state_ != State::kStopped) return host;
      }
    }
  }
  auto host = std::make_shared<ContextHost>(config);
  if (!config.cache_path.empty()) registry.by_path[config.cache_path] = host;
  registry.all.push_back(host);
  return host;
}

std::vector<std::shared_ptr<ContextHost>> ContextHost::LiveHosts() {
  std::vector<std::shared_ptr<ContextHost>> hosts;
  auto& all = GetRegistry().all;
  for (auto it = all.begin(); it != all.end();) {
    if (auto host = it->lock()) {
      hosts.push_back(host);
      ++it;
    } else {
      it = all.erase(it);
    }
  }
  return hosts;
}

void ContextHost::StopAll() {
  // Session cookies are read while the processes still answer.
  for (auto& host : LiveHosts()) {
    if (!host->running() || host->SessionCookieFile().empty()) continue;
    bool saved = false;
    host->SaveSessionCookies([&saved] { saved = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!saved && std::chrono::steady_clock::now() < deadline) {
      CefDoMessageLoopWork();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  for (auto& host : LiveHosts()) {
    for (auto& browser : host->Browsers()) browser->OnTargetGone();
    host->CloseProcess(kCloseGraceMs);
    host->state_ = State::kStopped;
  }
  GetRegistry().by_path.clear();
  JoinAllReapers();
}

// ---- life ----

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
  if (connection_) {
    if (!connection_->closed()) connection_->Send("", dt::kBrowserClose, json::object());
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
}

void ContextHost::WhenStarted(std::function<void(bool ok)> done) {
  if (state_ == State::kRunning || state_ == State::kFailed || state_ == State::kStopped) {
    const bool ok = state_ == State::kRunning;
    PostUi([done = std::move(done), ok] { done(ok); });
    return;
  }
  started_waiters_.push_back(std::move(done));
  if (state_ == State::kIdle) Start();
}

void ContextHost::WhenReadyForPages(std::function<void(bool ok)> done) {
  page_waiters_.push_back(std::move(done));
  WhenStarted([weak = weak_from_this()](bool) {
    if (auto self = weak.lock()) self->MaybeReady();
  });
}

void ContextHost::Start() {
  state_ = State::kStarting;
  if (user_data_dir_.empty()) return OnStartFailed("no profile folder");
  std::error_code ec;
  std::filesystem::create_directories(user_data_dir_, ec);
  EngineLaunchOptions options;
  options.user_data_dir = user_data_dir_;
  options.accept_language = config_.accept_language;
  const std::string helper_dir = WriteHelperExtension(user_data_dir_);
  if (helper_dir.empty()) {
    LOG(ERROR) << "cannot write the engine helper extension into " << user_data_dir_;
  } else {
    options.extension_dirs.push_back(helper_dir);
  }
  if (CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine()) {
    for (const auto& dir : SplitComma(line->GetSwitchValue("load-extension"))) options.extension_dirs.push_back(dir);
    CefCommandLine::SwitchMap switches;
    line->GetSwitches(switches);
    for (const auto& [name, value] : switches) {
      if (EngineOwnedSwitch(name)) continue;
      options.extra_switches.push_back("--" + name.ToString() + (value.empty() ? "" : "=" + value.ToString()));
    }
  }
  std::string error;
  process_ = LaunchEngineProcess(options, &error);
  if (!process_) return OnStartFailed(error);
  connection_ = std::make_shared<DevToolsConnection>(process_->transport());
  std::weak_ptr<ContextHost> weak = weak_from_this();
  connection_->SetEventHandler("", [weak](const std::string& method, const json& params) {
    if (auto self = weak.lock()) self->OnRootEvent(method, params);
  });
  if (!connection_->Start([weak] {
        auto self = weak.lock();
        if (!self) return;
        LOG(WARNING) << "the engine process of " << self->user_data_dir_ << " ended";
        for (auto& browser : self->Browsers()) browser->OnTargetGone();
        self->CloseProcess(0);
        self->state_ = self->state_ == State::kStarting ? State::kFailed : State::kIdle;
        self->FlushWaiters();
      })) {
    return OnStartFailed("cannot read the DevTools pipe");
  }
  connection_->Send("", dt::kTargetSetDiscoverTargets, {{"discover", true}});
  connection_->Send("", dt::kBrowserSetDownloadBehavior,
                    {{"behavior", "allowAndName"}, {"downloadPath", downloads_->staging_dir()}, {"eventsEnabled", true}});
  connection_->Send("", dt::kTargetSetAutoAttach,
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                    [weak](bool ok, const json& result) {
                      auto self = weak.lock();
                      if (!self || self->state_ != State::kStarting) return;
                      if (!ok) return self->OnStartFailed("the engine refused to attach to its pages");
                      self->state_ = State::kRunning;
                      self->RestoreSessionCookies();
                      self->FlushWaiters();
                    });
  PostUi(
      [weak] {
        auto self = weak.lock();
        if (self && self->state_ == State::kStarting) self->OnStartFailed("the engine did not answer in time");
      },
      kStartTimeoutMs);
  PostUi(
      [weak] {
        auto self = weak.lock();
        if (!self || self->helper_ready_ || self->state_ != State::kRunning) return;
        LOG(ERROR) << "the engine helper extension did not start; proxy and privacy preferences are not applied";
        self->helper_gave_up_ = true;
        self->MaybeReady();
      },
      kHelperTimeoutMs);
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

// ---- preferences ----

void ContextHost::SetProxyValue(std::optional<json> chrome_proxy_value) {
  proxy_value_ = std::move(chrome_proxy_value);
  proxy_set_ = true;
  ++prefs_generation_;
  ApplyPreferences();
}

void ContextHost::SetWebRtcPolicy(const std::string& policy) {
  webrtc_policy_ = policy;
  ++prefs_generation_;
  ApplyPreferences();
}

void ContextHost::ApplyPreferences() {
  if (prefs_applied_generation_ == prefs_generation_) return;
  if (!helper_ready_) {
    // Pages wait for preferences; a helper that does not come back must not
    // hold them for ever.
    if (running() && !helper_watchdog_) {
      helper_watchdog_ = true;
      PostUi(
          [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->helper_watchdog_ = false;
            if (self->helper_ready_ || !self->preferences_pending()) return;
            LOG(ERROR) << "the engine helper extension is not running; preferences of " << self->user_data_dir_
                       << " are not applied";
            self->helper_gave_up_ = true;
            self->MaybeReady();
          },
          kHelperTimeoutMs);
    }
    return;
  }
  if (prefs_applying_) return;
  const int generation = prefs_generation_;
  std::string script = "(async () => {\n";
  if (proxy_set_) {
    if (proxy_value_) {
      script += "await chrome.proxy.settings.set({value: " + proxy_value_->dump() + ", scope: 'regular'});\n";
    } else {
      script += "await chrome.proxy.settings.clear({scope: 'regular'});\n";
    }
  }
  if (!webrtc_policy_.empty()) {
    script += "await chrome.privacy.network.webRTCIPHandlingPolicy.set({value: " + json(webrtc_policy_).dump() +
              "});\n";
  }
  script += "return true;\n})()";
  prefs_applying_ = true;
  RunHelperScript(script, [weak = weak_from_this(), generation](bool ok, const json& value) {
    auto self = weak.lock();
    if (!self) return;
    self->prefs_applying_ = false;
    if (!ok) LOG(WARNING) << "could not apply the profile's preferences: " << value.dump();
    self->prefs_apply_failed_ = !ok;
    self->prefs_applied_generation_ = generation;
    if (self->prefs_applied_generation_ != self->prefs_generation_) {
      self->ApplyPreferences();
    } else {
      self->MaybeReady();
    }
  });
}

void ContextHost::ClearHttpCache(std::function<void(bool ok)> done) {
  WhenReadyForPages([weak = weak_from_this(), done = std::move(done)](bool ok) {
    auto self = weak.lock();
    if (!self || !ok || !self->helper_ready_) {
      if (done) done(false);
      return;
    }
    self->RunHelperScript("chrome.browsingData.removeCache({}).then(() => true)",
                          [done](bool ok, const json&) {
                            if (done) done(ok);
                          });
  });
}

void ContextHost::RunHelperScript(const std::string& expression,
                                  std::function<void(bool ok, const json& value)> done) {
  if (!connection_ || helper_session_.empty()) {
    PostUi([done] { done(false, json{{"message", "helper not running"}}); });
    return;
  }
  connection_->Send(helper_session_, dt::kRuntimeEvaluate,
                    {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                    [done](bool ok, const json& result) {
                      if (!ok) return done(false, result);
                      if (result.contains("exceptionDetails")) return done(false, result["exceptionDetails"]);
                      done(true, result.value("result", json::object()).value("value", json()));
                    });
}

// ---- targets ----

void ContextHost::OnRootEvent(const std::string& method, const json& params) {
  if (method == dt::kEvAttachedToTarget) {
    OnAttached(params);
  } else if (method == dt::kEvDetachedFromTarget) {
    const std::string session = params.value("sessionId", "");
    worker_sessions_.erase(session);
    if (session == helper_session_) {
      helper_session_.clear();
      helper_ready_ = false;
    }
    for (auto& [target, browser] : browsers_by_target_) {
      if (browser->session_id() == session && !session.empty()) {
        OnTargetGone(target);
        break;
      }
    }
  } else if (method == dt::kEvTargetDestroyed) {
    OnTargetGone(params.value("targetId", ""));
  } else if (method == dt::kEvTargetCrashed) {
    auto it = browsers_by_target_.find(params.value("targetId", ""));
    if (it != browsers_by_target_.end()) {
      CefRefPtr<BrowserImpl> browser = it->second;
      browser->OnTargetCrashed(params);
    }
  } else if (method == dt::kEvTargetInfoChanged) {
    const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
    auto it = browsers_by_target_.find(info.value("targetId", ""));
    if (it != browsers_by_target_.end()) {
      CefRefPtr<BrowserImpl> browser = it->second;
      browser->OnTargetInfoChanged(info);
    }
  } else if (method == dt::kEvDownloadWillBegin) {
    downloads_->OnWillBegin(params);
  } else if (method == dt::kEvDownloadProgress) {
    downloads_->OnProgress(params);
  }
}

void ContextHost::OnTargetGone(const std::string& target_id) {
  auto it = browsers_by_target_.find(target_id);
  if (it == browsers_by_target_.end()) return;
  CefRefPtr<BrowserImpl> browser = it->second;
  browsers_by_target_.erase(it);
  browser->OnTargetGone();
}

void ContextHost::OnAttached(const json& params) {
  const std::string session = params.value("sessionId", "");
  const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
  const std::string type = info.value("type", "");
  const std::string target_id = info.value("targetId", "");
  if (type == "page") {
    auto it = browsers_by_target_.find(target_id);
    if (it != browsers_by_target_.end()) {
      CefRefPtr<BrowserImpl> browser = it->second;
      // A second session on a page of ours (the application's DevTools
      // session) needs nothing from the host.
      if (browser->session_id().empty()) browser->Attach(session, info);
      return;
    }
    if (state_ == State::kStarting) {
      // Chromium's own first page: not a browser of ours. It stays open,
      // unwatched, so the profile's session lasts as long as the process.
      startup_pages_.insert(target_id);
      connection_->Send(session, dt::kRuntimeRunIfWaitingForDebugger, json::object());
      connection_->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session}});
      return;
    }
    const std::string opener = info.value("openerId", "");
    auto opener_it = browsers_by_target_.find(opener);
    if (!opener.empty() && opener_it != browsers_by_target_.end()) {
      CefRefPtr<BrowserImpl> browser = opener_it->second;
      browser->OnPopupAttached(session, info);
      return;
    }
    if (pending_creations_ > 0) {
      unclaimed_pages_[target_id] = params;
      return;
    }
    // A page Chromium opened by itself: the application's default client
    // decides, else it is closed.
    CefRefPtr<CefClient> client;
    if (CefRefPtr<CefApp> app = CurrentApp()) {
      if (CefRefPtr<CefBrowserProcessHandler> handler = app->GetBrowserProcessHandler()) {
        client = handler->GetDefaultClient();
      }
    }
    CefRequestContext* context = PrimaryContext();
    if (!client || !context) {
      connection_->Send(session, dt::kRuntimeRunIfWaitingForDebugger, json::object());
      connection_->Send("", dt::kTargetCloseTarget, {{"targetId", target_id}});
      return;
    }
    CefRefPtr<BrowserImpl> browser =
        new BrowserImpl(shared_from_this(), context, client, CefBrowserSettings(), nullptr, true);
    browsers_by_target_[target_id] = browser;
    browser->OnTargetCreated(target_id);
    browser->Attach(session, info);
    return;
  }
  if (type == "service_worker" || type == "shared_worker" || type == "worker") {
    if (EndsWith(info.value("url", ""), std::string("/") + kHelperWorkerFile)) {
      SetUpHelper(session);
    } else {
      SetUpWorker(session, info);
    }
    return;
  }
  // Chromium's own UI targets and anything else: let them run, unwatched.
  connection_->Send(session, dt::kRuntimeRunIfWaitingForDebugger, json::object());
  connection_->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session}});
}

void ContextHost::SetUpWorker(const std::string& session_id, const json& target_info) {
  worker_sessions_[session_id] = target_info.value("url", "");
  std::weak_ptr<ContextHost> weak = weak_from_this();
  const std::string worker_url = target_info.value("url", "");
  connection_->SetEventHandler(session_id, [weak, session_id, worker_url](const std::string& method,
                                                                         const json& params) {
    auto self = weak.lock();
    if (!self) return;
    if (method == dt::kEvRequestPaused) {
      RequestInterceptor::OnRequestPaused(self.get(), nullptr, session_id, worker_url, params);
    } else if (method == dt::kEvAuthRequired) {
      RequestInterceptor::OnAuthRequired(self.get(), nullptr, session_id, params);
    }
  });
  const json patterns = RequestInterceptor::WorkerPatterns(PrimaryContext());
  if (!patterns.empty()) {
    connection_->Send(session_id, dt::kFetchEnable, {{"patterns", patterns}});
  }
  connection_->Send(session_id, dt::kRuntimeRunIfWaitingForDebugger, json::object());
}

void ContextHost::SetUpHelper(const std::string& session_id) {
  helper_session_ = session_id;
  connection_->Send(session_id, dt::kRuntimeRunIfWaitingForDebugger, json::object());
  ProbeHelper(200);
}

void ContextHost::ProbeHelper(int attempts_left) {
  RunHelperScript("typeof chrome !== 'undefined' && !!(chrome.proxy && chrome.proxy.settings)",
                  [weak = weak_from_this(), attempts_left](bool ok, const json& value) {
                    auto self = weak.lock();
                    if (!self || self->helper_session_.empty()) return;
                    if (ok && value == true) {
                      self->helper_ready_ = true;
                      self->helper_gave_up_ = false;
                      self->ApplyPreferences();
                      self->MaybeReady();
                      return;
                    }
                    if (attempts_left <= 0) return;
                    PostUi(
                        [weak, attempts_left] {
                          if (auto again = weak.lock()) again->ProbeHelper(attempts_left - 1);
                        },
                        50);
                  });
}

void ContextHost::OpenPage(CefRefPtr<BrowserImpl> browser, const std::string& initial_url) {
  WhenReadyForPages([weak = weak_from_this(), browser, initial_url](bool ok) {
    auto self = weak.lock();
    if (!self || !ok) {
      browser->OnCreateFailed("the engine process is not running");
      return;
    }
    self->CreateTargetFor(browser, initial_url);
  });
}

void ContextHost::CreateTargetFor(CefRefPtr<BrowserImpl> browser, const std::string& initial_url) {
  ++pending_creations_;
  std::weak_ptr<ContextHost> weak = weak_from_this();
  connection_->Send("", dt::kTargetCreateTarget, {{"url", "about:blank"}, {"newWindow", true}},
                    [weak, browser](bool ok, const json& result) {
                      auto self = weak.lock();
                      if (!self) return;
                      --self->pending_creations_;
                      const std::string target_id = result.value("targetId", "");
                      if (!ok || target_id.empty()) {
                        browser->OnCreateFailed("the engine refused to open a page");
                      } else {
                        self->browsers_by_target_[target_id] = browser;
                        browser->OnTargetCreated(target_id);
                        auto unclaimed = self->unclaimed_pages_.find(target_id);
                        if (unclaimed != self->unclaimed_pages_.end()) {
                          json params = unclaimed->second;
                          self->unclaimed_pages_.erase(unclaimed);
                          browser->Attach(params.value("sessionId", ""), params["targetInfo"]);
                        }
                      }
                      if (self->pending_creations_ == 0 && !self->unclaimed_pages_.empty()) {
                        auto leftovers = std::move(self->unclaimed_pages_);
                        self->unclaimed_pages_.clear();
                        for (auto& [id, params] : leftovers) self->OnAttached(params);
                      }
                    });
}

std::string ContextHost::SessionCookieFile() const {
  if (!config_.persist_session_cookies || temporary_ || user_data_dir_.empty()) return "";
  return (std::filesystem::path(user_data_dir_) / "EngineSessionCookies.json").string();
}

void ContextHost::ScheduleSessionCookieSave() {
  if (SessionCookieFile().empty() || session_save_scheduled_ || !running()) return;
  session_save_scheduled_ = true;
  PostUi(
      [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->session_save_scheduled_ = false;
        self->SaveSessionCookies(nullptr);
      },
      1000);
}

void ContextHost::SaveSessionCookies(std::function<void()> done) {
  const std::string path = SessionCookieFile();
  if (path.empty() || !connection_) {
    if (done) done();
    return;
  }
  connection_->Send("", dt::kStorageGetCookies, json::object(), [path, done](bool ok, const json& result) {
    if (ok) {
      json session = json::array();
      for (const auto& cookie : result.value("cookies", json::array())) {
        if (cookie.value("session", false)) session.push_back(cookie);
      }
      // The file holds login state: readable by the owner only.
      const std::string temp = path + ".tmp";
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const std::string text = session.dump();
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
      }
    }
    if (done) done();
  });
}

void ContextHost::RestoreSessionCookies() {
  const std::string path = SessionCookieFile();
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json saved = json::parse(text, nullptr, false);
  if (!saved.is_array() || saved.empty()) return;
  json params = json::array();
  for (const auto& cookie : saved) params.push_back(CookieParamFromStored(cookie, false));
  session_restore_pending_ = true;
  connection_->Send("", dt::kStorageSetCookies, {{"cookies", params}}, [weak = weak_from_this()](bool ok, const json&) {
    auto self = weak.lock();
    if (!self) return;
    if (!ok) LOG(WARNING) << "could not restore the session cookies of " << self->user_data_dir_;
    self->session_restore_pending_ = false;
    self->MaybeReady();
  });
}

void ContextHost::RegisterPopup(CefRefPtr<BrowserImpl> popup) {
  if (!popup->target_id().empty()) browsers_by_target_[popup->target_id()] = popup;
}

void ContextHost::DropBrowser(BrowserImpl* browser) {
  for (auto it = browsers_by_target_.begin(); it != browsers_by_target_.end(); ++it) {
    if (it->second.get() == browser) {
      browsers_by_target_.erase(it);
      break;
    }
  }
  if (browsers_by_target_.empty()) ScheduleSessionCookieSave();
}

CefRefPtr<BrowserImpl> ContextHost::FindBrowserByFrame(const std::string& frame_id) const {
  for (const auto& [target, browser] : browsers_by_target_) {
    if (browser->FindFrame(frame_id)) return browser;
  }
  return nullptr;
}

CefRefPtr<BrowserImpl> ContextHost::FindBrowserByTarget(const std::string& target_id) const {
  auto it = browsers_by_target_.find(target_id);
  return it == browsers_by_target_.end() ? nullptr : it->second;
}

std::vector<CefRefPtr<BrowserImpl>> ContextHost::Browsers() const {
  std::vector<CefRefPtr<BrowserImpl>> out;
  for (const auto& [target, browser] : browsers_by_target_) out.push_back(browser);
  return out;
}

void ContextHost::AddContext(CefRequestContext* context) { contexts_.insert(context); }
void ContextHost::RemoveContext(CefRequestContext* context) { contexts_.erase(context); }
CefRequestContext* ContextHost::PrimaryContext() const { return contexts_.empty() ? nullptr : *contexts_.begin(); }

}  // namespace cef_engine
