// BrowserImpl's creation, the live-browser registry, page commands and the
// host operations that are one DevTools call (or a documented refusal). The
// other concerns live in the browser_*.cc files beside this one.
#include "engine/browser_impl.h"

#include "engine/devtools_frontend_relay.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "engine/browser_view_bridge.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_log.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_task.h"
#include "engine/cef_window.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/request_interceptor.h"
#include "engine/scheme_mapping.h"
#include "engine/x11_desktop.h"
#include "platform/file_dialog.h"
#include "platform/json_string.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// Every browser not yet closed. Read on the UI thread; the lock covers a
// browser released elsewhere.
std::mutex& LiveBrowsersMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::map<int, BrowserImpl*>& LiveBrowsers() {
  static std::map<int, BrowserImpl*>* browsers = new std::map<int, BrowserImpl*>();
  return *browsers;
}

int NextBrowserId() {
  static std::atomic<int> next{0};
  return ++next;
}

}  // namespace

void ForgetLiveBrowser(int id, BrowserImpl* browser) {
  std::lock_guard<std::mutex> lock(LiveBrowsersMutex());
  auto it = LiveBrowsers().find(id);
  if (it != LiveBrowsers().end() && (!browser || it->second == browser)) LiveBrowsers().erase(it);
}

CefRefPtr<BrowserImpl> FindBrowserById(int id) {
  std::lock_guard<std::mutex> lock(LiveBrowsersMutex());
  auto it = LiveBrowsers().find(id);
  return it == LiveBrowsers().end() ? nullptr : it->second;
}

// ---- creation ----

BrowserImpl::BrowserImpl(std::shared_ptr<ContextHost> host, CefRefPtr<CefRequestContext> context,
                         CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                         CefRefPtr<CefDictionaryValue> extra_info, bool is_popup)
    : id_(NextBrowserId()),
      host_(std::move(host)),
      context_(context),
      client_(client),
      settings_(settings),
      extra_info_(extra_info),
      is_popup_(is_popup) {
  std::lock_guard<std::mutex> lock(LiveBrowsersMutex());
  LiveBrowsers()[id_] = this;
}

BrowserImpl::~BrowserImpl() { ForgetLiveBrowser(id_, this); }

void BrowserImpl::Open(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  initial_url_ = url;
  host_->OpenPage(this, url);
}

void BrowserImpl::OnTargetCreated(const std::string& target_id) {
  CEF_REQUIRE_UI_THREAD();
  target_id_ = target_id;
  chromium_window_id_ = 0;
  chromium_window_asked_ = false;
  FrameFor(target_id, "");
}

void BrowserImpl::Attach(const std::string& session_id, const json& target_info) {
  CEF_REQUIRE_UI_THREAD();
  if (state_ == LifeState::kClosed) return;
  DevToolsConnection* connection = host_->connection();
  if (!connection) return;
  if (target_id_.empty()) OnTargetCreated(target_info.value("targetId", ""));
  session_id_ = session_id;
  connection->SetEventHandler(
      session_id_,
      WhileOpen([](BrowserImpl* self, const std::string& method, const json& params) {
        self->OnPageEvent(self->session_id_, method, params);
      }),
      [](const std::string& method) { return FindPageEvent(method) != nullptr; });
  // The client hears of a browser once its page runs. A page Chromium opened
  // (a popup, a link's new tab) loads on its own: its load may already be
  // under way, and may wait on the client (its request paused for the
  // request handler, a download for the download handler) while Chromium
  // holds the page's other answers until the load commits. Such a browser
  // is reported at once, by a task queued before any event of its session
  // can be, not once Chromium answers.
  if (is_popup_) PostUi(WhileOpen([](BrowserImpl* self) { self->OnPageRunning(); }));
  SendToPage(dt::kPageEnable, json::object());
  SendToPage(dt::kRuntimeEnable, json::object());
  SendToPage(dt::kInspectorEnable, json::object());
  WatchRequestsFor(initial_url_, nullptr);
  SendToPage(dt::kTargetSetAutoAttach, {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  // Headless, every page acts focused, so typed keys and focus events work
  // in whichever the program drives. On a desktop the window focuses only
  // the page that has its keyboard focus (x11_window.cc): an unfocused page
  // blinks no caret.
  if (!DesktopWindowsActive()) SendToPage(dt::kEmulationSetFocusEmulationEnabled, {{"enabled", true}});
  if (settings_.background_color != 0) {
    const cef_color_t c = settings_.background_color;
    SendToPage(dt::kEmulationSetDefaultBackgroundColorOverride,
               {{"color",
                 {{"r", CefColorGetR(c)}, {"g", CefColorGetG(c)}, {"b", CefColorGetB(c)}, {"a", CefColorGetA(c) / 255.0}}}});
  }
  if (!view_size_.IsEmpty()) OnViewResized(view_size_);
  InstallEngineHooks();
  WatchUserInput(session_id_);
  if (auto_resize_) InstallAutoResizeHook();
  SendToPage(dt::kPageGetFrameTree, json::object(), WhileOpen([](BrowserImpl* self, bool ok, const json& result) {
               if (!ok) return;
               // A page Chromium opened for a link in a new tab loads as it
               // is made, and may have shown its first document before this
               // session listened: that document is taken as just arrived.
               const json root = result.contains("frameTree") ? result["frameTree"].value("frame", json::object())
                                                              : json::object();
               const std::string root_url = root.value("url", "");
               CefRefPtr<FrameImpl> main = self->FindFrame(self->target_id_);
               const bool missed_commit = self->is_popup_ && main && main->GetURL().empty() &&
                                          root.value("id", "") == self->target_id_ && !root_url.empty() &&
                                          root_url != "about:blank";
               std::function<void(const json&)> walk = [&](const json& node) {
                 const json& frame = node.contains("frame") ? node["frame"] : json::object();
                 CefRefPtr<FrameImpl> f = self->FrameFor(frame.value("id", ""), frame.value("parentId", ""));
                 if (f->GetURL().empty()) f->set_url(FromWireUrl(frame.value("url", "")));
                 if (node.contains("childFrames")) {
                   for (const auto& child : node["childFrames"]) walk(child);
                 }
               };
               if (result.contains("frameTree")) walk(result["frameTree"]);
               if (missed_commit) {
                 self->OnFrameNavigated(self->session_id_, root);
                 self->RefreshTitle();
               }
             }));
  if (is_popup_) {
    SendToPage(dt::kRuntimeRunIfWaitingForDebugger, json::object());
  } else {
    // The answer belongs to this page: one of a process that ended
    // meanwhile fails when the browser is already waiting for the next.
    SendToPage(dt::kRuntimeRunIfWaitingForDebugger, json::object(),
               WhileOpen([session = session_id_](BrowserImpl* self, bool, const json&) {
                 if (self->session_id_ == session) self->OnPageRunning();
               }));
  }
}

void BrowserImpl::OnPageRunning() {
  if (remaking_page_) return OnRemadePageRunning();
  if (state_ != LifeState::kCreating && state_ != LifeState::kCreatingCloseAsked) return;
  const bool close_now = state_ == LifeState::kCreatingCloseAsked;
  MoveTo(LifeState::kLive);
  // A page opened again in a new process has what the first one was given.
  RestorePageBindings();
  if (view_) NotifyViewBrowserCreated(view_, this);
  if (CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr) {
    life->OnAfterCreated(this);
  }
  if (CefRefPtr<CefRenderProcessHandler> renderer = CurrentRenderProcessHandler()) {
    renderer->OnBrowserCreated(this, extra_info_);
  }
  for (auto& [id, record] : contexts_) {
    if (record.is_default && !record.announced) AnnounceContext(id);
  }
  if (close_now) {
    CloseBrowser(true);
    return;
  }
  if (!initial_url_.empty() && initial_url_ != "about:blank") {
    blank_entry_in_history_ = true;
    Navigate(initial_url_);
  }
}

// ---- commands ----

DevToolsConnection* BrowserImpl::PageConnection(const std::function<void(bool ok, const json& result)>& callback) {
  DevToolsConnection* connection = host_->connection();
  if (state_ == LifeState::kClosed || session_id_.empty() || !connection) {
    if (callback) PostUi([callback] { callback(false, json{{"message", "the browser is closed"}}); });
    return nullptr;
  }
  return connection;
}

bool BrowserImpl::SendToPage(const std::string& method, json params,
                             std::function<void(bool ok, const json& result)> callback) {
  CEF_REQUIRE_UI_THREAD();
  DevToolsConnection* connection = PageConnection(callback);
  if (connection && method.rfind("Input.", 0) == 0) NoteDeliveredInput(method, params);
  return connection && connection->Send(session_id_, method, std::move(params), std::move(callback)) != 0;
}

void BrowserImpl::Evaluate(const std::string& expression, int context_id,
                           std::function<void(bool ok, const json& result)> callback) {
  CEF_REQUIRE_UI_THREAD();
  DevToolsConnection* connection = PageConnection(callback);
  if (!connection) return;
  // The parameters are written as text: a script of megabytes (a UI page's
  // state) is copied into the message once, escaped, and never held in a
  // value of its own.
  std::string params = "{\"awaitPromise\":true,";
  if (context_id > 0) params += "\"contextId\":" + std::to_string(context_id) + ",";
  params += "\"expression\":";
  platform::AppendJsonString(params, expression);
  params += ",\"returnByValue\":true}";
  connection->SendParamsText(session_id_, dt::kRuntimeEvaluate, params, std::move(callback));
}

void BrowserImpl::CallFunction(const std::string& declaration, int context_id, std::string_view arguments_text) {
  CEF_REQUIRE_UI_THREAD();
  DevToolsConnection* connection = PageConnection(nullptr);
  if (!connection) return;
  std::string params = "{\"arguments\":";
  params += arguments_text;
  params += ",\"executionContextId\":" + std::to_string(context_id) + ",\"functionDeclaration\":";
  platform::AppendJsonString(params, declaration);
  params += '}';
  connection->SendParamsText(session_id_, dt::kRuntimeCallFunctionOn, params);
}

void BrowserImpl::Navigate(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  WatchNavigationForDialogs(url);
  if (CefRefPtr<FrameImpl> main = FindFrame(target_id_)) {
    main->pending_url = url;
    main->navigation_replaces_load = loading_;
  }
  auto navigate = WhileOpen([url](BrowserImpl* self) {
    self->WatchRequestsFor(url, self->WhileOpen([url](BrowserImpl* self) {
      self->SendToPage(dt::kPageNavigate, {{"url", ToWireUrl(url)}},
                       self->WhileOpen([url](BrowserImpl* self, bool ok, const json& result) {
                         self->OnNavigateAnswer(url, ok, result);
                       }));
    }));
  });
  if (host_->preferences_pending()) {
    // A proxy set a moment ago must carry this navigation.
    host_->WhenReadyForPages([navigate](bool) { navigate(); });
    return;
  }
  navigate();
}

void BrowserImpl::Reload() {
  CEF_REQUIRE_UI_THREAD();
  // A page being made again loads its last address once it runs; one made
  // again has not loaded it yet: that is what it shows.
  if (remaking_page_) return;
  if (!restore_url_.empty()) return Navigate(restore_url_);
  WatchNavigationForDialogs(LastPageUrl());
  SendToPage(dt::kPageReload, {{"ignoreCache", false}});
}

void BrowserImpl::ReloadIgnoreCache() {
  CEF_REQUIRE_UI_THREAD();
  WatchNavigationForDialogs(LastPageUrl());
  SendToPage(dt::kPageReload, {{"ignoreCache", true}});
}

void BrowserImpl::StopLoad() {
  CEF_REQUIRE_UI_THREAD();
  SendToPage(dt::kPageStopLoading, json::object());
}

// ---- state ----

bool BrowserImpl::IsValid() {
  CEF_REQUIRE_UI_THREAD();
  return live();
}

CefRefPtr<CefBrowserHost> BrowserImpl::GetHost() {
  CEF_REQUIRE_UI_THREAD();
  if (state_ == LifeState::kClosed) return nullptr;
  return this;
}

bool BrowserImpl::CanGoBack() {
  CEF_REQUIRE_UI_THREAD();
  return can_go_back_;
}

bool BrowserImpl::CanGoForward() {
  CEF_REQUIRE_UI_THREAD();
  return can_go_forward_;
}

bool BrowserImpl::IsLoading() {
  CEF_REQUIRE_UI_THREAD();
  return loading_;
}

bool BrowserImpl::HasDocument() {
  CEF_REQUIRE_UI_THREAD();
  return has_document_;
}

double BrowserImpl::GetZoomLevel() {
  CEF_REQUIRE_UI_THREAD();
  return zoom_level_;
}

// ---- host operations ----

void BrowserImpl::SetFocus(bool focus) {
  CEF_REQUIRE_UI_THREAD();
  if (!live() || !focus) return;
  CefRefPtr<CefFocusHandler> handler = client_ ? client_->GetFocusHandler() : nullptr;
  if (handler && handler->OnSetFocus(this, FOCUS_SOURCE_SYSTEM)) return;
  SendToPage(dt::kPageBringToFront, json::object());
  if (handler) handler->OnGotFocus(this);
}

void BrowserImpl::SetZoomLevel(double zoom_level) {
  CEF_REQUIRE_UI_THREAD();
  zoom_level_ = zoom_level;
  if (!live()) return;
  host_->connection()->Send(
      "", dt::kBrowserGetWindowForTarget, {{"targetId", target_id_}},
      WhileOpen([zoom_level](BrowserImpl* self, bool ok, const json& result) {
        if (!ok) return;
        const int window_id = result.value("windowId", -1);
        const std::string factor = std::to_string(std::pow(1.2, zoom_level));
        const std::string script =
            "(async () => { const [tab] = await chrome.tabs.query({windowId: " + std::to_string(window_id) +
            "}); if (!tab) return false; await chrome.tabs.setZoomSettings(tab.id, {scope: 'per-tab'});"
            " await chrome.tabs.setZoom(tab.id, " + factor + "); return true; })()";
        self->host_->RunHelperScript(script, [](bool ok, const json& value) {
          if (!ok || value != true) LOG(WARNING) << "could not apply the zoom level: " << value.dump();
        });
      }));
}

void BrowserImpl::RunFileDialog(cef_file_dialog_mode_t mode, const CefString& title,
                                const CefString& default_file_path, const std::vector<CefString>& accept_filters,
                                CefRefPtr<CefRunFileDialogCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!callback) return;
  platform::FileDialogRequest request;
  request.folder = mode == FILE_DIALOG_OPEN_FOLDER;
  request.title = title.ToString();
  for (const CefString& filter : accept_filters) request.filters.push_back(filter.ToString());
  if (mode == FILE_DIALOG_SAVE || mode == FILE_DIALOG_OPEN_MULTIPLE) {
    LOG(WARNING) << "only single open and folder dialogs are available in this engine; the dialog is dismissed";
    PostUi([callback] { callback->OnFileDialogDismissed({}); });
    return;
  }
  if (platform::FileDialogProgram().empty()) {
    LOG(WARNING) << "no file dialog can be shown (no display, or neither zenity nor kdialog); dismissed";
    PostUi([callback] { callback->OnFileDialogDismissed({}); });
    return;
  }
  // The dialog blocks until the user answers: it gets a thread of its own,
  // and the answer comes back to the UI thread (dropped after shutdown).
  std::thread([request, callback] {
    std::vector<CefString> paths;
    for (const std::string& path : platform::RunFileDialogProgram(request)) paths.emplace_back(path);
    PostUi([callback, paths] { callback->OnFileDialogDismissed(paths); });
  }).detach();
}

void BrowserImpl::Print() {
  CEF_REQUIRE_UI_THREAD();
  LOG(WARNING) << "printing is not available in this engine";
}

void BrowserImpl::WasResized() {
  CEF_REQUIRE_UI_THREAD();
  OnViewResized(view_size_);
}

void BrowserImpl::WasHidden(bool hidden) {
  CEF_REQUIRE_UI_THREAD();
  hidden_ = hidden;
}

void BrowserImpl::OnViewResized(const CefSize& size) {
  CEF_REQUIRE_UI_THREAD();
  view_size_ = size;
  SendViewMetrics(true);
}

void BrowserImpl::KeepViewSize() {
  CEF_REQUIRE_UI_THREAD();
  SendViewMetrics(false);
}

void BrowserImpl::SendViewMetrics(bool place_window) {
  const CefSize size = view_size_;
  if (size.IsEmpty() || session_id_.empty()) return;
  json metrics = {{"width", size.width}, {"height", size.height}, {"deviceScaleFactor", 1}, {"mobile", false}};
  // The page sees the screen of the window that shows it (the primary
  // display while it shows nowhere), not Chromium's headless one: a site
  // lays out for the person's screen, and a check finds a possible window.
  CefRefPtr<CefWindow> window = view_ ? view_->GetWindow() : nullptr;
  const CefRect bounds = window ? window->window_bounds() : CefRect();
  CefRefPtr<CefDisplay> display =
      bounds.IsEmpty() ? CefDisplay::GetPrimaryDisplay() : CefDisplay::GetDisplayMatchingBounds(bounds, false);
  const CefRect screen = display ? display->GetBounds() : CefRect();
  if (screen.width >= size.width && screen.height >= size.height) {
    metrics["screenWidth"] = screen.width;
    metrics["screenHeight"] = screen.height;
  }
  // The page's own Chromium window takes the program window's place and
  // size first: pages read it as their outer window (a desktop emulation
  // keeps the real window's rect). Chromium lays the page out to that
  // window's content area as it takes the size, so the view's size goes
  // after it, on the same pipe, and is what the page keeps.
  if (place_window) PlaceChromiumWindow(bounds);
  SendToPage(dt::kEmulationSetDeviceMetricsOverride, std::move(metrics));
}

void BrowserImpl::PlaceChromiumWindow(const CefRect& bounds) {
  DevToolsConnection* connection = host_->connection();
  if (bounds.IsEmpty() || target_id_.empty() || !connection) return;
  if (chromium_window_id_ != 0) {
    host_->PlaceChromiumWindow(chromium_window_id_, bounds, this);
    return;
  }
  if (chromium_window_asked_) return;
  chromium_window_asked_ = true;
  connection->Send("", dt::kBrowserGetWindowForTarget, {{"targetId", target_id_}},
                   WhileOpen([target = target_id_](BrowserImpl* self, bool ok, const json& result) {
                     // Meanwhile the browser may have been given another page.
                     if (self->target_id_ != target) return;
                     const int window_id = ok ? result.value("windowId", 0) : 0;
                     if (window_id == 0) return;
                     self->chromium_window_id_ = window_id;
                     self->OnViewResized(self->view_size_);
                   }));
}

}  // namespace cef_engine
