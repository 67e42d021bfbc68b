#include "engine/browser_impl.h"

#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <random>

#include "engine/browser_view_bridge.h"
#include "engine/cef_log.h"
#include "engine/cef_render_process_handler.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/download_tracker.h"
#include "engine/request_interceptor.h"
#include "engine/scheme_mapping.h"
#include "engine/cef_parser.h"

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

void ForgetLiveBrowser(int id, BrowserImpl* browser) {
  std::lock_guard<std::mutex> lock(LiveBrowsersMutex());
  auto it = LiveBrowsers().find(id);
  if (it != LiveBrowsers().end() && (!browser || it->second == browser)) LiveBrowsers().erase(it);
}

int NextBrowserId() {
  static std::atomic<int> next{0};
  return ++next;
}

cef_errorcode_t ErrorCodeFromText(const std::string& text, bool canceled) {
  if (canceled) return ERR_ABORTED;
  static const std::pair<const char*, cef_errorcode_t> kCodes[] = {
      {"net::ERR_ABORTED", ERR_ABORTED},
      {"net::ERR_NAME_NOT_RESOLVED", ERR_NAME_NOT_RESOLVED},
      {"net::ERR_CONNECTION_REFUSED", ERR_CONNECTION_REFUSED},
      {"net::ERR_CONNECTION_RESET", ERR_CONNECTION_RESET},
      {"net::ERR_CONNECTION_CLOSED", ERR_CONNECTION_CLOSED},
      {"net::ERR_CONNECTION_FAILED", ERR_CONNECTION_FAILED},
      {"net::ERR_CONNECTION_TIMED_OUT", ERR_CONNECTION_TIMED_OUT},
      {"net::ERR_TIMED_OUT", ERR_TIMED_OUT},
      {"net::ERR_ADDRESS_UNREACHABLE", ERR_ADDRESS_UNREACHABLE},
      {"net::ERR_INTERNET_DISCONNECTED", ERR_INTERNET_DISCONNECTED},
      {"net::ERR_PROXY_CONNECTION_FAILED", ERR_PROXY_CONNECTION_FAILED},
      {"net::ERR_TUNNEL_CONNECTION_FAILED", ERR_TUNNEL_CONNECTION_FAILED},
      {"net::ERR_SOCKS_CONNECTION_FAILED", ERR_SOCKS_CONNECTION_FAILED},
      {"net::ERR_EMPTY_RESPONSE", ERR_EMPTY_RESPONSE},
      {"net::ERR_TOO_MANY_REDIRECTS", ERR_TOO_MANY_REDIRECTS},
      {"net::ERR_UNSAFE_REDIRECT", ERR_UNSAFE_REDIRECT},
      {"net::ERR_INVALID_URL", ERR_INVALID_URL},
      {"net::ERR_UNKNOWN_URL_SCHEME", ERR_UNKNOWN_URL_SCHEME},
      {"net::ERR_INVALID_RESPONSE", ERR_INVALID_RESPONSE},
      {"net::ERR_SSL_PROTOCOL_ERROR", ERR_SSL_PROTOCOL_ERROR},
      {"net::ERR_CERT_INVALID", ERR_CERT_INVALID},
      {"net::ERR_BLOCKED_BY_CLIENT", ERR_BLOCKED_BY_CLIENT},
      {"net::ERR_ACCESS_DENIED", ERR_ACCESS_DENIED},
      {"net::ERR_FILE_NOT_FOUND", ERR_FILE_NOT_FOUND},
  };
  for (const auto& [name, code] : kCodes) {
    if (text == name) return code;
  }
  return ERR_FAILED;
}

class JSDialogCallbackImpl : public CefJSDialogCallback {
 public:
  JSDialogCallbackImpl(std::weak_ptr<DevToolsConnection> connection, std::string session, bool default_accept)
      : connection_(std::move(connection)), session_(std::move(session)), default_accept_(default_accept) {}
  ~JSDialogCallbackImpl() override { Answer(default_accept_, ""); }
  void Continue(bool success, const CefString& user_input) override { Answer(success, user_input); }

 private:
  void Answer(bool accept, const CefString& input) {
    if (answered_.exchange(true)) return;
    json params = {{"accept", accept}};
    if (accept && !input.empty()) params["promptText"] = input.ToString();
    PostUi([connection = connection_, session = session_, params] {
      if (auto c = connection.lock()) c->Send(session, dt::kPageHandleJavaScriptDialog, params);
    });
  }

  std::weak_ptr<DevToolsConnection> connection_;
  std::string session_;
  bool default_accept_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(JSDialogCallbackImpl);
};

class ObserverRegistration : public CefRegistration {
 public:
  ObserverRegistration(int browser_id, CefDevToolsMessageObserver* observer)
      : browser_id_(browser_id), observer_(observer) {}
  ~ObserverRegistration() override {
    const int id = browser_id_;
    CefDevToolsMessageObserver* observer = observer_;
    auto remove = [id, observer] {
      if (CefRefPtr<BrowserImpl> browser = FindBrowserById(id)) browser->RemoveObserver(observer);
    };
    if (CefCurrentlyOn(TID_UI)) {
      remove();
    } else {
      PostUi(remove);
    }
  }

 private:
  int browser_id_;
  CefDevToolsMessageObserver* observer_;
  IMPLEMENT_REFCOUNTING(ObserverRegistration);
};

}  // namespace

CefRefPtr<BrowserImpl> FindBrowserById(int id) {
  std::lock_guard<std::mutex> lock(LiveBrowsersMutex());
  auto it = LiveBrowsers().find(id);
  return it == LiveBrowsers().end() ? nullptr : it->second;
}

// ---- FrameImpl ----

FrameImpl::FrameImpl(BrowserImpl* browser, std::string id, std::string parent_id)
    : browser_(browser), id_(std::move(id)), parent_id_(std::move(parent_id)) {}

bool FrameImpl::IsValid() { return browser_ && browser_->live(); }
bool FrameImpl::IsMain() { return browser_ ? id_ == browser_->target_id() : parent_id_.empty(); }
bool FrameImpl::IsFocused() { return IsMain(); }

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  if (!browser_ || parent_id_.empty()) return nullptr;
  return browser_->FindFrame(parent_id_);
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }

void FrameImpl::LoadURL(const CefString& url) {
  if (!browser_ || !browser_->live()) return;
  if (IsMain()) {
    browser_->Navigate(url.ToString());
    return;
  }
  browser_->SendToPage(dt::kPageNavigate, {{"url", ToWireUrl(url.ToString())}, {"frameId", id_}});
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  if (!browser_ || !browser_->live()) return;
  std::string expression = code.ToString();
  if (!script_url.empty()) expression += "\n//# sourceURL=" + script_url.ToString();
  browser_->Evaluate(expression, IsMain() ? 0 : context_id);
}

void FrameImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  if (!browser_ || !message) return;
  CefRefPtr<BrowserImpl> browser = browser_;
  CefRefPtr<FrameImpl> self = this;
  if (target_process == PID_RENDERER) {
    PostUi([browser, self, message] {
      if (!browser->live()) return;
      if (CefRefPtr<CefRenderProcessHandler> handler = CurrentRenderProcessHandler()) {
        handler->OnProcessMessageReceived(browser.get(), self.get(), PID_BROWSER, message);
      }
    });
  } else {
    PostUi([browser, self, message] { browser->DeliverToBrowserSide(self, message); });
  }
}

void FrameImpl::EditCommand(const char* command) {
  ExecuteJavaScript(std::string("document.execCommand('") + command + "')", "", 0);
}

// ---- V8ContextImpl ----

V8ContextImpl::V8ContextImpl(CefRefPtr<BrowserImpl> browser, CefRefPtr<FrameImpl> frame, int context_id)
    : browser_(browser), frame_(frame), context_id_(context_id) {}

CefRefPtr<CefBrowser> V8ContextImpl::GetBrowser() { return browser_.get(); }

// ---- BrowserImpl: creation ----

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
  initial_url_ = url;
  host_->OpenPage(this, url);
}

void BrowserImpl::OnCreateFailed(const std::string& why) {
  LOG(ERROR) << "could not create a browser: " << why;
  state_ = State::kClosed;
  ForgetLiveBrowser(id_, this);
}

void BrowserImpl::OnTargetCreated(const std::string& target_id) {
  target_id_ = target_id;
  FrameFor(target_id, "");
}

CefRefPtr<FrameImpl> BrowserImpl::FrameFor(const std::string& frame_id, const std::string& parent_id) {
  auto it = frames_.find(frame_id);
  if (it != frames_.end()) {
    if (!parent_id.empty()) it->second->set_parent_id(parent_id);
    return it->second;
  }
  CefRefPtr<FrameImpl> frame = new FrameImpl(this, frame_id, parent_id);
  frames_[frame_id] = frame;
  return frame;
}

CefRefPtr<FrameImpl> BrowserImpl::FindFrame(const std::string& frame_id) const {
  auto it = frames_.find(frame_id);
  return it == frames_.end() ? nullptr : it->second;
}

CefRefPtr<FrameImpl> BrowserImpl::FrameOfContext(int context_id) const {
  auto it = contexts_.find(context_id);
  return it == contexts_.end() ? nullptr : FindFrame(it->second.frame_id);
}

void BrowserImpl::Attach(const std::string& session_id, const json& target_info) {
  if (state_ == State::kClosed) return;
  DevToolsConnection* connection = host_->connection();
  if (!connection) return;
  if (target_id_.empty()) OnTargetCreated(target_info.value("targetId", ""));
  session_id_ = session_id;
  CefRefPtr<BrowserImpl> self = this;
  connection->SetEventHandler(session_id_, [self](const std::string& method, const json& params) {
    self->OnPageEvent(method, params);
  });
  SendToPage(dt::kPageEnable, json::object());
  SendToPage(dt::kRuntimeEnable, json::object());
  SendToPage(dt::kNetworkEnable, {{"maxTotalBufferSize", 1 << 20}, {"maxResourceBufferSize", 1 << 18}});
  SendToPage(dt::kInspectorEnable, json::object());
  SendToPage(dt::kFetchEnable, {{"patterns", RequestInterceptor::PagePatterns()}, {"handleAuthRequests", true}});
  SendToPage(dt::kTargetSetAutoAttach, {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  SendToPage(dt::kEmulationSetFocusEmulationEnabled, {{"enabled", true}});
  if (settings_.background_color != 0) {
    const cef_color_t c = settings_.background_color;
    SendToPage(dt::kEmulationSetDefaultBackgroundColorOverride,
               {{"color",
                 {{"r", CefColorGetR(c)}, {"g", CefColorGetG(c)}, {"b", CefColorGetB(c)}, {"a", CefColorGetA(c) / 255.0}}}});
  }
  if (!view_size_.IsEmpty()) OnViewResized(view_size_);
  InstallEngineHooks();
  SendToPage(dt::kPageGetFrameTree, json::object(), [self](bool ok, const json& result) {
    if (!ok) return;
    std::function<void(const json&)> walk = [&](const json& node) {
      const json& frame = node.contains("frame") ? node["frame"] : json::object();
      CefRefPtr<FrameImpl> f = self->FrameFor(frame.value("id", ""), frame.value("parentId", ""));
      if (f->GetURL().empty()) f->set_url(FromWireUrl(frame.value("url", "")));
      if (node.contains("childFrames")) {
        for (const auto& child : node["childFrames"]) walk(child);
      }
    };
    if (result.contains("frameTree")) walk(result["frameTree"]);
  });
  SendToPage(dt::kRuntimeRunIfWaitingForDebugger, json::object(), [self](bool ok, const json&) {
    if (self->state_ != State::kCreating) return;
    self->state_ = State::kLive;
    if (self->view_) NotifyViewBrowserCreated(self->view_, self);
    if (CefRefPtr<CefLifeSpanHandler> life = self->client_ ? self->client_->GetLifeSpanHandler() : nullptr) {
      life->OnAfterCreated(self.get());
    }
    if (CefRefPtr<CefRenderProcessHandler> renderer = CurrentRenderProcessHandler()) {
      renderer->OnBrowserCreated(self.get(), self->extra_info_);
    }
    for (auto& [id, record] : self->contexts_) {
      if (record.is_default && !record.announced) self->AnnounceContext(id);
    }
    if (self->closing_) {
      self->closing_ = false;
      self->CloseBrowser(true);
      return;
    }
    if (!self->initial_url_.empty() && self->initial_url_ != "about:blank") self->Navigate(self->initial_url_);
  });
}

void BrowserImpl::OnPopupAttached(const std::string& session_id, const json& target_info) {
  PendingPopup pending;
  if (!pending_popups_.empty()) {
    pending = pending_popups_.front();
    pending_popups_.pop_front();
  } else {
    pending.url = target_info.value("url", "");
  }
  const std::string target_id = target_info.value("targetId", "");
  const std::string url = FromWireUrl(pending.url);
  CefRefPtr<CefClient> client = client_;
  CefBrowserSettings settings = settings_;
  CefRefPtr<CefDictionaryValue> extra_info;
  CefWindowInfo window_info;
  CefPopupFeatures features;
  features.isPopup = pending.has_features ? 1 : 0;
  bool no_javascript_access = false;
  const int popup_id = next_popup_id_++;
  const WindowOpenDisposition disposition = pending.has_features ? CEF_WOD_NEW_POPUP : CEF_WOD_NEW_FOREGROUND_TAB;
  CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
  DevToolsConnection* connection = host_->connection();
  if (!live() || (life && life->OnBeforePopup(this, GetMainFrame(), popup_id, url, pending.frame_name, disposition,
                                              pending.user_gesture, features, window_info, client, settings,
                                              extra_info, &no_javascript_access))) {
    if (connection) {
      connection->Send(session_id, dt::kRuntimeRunIfWaitingForDebugger, json::object());
      connection->Send("", dt::kTargetCloseTarget, {{"targetId", target_id}});
    }
    return;
  }
  CefRefPtr<BrowserImpl> popup = new BrowserImpl(host_, context_, client, settings, extra_info, true);
  popup->OnTargetCreated(target_id);
  MakePopupView(this, popup);
  host_->RegisterPopup(popup);
  popup->Attach(session_id, target_info);
}

// ---- events ----

void BrowserImpl::OnPageEvent(const std::string& method, const json& params) {
  if (state_ == State::kClosed) return;
  if (method == dt::kEvRequestPaused) {
    RequestInterceptor::OnRequestPaused(host_.get(), this, session_id_, "", params);
  } else if (method == dt::kEvAuthRequired) {
    RequestInterceptor::OnAuthRequired(host_.get(), this, session_id_, params);
  } else if (method == dt::kEvFrameAttached) {
    FrameFor(params.value("frameId", ""), params.value("parentFrameId", ""));
  } else if (method == dt::kEvFrameDetached) {
    if (params.value("reason", "") == "swap") return;
    auto it = frames_.find(params.value("frameId", ""));
    if (it != frames_.end() && it->first != target_id_) {
      it->second->Detach();
      frames_.erase(it);
    }
  } else if (method == dt::kEvFrameNavigated) {
    if (params.contains("frame")) OnFrameNavigated(params["frame"]);
  } else if (method == dt::kEvNavigatedWithinDocument) {
    CefRefPtr<FrameImpl> frame = FindFrame(params.value("frameId", ""));
    if (!frame) return;
    frame->set_url(FromWireUrl(params.value("url", "")));
    if (frame->IsMain() && live()) {
      if (CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr) {
        display->OnAddressChange(this, frame.get(), frame->GetURL());
      }
      RefreshHistory();
    }
  } else if (method == dt::kEvFrameStartedLoading) {
    OnStartedLoading(params.value("frameId", ""));
  } else if (method == dt::kEvFrameStoppedLoading) {
    OnStoppedLoading(params.value("frameId", ""));
  } else if (method == dt::kEvFrameRequestedNavigation) {
    if (CefRefPtr<FrameImpl> frame = FindFrame(params.value("frameId", ""))) {
      frame->requested_navigation_reason = params.value("reason", "");
    }
  } else if (method == dt::kEvDomContentEventFired) {
    if (loading_) ReportProgress(0.7);
    RefreshTitle();
  } else if (method == dt::kEvJavascriptDialogOpening) {
    OnDialog(params);
  } else if (method == dt::kEvJavascriptDialogClosed) {
    // A beforeunload answered with "stay" ends a close the page was asked for.
    if (closing_ && !params.value("result", true)) closing_ = false;
  } else if (method == dt::kEvWindowOpen) {
    PendingPopup popup;
    popup.url = params.value("url", "");
    popup.frame_name = params.value("windowName", "");
    popup.user_gesture = params.value("userGesture", false);
    popup.has_features = params.contains("windowFeatures") && params["windowFeatures"].is_array() &&
                         !params["windowFeatures"].empty();
    pending_popups_.push_back(popup);
    if (pending_popups_.size() > 16) pending_popups_.pop_front();
  } else if (method == dt::kEvExecutionContextCreated) {
    if (params.contains("context")) OnContextCreated(params["context"]);
  } else if (method == dt::kEvExecutionContextDestroyed) {
    OnContextDestroyed(params.value("executionContextId", 0));
  } else if (method == dt::kEvExecutionContextsCleared) {
    std::vector<int> ids;
    for (const auto& [id, record] : contexts_) ids.push_back(id);
    for (int id : ids) OnContextDestroyed(id);
  } else if (method == dt::kEvBindingCalled) {
    OnBindingCalled(params);
  } else if (method == dt::kEvConsoleApiCalled) {
    OnConsoleMessage(params);
  } else if (method == "Network.requestWillBeSent") {
    if (params.value("type", "") == "Document") {
      document_requests_[params.value("requestId", "")] = params.value("frameId", "");
      if (document_requests_.size() > 256) document_requests_.erase(document_requests_.begin());
    }
  } else if (method == dt::kEvResponseReceived) {
    if (params.value("type", "") != "Document") return;
    if (CefRefPtr<FrameImpl> frame = FindFrame(params.value("frameId", ""))) {
      frame->http_status = params.contains("response") ? params["response"].value("status", 0) : 0;
    }
  } else if (method == dt::kEvLoadingFailed) {
    if (params.value("type", "") != "Document") return;
    auto request = document_requests_.find(params.value("requestId", ""));
    if (request == document_requests_.end()) return;
    CefRefPtr<FrameImpl> frame = FindFrame(request->second);
    document_requests_.erase(request);
    if (!frame || !live()) return;
    frame->load_failed = true;
    const std::string text = params.value("errorText", "");
    if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
      load->OnLoadError(this, frame.get(), ErrorCodeFromText(text, params.value("canceled", false)), text,
                        frame->pending_url.empty() ? frame->GetURL() : CefString(frame->pending_url));
    }
  } else if (method == dt::kEvInspectorTargetCrashed) {
    OnTargetCrashed(json::object());
  } else if (method == dt::kEvAttachedToTarget) {
    OnChildAttached(params);
  } else if (method == dt::kEvDetachedFromTarget) {
    const std::string child = params.value("sessionId", "");
    if (child_sessions_.erase(child) && host_->connection()) host_->connection()->RemoveEventHandler(child);
  }
}

void BrowserImpl::OnChildAttached(const json& params) {
  DevToolsConnection* connection = host_->connection();
  if (!connection) return;
  const std::string child = params.value("sessionId", "");
  const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
  const std::string type = info.value("type", "");
  child_sessions_.insert(child);
  CefRefPtr<BrowserImpl> self = this;
  connection->SetEventHandler(child, [self, child](const std::string& method, const json& event) {
    if (self->state_ == State::kClosed) return;
    if (method == dt::kEvRequestPaused) {
      RequestInterceptor::OnRequestPaused(self->host_.get(), self.get(), child, "", event);
    } else if (method == dt::kEvAuthRequired) {
      RequestInterceptor::OnAuthRequired(self->host_.get(), self.get(), child, event);
    } else if (method == dt::kEvFrameAttached || method == dt::kEvFrameNavigated ||
               method == dt::kEvFrameDetached || method == dt::kEvFrameRequestedNavigation) {
      self->OnPageEvent(method, event);
    }
  });
  if (type == "iframe") connection->Send(child, dt::kPageEnable, json::object());
  connection->Send(child, dt::kFetchEnable,
                   {{"patterns", RequestInterceptor::PagePatterns()}, {"handleAuthRequests", true}});
  connection->Send(child, dt::kRuntimeRunIfWaitingForDebugger, json::object());
}

void BrowserImpl::OnFrameNavigated(const json& wire_frame) {
  const std::string id = wire_frame.value("id", "");
  CefRefPtr<FrameImpl> frame = FrameFor(id, wire_frame.value("parentId", ""));
  const std::string url = wire_frame.value("url", "") + wire_frame.value("urlFragment", "");
  // Chromium's error page keeps the address of the page that failed.
  if (url.rfind("chrome-error://", 0) == 0) return;
  frame->set_url(FromWireUrl(url));
  frame->set_name(wire_frame.value("name", ""));
  frame->pending_url.clear();
  for (auto& [context_id, record] : contexts_) {
    if (record.frame_id == id && record.is_default && !record.announced && live()) AnnounceContext(context_id);
  }
  if (!live()) return;
  if (frame->IsMain()) {
    if (!has_document_) {
      has_document_ = true;
      for (auto& [context_id, record] : contexts_) {
        if (record.frame_id == id && record.is_default && !record.announced) AnnounceContext(context_id);
      }
    }
    if (CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr) {
      display->OnAddressChange(this, frame.get(), frame->GetURL());
    }
    ReportProgress(0.3);
    RefreshHistory();
  }
  if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
    load->OnLoadStart(this, frame.get(), frame->IsMain() ? TT_EXPLICIT : TT_AUTO_SUBFRAME);
  }
}

void BrowserImpl::OnStartedLoading(const std::string& frame_id) {
  CefRefPtr<FrameImpl> frame = FindFrame(frame_id);
  if (!frame) return;
  frame->load_failed = false;
  frame->http_status = 0;
  if (!frame->IsMain() || !live() || loading_) return;
  loading_ = true;
  if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
    load->OnLoadingStateChange(this, true, can_go_back_, can_go_forward_);
  }
  ReportProgress(0.1);
}

void BrowserImpl::OnStoppedLoading(const std::string& frame_id) {
  CefRefPtr<FrameImpl> frame = FindFrame(frame_id);
  if (!frame || !live()) return;
  CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr;
  if (load && !frame->load_failed && has_document_) load->OnLoadEnd(this, frame.get(), frame->http_status);
  if (!frame->IsMain() || !loading_) return;
  loading_ = false;
  host_->ScheduleSessionCookieSave();
  ReportProgress(1.0);
  if (load) load->OnLoadingStateChange(this, false, can_go_back_, can_go_forward_);
  RefreshTitle();
  ReportFavicons();
}

void BrowserImpl::OnTargetInfoChanged(const json& target_info) {
  std::string title = target_info.value("title", "");
  if (title == target_info.value("url", "")) title = FromWireUrl(title);
  ReportTitle(title);
}

void BrowserImpl::ReportTitle(const std::string& title) {
  if (!live() || title == title_) return;
  title_ = title;
  if (CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr) {
    display->OnTitleChange(this, title_);
  }
}

void BrowserImpl::RefreshTitle() {
  // Chromium does not always report a title set while the page parses.
  CefRefPtr<BrowserImpl> self = this;
  Evaluate("document.title", 0, [self](bool ok, const json& result) {
    const json value = ok && result.contains("result") ? result["result"].value("value", json()) : json();
    if (value.is_string() && !value.get<std::string>().empty()) self->ReportTitle(value.get<std::string>());
  });
}

void BrowserImpl::OnTargetCrashed(const json& params) {
  if (!live()) return;
  std::vector<int> ids;
  for (const auto& [id, record] : contexts_) ids.push_back(id);
  for (int id : ids) OnContextDestroyed(id);
  loading_ = false;
  if (CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr) {
    const std::string status = params.value("status", "");
    handler->OnRenderProcessTerminated(this, status == "killed" ? TS_PROCESS_WAS_KILLED : TS_PROCESS_CRASHED,
                                       params.value("errorCode", -1), status);
  }
}

void BrowserImpl::ReportProgress(double progress) {
  if (!live()) return;
  if (CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr) {
    display->OnLoadingProgressChange(this, progress);
  }
}

void BrowserImpl::ReportFavicons() {
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (!display) return;
  CefRefPtr<BrowserImpl> self = this;
  const std::string script =
      "Array.from(document.querySelectorAll('link[rel~=\"icon\" i]')).map(l => l.href).filter(h => h)";
  Evaluate(script, 0, [self, display](bool ok, const json& result) {
    if (!self->live()) return;
    std::vector<std::string> icons;
    const json value = result.contains("result") ? result["result"].value("value", json::array()) : json::array();
    if (ok && value.is_array()) {
      for (const auto& href : value) {
        if (href.is_string()) icons.push_back(FromWireUrl(href.get<std::string>()));
      }
    }
    if (icons.empty()) {
      CefRefPtr<CefFrame> main = self->GetMainFrame();
      const std::string url = main ? main->GetURL().ToString() : "";
      if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) icons.push_back(UrlOrigin(url) + "/favicon.ico");
    }
    if (icons == self->favicons_) return;
    self->favicons_ = icons;
    std::vector<CefString> list(icons.begin(), icons.end());
    display->OnFaviconURLChange(self.get(), list);
  });
}

// ---- page worlds ----

void BrowserImpl::OnContextCreated(const json& context) {
  const int id = context.value("id", 0);
  const json& aux = context.contains("auxData") ? context["auxData"] : json::object();
  ContextRecord record;
  record.frame_id = aux.value("frameId", "");
  record.is_default = aux.value("isDefault", false);
  contexts_[id] = record;
  if (!record.is_default) return;
  if (CefRefPtr<FrameImpl> frame = FindFrame(record.frame_id)) frame->context_id = id;
  if (live()) AnnounceContext(id);
}

void BrowserImpl::AnnounceContext(int context_id) {
  auto it = contexts_.find(context_id);
  if (it == contexts_.end() || it->second.announced) return;
  CefRefPtr<FrameImpl> frame = FindFrame(it->second.frame_id);
  // The blank document a page starts with is not the browser's first page.
  if (!frame || (frame->IsMain() && !has_document_)) return;
  it->second.announced = true;
  it->second.v8 = new V8ContextImpl(this, frame, context_id);
  if (CefRefPtr<CefRenderProcessHandler> handler = CurrentRenderProcessHandler()) {
    handler->OnContextCreated(this, frame.get(), it->second.v8.get());
  }
}

void BrowserImpl::OnContextDestroyed(int context_id) {
  auto it = contexts_.find(context_id);
  if (it == contexts_.end()) return;
  ContextRecord record = it->second;
  contexts_.erase(it);
  if (CefRefPtr<FrameImpl> frame = FindFrame(record.frame_id)) {
    if (frame->context_id == context_id) frame->context_id = 0;
  }
  if (!record.announced || !record.v8) return;
  record.v8->Invalidate();
  if (CefRefPtr<CefRenderProcessHandler> handler = CurrentRenderProcessHandler()) {
    handler->OnContextReleased(this, record.v8->GetFrame(), record.v8.get());
  }
}

void BrowserImpl::InstallPageBinding(const std::string& binding_name, const std::string& document_script,
                                     std::function<void(int context_id, const std::string& payload)> on_call) {
  if (bindings_.count(binding_name)) return;
  bindings_[binding_name] = std::move(on_call);
  SendToPage(dt::kRuntimeAddBinding, {{"name", binding_name}});
  SendToPage(dt::kPageAddScriptToEvaluateOnNewDocument, {{"source", document_script}});
}

std::string EngineHookBindingName() {
  static const std::string name = [] {
    std::random_device random;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    return std::string("__engineHook_") + suffix;
  }();
  return name;
}

void BrowserImpl::InstallEngineHooks() {
  const std::string binding = json(EngineHookBindingName()).dump();
  // Page events Chromium does not report over DevTools: window.close() (so
  // the client's DoClose decides), the hovered link (status text) and
  // fullscreen changes. The binding is taken out of the page's reach before
  // the page's own scripts run.
  const std::string script =
      "(() => {\n"
      "  const send = globalThis[" + binding + "];\n"
      "  if (typeof send !== 'function') return;\n"
      "  try { delete globalThis[" + binding + "]; } catch (e) {}\n"
      "  const post = (message) => { try { send(JSON.stringify(message)); } catch (e) {} };\n"
      "  if (window.top === window) {\n"
      "    window.close = function close() { post({type: 'close'}); };\n"
      "    document.addEventListener('fullscreenchange', () =>\n"
      "      post({type: 'fullscreen', on: !!document.fullscreenElement}), true);\n"
      "  }\n"
      "  let hovered = '';\n"
      "  document.addEventListener('mouseover', (e) => {\n"
      "    const link = e.target && e.target.closest ? e.target.closest('a[href]') : null;\n"
      "    const href = link ? link.href : '';\n"
      "    if (href !== hovered) { hovered = href; post({type: 'status', text: href}); }\n"
      "  }, true);\n"
      "})()";
  CefRefPtr<BrowserImpl> self = this;
  InstallPageBinding(EngineHookBindingName(), script, [self](int context_id, const std::string& payload) {
    self->OnEngineHook(context_id, payload);
  });
}

void BrowserImpl::OnEngineHook(int context_id, const std::string& payload) {
  if (!live()) return;
  const json message = json::parse(payload, nullptr, false);
  if (!message.is_object()) return;
  const std::string type = message.value("type", "");
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (type == "close") {
    CefRefPtr<FrameImpl> frame = FrameOfContext(context_id);
    if (!frame || !frame->IsMain() || closing_) return;
    // The page asks: the client's DoClose may keep the browser open.
    CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
    if (life && life->DoClose(this)) return;
    closing_ = true;
    do_close_asked_ = true;
    CompleteClose(false);
  } else if (type == "status") {
    if (display) display->OnStatusMessage(this, FromWireUrl(message.value("text", "")));
  } else if (type == "fullscreen") {
    if (display) display->OnFullscreenModeChange(this, message.value("on", false));
  }
}

void BrowserImpl::OnBindingCalled(const json& params) {
  auto it = bindings_.find(params.value("name", ""));
  if (it == bindings_.end()) return;
  auto handler = it->second;
  handler(params.value("executionContextId", 0), params.value("payload", ""));
}

void BrowserImpl::DeliverToBrowserSide(CefRefPtr<FrameImpl> frame, CefRefPtr<CefProcessMessage> message) {
  if (!live() || !client_) return;
  client_->OnProcessMessageReceived(this, frame.get(), PID_RENDERER, message);
}

// ---- dialogs and console ----

void BrowserImpl::OnDialog(const json& params) {
  DevToolsConnection* connection = host_->connection();
  if (!connection) return;
  const std::string type = params.value("type", "alert");
  const bool is_alert = type == "alert";
  const bool is_unload = type == "beforeunload";
  CefRefPtr<JSDialogCallbackImpl> callback =
      new JSDialogCallbackImpl(connection->shared_from_this(), session_id_, is_alert || is_unload);
  CefRefPtr<CefJSDialogHandler> handler = client_ ? client_->GetJSDialogHandler() : nullptr;
  if (!handler || !live()) return;  // the callback's default answer
  const CefString message = params.value("message", "");
  if (is_unload) {
    if (!handler->OnBeforeUnloadDialog(this, message, false, callback)) callback->Continue(true, "");
    return;
  }
  bool suppress = false;
  const cef_jsdialog_type_t dialog_type =
      is_alert ? JSDIALOGTYPE_ALERT : (type == "confirm" ? JSDIALOGTYPE_CONFIRM : JSDIALOGTYPE_PROMPT);
  if (!handler->OnJSDialog(this, FromWireUrl(params.value("url", "")), dialog_type, message,
                           params.value("defaultPrompt", ""), callback, suppress)) {
    callback->Continue(is_alert && !suppress, "");
  }
}

void BrowserImpl::OnConsoleMessage(const json& params) {
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (!display || !live()) return;
  const std::string type = params.value("type", "log");
  cef_console_log_severity_t level = LOGSEVERITY_CONSOLE_INFO;
  if (type == "debug") level = LOGSEVERITY_CONSOLE_VERBOSE;
  if (type == "warning") level = LOGSEVERITY_CONSOLE_WARNING;
  if (type == "error" || type == "assert") level = LOGSEVERITY_CONSOLE_ERROR;
  std::string text;
  if (params.contains("args") && params["args"].is_array()) {
    for (const auto& arg : params["args"]) {
      if (!text.empty()) text += " ";
      if (arg.contains("value")) {
        text += arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
      } else {
        text += arg.value("description", arg.value("type", ""));
      }
    }
  }
  std::string source;
  int line = 0;
  if (params.contains("stackTrace") && params["stackTrace"].contains("callFrames") &&
      !params["stackTrace"]["callFrames"].empty()) {
    const json& top = params["stackTrace"]["callFrames"][0];
    source = FromWireUrl(top.value("url", ""));
    line = top.value("lineNumber", 0) + 1;
  }
  display->OnConsoleMessage(this, level, text, source, line);
}

// ---- commands ----

bool BrowserImpl::SendToPage(const std::string& method, json params,
                             std::function<void(bool ok, const json& result)> callback) {
  DevToolsConnection* connection = host_->connection();
  if (state_ == State::kClosed || session_id_.empty() || !connection) {
    if (callback) PostUi([callback] { callback(false, json{{"message", "the browser is closed"}}); });
    return false;
  }
  return connection->Send(session_id_, method, std::move(params), std::move(callback)) != 0;
}

void BrowserImpl::Evaluate(const std::string& expression, int context_id,
                           std::function<void(bool ok, const json& result)> callback) {
  json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  if (context_id > 0) params["contextId"] = context_id;
  SendToPage(dt::kRuntimeEvaluate, params, std::move(callback));
}

void BrowserImpl::Navigate(const std::string& url) {
  if (CefRefPtr<FrameImpl> main = FindFrame(target_id_)) main->pending_url = url;
  if (host_->preferences_pending()) {
    // A proxy set a moment ago must carry this navigation.
    CefRefPtr<BrowserImpl> self = this;
    host_->WhenReadyForPages([self, url](bool) { self->SendToPage(dt::kPageNavigate, {{"url", ToWireUrl(url)}}); });
    return;
  }
  SendToPage(dt::kPageNavigate, {{"url", ToWireUrl(url)}});
}

void BrowserImpl::RefreshHistory(std::function<void()> then) {
  CefRefPtr<BrowserImpl> self = this;
  SendToPage(dt::kPageGetNavigationHistory, json::object(), [self, then](bool ok, const json& result) {
    if (ok) {
      const int index = result.value("currentIndex", 0);
      const int count = result.contains("entries") ? static_cast<int>(result["entries"].size()) : 0;
      self->can_go_back_ = index > 0;
      self->can_go_forward_ = index + 1 < count;
    }
    if (then) then();
  });
}

void BrowserImpl::GoHistory(int delta) {
  CefRefPtr<BrowserImpl> self = this;
  SendToPage(dt::kPageGetNavigationHistory, json::object(), [self, delta](bool ok, const json& result) {
    if (!ok || !result.contains("entries")) return;
    const int target = result.value("currentIndex", 0) + delta;
    if (target < 0 || target >= static_cast<int>(result["entries"].size())) return;
    self->SendToPage(dt::kPageNavigateToHistoryEntry, {{"entryId", result["entries"][target].value("id", 0)}});
  });
}

CefRefPtr<CefBrowserHost> BrowserImpl::GetHost() {
  if (state_ == State::kClosed) return nullptr;
  return this;
}

void BrowserImpl::Reload() { SendToPage(dt::kPageReload, {{"ignoreCache", false}}); }
void BrowserImpl::ReloadIgnoreCache() { SendToPage(dt::kPageReload, {{"ignoreCache", true}}); }
void BrowserImpl::StopLoad() { SendToPage(dt::kPageStopLoading, json::object()); }

bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) { return that && that->GetIdentifier() == id_; }

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
  if (target_id_.empty()) return nullptr;
  return FindFrame(target_id_);
}

CefRefPtr<CefFrame> BrowserImpl::GetFrameByIdentifier(const CefString& identifier) {
  return FindFrame(identifier.ToString());
}

void BrowserImpl::GetFrameIdentifiers(std::vector<CefString>& identifiers) {
  identifiers.clear();
  for (const auto& [id, frame] : frames_) identifiers.emplace_back(id);
}

// ---- closing ----

void BrowserImpl::CloseBrowser(bool force_close) {
  if (state_ == State::kClosed || closing_) return;
  closing_ = true;
  if (state_ == State::kCreating) return;  // closed as soon as it exists
  if (!force_close) {
    // Unload handlers run; a beforeunload dialog may keep the page, else the
    // page goes and OnTargetGone asks DoClose.
    SendToPage(dt::kPageClose, json::object());
    return;
  }
  do_close_asked_ = true;
  CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
  const bool keep = life && life->DoClose(this);
  if (keep && view_ && ViewIsAttached(view_)) {
    close_waits_for_view_ = true;
    return;
  }
  CompleteClose(false);
}

bool BrowserImpl::TryCloseBrowser() {
  if (state_ == State::kClosed) return true;
  if (!closing_) CloseBrowser(false);
  return false;
}

void BrowserImpl::OnViewDetached() {
  if (close_waits_for_view_) {
    close_waits_for_view_ = false;
    CompleteClose(false);
  }
}

void BrowserImpl::OnViewDestroyed() {
  view_ = nullptr;
  if (state_ == State::kClosed) return;
  if (state_ == State::kCreating) {
    closing_ = true;
    return;
  }
  close_waits_for_view_ = false;
  closing_ = true;
  CompleteClose(false);
}

void BrowserImpl::CompleteClose(bool run_unload) {
  DevToolsConnection* connection = host_->connection();
  if (!connection || target_id_.empty()) {
    OnTargetGone();
    return;
  }
  CefRefPtr<BrowserImpl> self = this;
  connection->Send("", dt::kTargetCloseTarget, {{"targetId", target_id_}}, [self](bool ok, const json&) {
    if (!ok) self->OnTargetGone();
  });
}

void BrowserImpl::OnTargetGone() {
  if (state_ == State::kClosed) return;
  const bool was_live = state_ == State::kLive;
  state_ = State::kClosed;
  CefRefPtr<BrowserImpl> keep = this;
  FailProgramCalls();
  std::vector<int> ids;
  for (const auto& [id, record] : contexts_) ids.push_back(id);
  for (int id : ids) OnContextDestroyed(id);
  if (DevToolsConnection* connection = host_->connection()) {
    connection->RemoveEventHandler(session_id_);
    if (!program_session_.empty()) connection->RemoveEventHandler(program_session_);
    for (const auto& child : child_sessions_) connection->RemoveEventHandler(child);
  }
  host_->downloads()->OnBrowserGone(this);
  host_->DropBrowser(this);
  if (was_live) {
    for (auto& observer : observer_refs_) observer->OnDevToolsAgentDetached(this);
    if (CefRefPtr<CefRenderProcessHandler> renderer = CurrentRenderProcessHandler()) {
      renderer->OnBrowserDestroyed(this);
    }
    CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
    if (life && !do_close_asked_) {
      do_close_asked_ = true;
      life->DoClose(this);
    }
    if (view_) NotifyViewBrowserDestroyed(view_, this);
    if (life) life->OnBeforeClose(this);
  }
  for (auto& [id, frame] : frames_) frame->Detach();
  observers_.clear();
  observer_refs_.clear();
  bindings_.clear();
  ForgetLiveBrowser(id_, this);
}

// ---- host operations ----

void BrowserImpl::SetFocus(bool focus) {
  if (!live() || !focus) return;
  CefRefPtr<CefFocusHandler> handler = client_ ? client_->GetFocusHandler() : nullptr;
  if (handler && handler->OnSetFocus(this, FOCUS_SOURCE_SYSTEM)) return;
  SendToPage(dt::kPageBringToFront, json::object());
  if (handler) handler->OnGotFocus(this);
}

void BrowserImpl::SetZoomLevel(double zoom_level) {
  zoom_level_ = zoom_level;
  if (!live()) return;
  CefRefPtr<BrowserImpl> self = this;
  host_->connection()->Send(
      "", dt::kBrowserGetWindowForTarget, {{"targetId", target_id_}}, [self, zoom_level](bool ok, const json& result) {
        if (!ok || !self->live()) return;
        const int window_id = result.value("windowId", -1);
        const std::string factor = std::to_string(std::pow(1.2, zoom_level));
        const std::string script =
            "(async () => { const [tab] = await chrome.tabs.query({windowId: " + std::to_string(window_id) +
            "}); if (!tab) return false; await chrome.tabs.setZoomSettings(tab.id, {scope: 'per-tab'});"
            " await chrome.tabs.setZoom(tab.id, " + factor + "); return true; })()";
        self->host_->RunHelperScript(script, [](bool ok, const json& value) {
          if (!ok || value != true) LOG(WARNING) << "could not apply the zoom level: " << value.dump();
        });
      });
}

void BrowserImpl::RunFileDialog(cef_file_dialog_mode_t mode, const CefString& title,
                                const CefString& default_file_path, const std::vector<CefString>& accept_filters,
                                CefRefPtr<CefRunFileDialogCallback> callback) {
  LOG(WARNING) << "no file dialog is available in this engine; the dialog is dismissed";
  if (callback) PostUi([callback] { callback->OnFileDialogDismissed({}); });
}

void BrowserImpl::StartDownload(const CefString& url) {
  if (!live()) return;
  // Chromium has no download command: a link with the download attribute,
  // clicked in the page, starts one the page's profile and cookies carry.
  const std::string script = "(() => { const a = document.createElement('a'); a.href = " +
                             json(ToWireUrl(url.ToString())).dump() +
                             "; a.download = ''; a.style.display = 'none'; document.documentElement.appendChild(a);"
                             " a.click(); a.remove(); return true; })()";
  Evaluate(script, 0);
}

void BrowserImpl::Print() { LOG(WARNING) << "printing is not available in this engine"; }

void BrowserImpl::Find(const CefString& search_text, bool forward, bool match_case, bool find_next) {
  if (!live()) return;
  CefRefPtr<CefFindHandler> handler = client_ ? client_->GetFindHandler() : nullptr;
  // window.find moves the selection to the next match; the count comes from
  // the page's text.
  const std::string needle = json(search_text.ToString()).dump();
  const std::string script =
      "(() => { const t = " + needle + "; if (!t) return {count: 0, active: 0};"
      " const body = (document.body ? document.body.innerText : '');"
      " const hay = " + std::string(match_case ? "body" : "body.toLowerCase()") +
      "; const n = " + std::string(match_case ? "t" : "t.toLowerCase()") +
      "; let count = 0; for (let i = hay.indexOf(n); i >= 0; i = hay.indexOf(n, i + n.length)) count++;"
      " const found = window.find(t, " + (match_case ? "true" : "false") + ", " + (forward ? "false" : "true") +
      ", true); window.__engineFindActive = found ? ((window.__engineFindActive || 0) % Math.max(count, 1)) + 1 : 0;"
      " return {count, active: window.__engineFindActive}; })()";
  CefRefPtr<BrowserImpl> self = this;
  Evaluate(script, 0, [self, handler](bool ok, const json& result) {
    if (!handler || !self->live()) return;
    const json value = ok && result.contains("result") ? result["result"].value("value", json::object()) : json();
    handler->OnFindResult(self.get(), 1, value.value("count", 0), CefRect(), value.value("active", 0), true);
  });
}

void BrowserImpl::StopFinding(bool clear_selection) {
  if (!live()) return;
  Evaluate(std::string("window.__engineFindActive = 0;") +
               (clear_selection ? " window.getSelection() && window.getSelection().removeAllRanges();" : ""),
           0);
}

void BrowserImpl::ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                               const CefBrowserSettings& settings, const CefPoint& inspect_element_at) {
  LOG(WARNING) << "a DevTools window is not available in this engine";
}

void BrowserImpl::WasResized() { OnViewResized(view_size_); }

void BrowserImpl::WasHidden(bool hidden) { hidden_ = hidden; }

void BrowserImpl::OnViewResized(const CefSize& size) {
  view_size_ = size;
  if (size.IsEmpty() || session_id_.empty()) return;
  SendToPage(dt::kEmulationSetDeviceMetricsOverride,
             {{"width", size.width}, {"height", size.height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

void BrowserImpl::SendKeyEvent(const CefKeyEvent& event) {
  if (!live()) return;
  if (CefRefPtr<CefKeyboardHandler> handler = client_ ? client_->GetKeyboardHandler() : nullptr) {
    bool is_shortcut = false;
    if (handler->OnPreKeyEvent(this, event, nullptr, &is_shortcut)) return;
  }
  int modifiers = 0;
  if (event.modifiers & EVENTFLAG_ALT_DOWN) modifiers |= 1;
  if (event.modifiers & EVENTFLAG_CONTROL_DOWN) modifiers |= 2;
  if (event.modifiers & EVENTFLAG_COMMAND_DOWN) modifiers |= 4;
  if (event.modifiers & EVENTFLAG_SHIFT_DOWN) modifiers |= 8;
  static const char* const kTypes[] = {"rawKeyDown", "keyDown", "keyUp", "char"};
  json params = {{"type", kTypes[event.type]},
                 {"modifiers", modifiers},
                 {"windowsVirtualKeyCode", event.windows_key_code},
                 {"nativeVirtualKeyCode", event.native_key_code}};
  if (event.type == KEYEVENT_CHAR && event.character) {
    std::u16string text(1, event.character);
    std::string utf8;
    for (char16_t c : text) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else if (c < 0x800) {
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        utf8 += static_cast<char>(0xE0 | (c >> 12));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    params["text"] = utf8;
  }
  SendToPage(dt::kInputDispatchKeyEvent, params);
}

void BrowserImpl::SetAutoResizeEnabled(bool enabled, const CefSize& min_size, const CefSize& max_size) {
  if (enabled) LOG(WARNING) << "automatic resizing to the page's content is not available in this engine";
}

void BrowserImpl::CaptureScreenshot(std::function<void(bool ok, std::string png)> done) {
  SendToPage(dt::kPageCaptureScreenshot, {{"format", "png"}}, [done](bool ok, const json& result) {
    if (!ok) return done(false, "");
    CefRefPtr<CefBinaryValue> png = CefBase64Decode(result.value("data", ""));
    if (!png) return done(false, "");
    done(true, png->bytes());
  });
}

// ---- the application's DevTools session ----

void BrowserImpl::EnsureProgramSession() {
  if (program_session_requested_ || !live()) return;
  program_session_requested_ = true;
  CefRefPtr<BrowserImpl> self = this;
  host_->connection()->Send("", dt::kTargetAttachToTarget, {{"targetId", target_id_}, {"flatten", true}},
                            [self](bool ok, const json& result) {
                              if (!self->live()) return;
                              if (!ok) {
                                LOG(WARNING) << "could not open a DevTools session on a page: " << result.dump();
                                self->program_session_requested_ = false;
                                auto queue = std::move(self->program_queue_);
                                self->program_queue_.clear();
                                self->FailProgramCalls();
                                return;
                              }
                              self->program_session_ = result.value("sessionId", "");
                              self->host_->connection()->SetEventHandler(
                                  self->program_session_, [self](const std::string& method, const json& params) {
                                    if (self->live()) self->DispatchToObservers({{"method", method}, {"params", params}});
                                  });
                              for (auto& observer : self->observer_refs_) observer->OnDevToolsAgentAttached(self.get());
                              auto queue = std::move(self->program_queue_);
                              self->program_queue_.clear();
                              for (auto& send : queue) send();
                            });
}

int BrowserImpl::ExecuteDevToolsMethod(int message_id, const CefString& method, CefRefPtr<CefDictionaryValue> params) {
  if (!live() || method.empty()) return 0;
  const int id = message_id != 0 ? message_id : next_program_id_++;
  json wire_params = params ? ToJson(params) : json::object();
  program_pending_.insert(id);
  CefRefPtr<BrowserImpl> self = this;
  auto send = [self, id, method = method.ToString(), wire_params] {
    if (!self->live()) return;
    self->host_->connection()->Send(self->program_session_, method, wire_params, [self, id](bool ok, const json& r) {
      if (!self->program_pending_.erase(id)) return;
      json message = {{"id", id}};
      message[ok ? "result" : "error"] = r;
      self->DispatchToObservers(message);
    });
  };
  if (program_session_.empty()) {
    program_queue_.push_back(send);
    EnsureProgramSession();
  } else {
    send();
  }
  return id;
}

bool BrowserImpl::SendDevToolsMessage(const void* message, size_t message_size) {
  if (!message || !message_size) return false;
  json parsed = json::parse(std::string(static_cast<const char*>(message), message_size), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_integer() ||
      !parsed.contains("method") || !parsed["method"].is_string()) {
    return false;
  }
  const json params = parsed.value("params", json::object());
  return ExecuteDevToolsMethod(parsed["id"].get<int>(), parsed["method"].get<std::string>(),
                               params.is_object() ? DictionaryFromJson(params) : nullptr) != 0;
}

CefRefPtr<CefRegistration> BrowserImpl::AddDevToolsMessageObserver(CefRefPtr<CefDevToolsMessageObserver> observer) {
  if (!observer) return nullptr;
  observers_.push_back(observer.get());
  observer_refs_.push_back(observer);
  if (!program_session_.empty()) observer->OnDevToolsAgentAttached(this);
  return new ObserverRegistration(id_, observer.get());
}

void BrowserImpl::RemoveObserver(CefDevToolsMessageObserver* observer) {
  for (size_t i = 0; i < observers_.size(); ++i) {
    if (observers_[i] == observer) {
      observers_.erase(observers_.begin() + static_cast<std::ptrdiff_t>(i));
      observer_refs_.erase(observer_refs_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void BrowserImpl::DispatchToObservers(const json& message) {
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  auto observers = observer_refs_;
  for (auto& observer : observers) {
    if (observer->OnDevToolsMessage(this, text.data(), text.size())) continue;
    if (message.contains("id")) {
      const bool success = !message.contains("error");
      const std::string payload = (success ? message["result"] : message["error"]).dump(-1, ' ', false,
                                                                                       json::error_handler_t::replace);
      observer->OnDevToolsMethodResult(this, message["id"].get<int>(), success, payload.data(), payload.size());
    } else {
      const std::string params = message.value("params", json::object()).dump(-1, ' ', false,
                                                                              json::error_handler_t::replace);
      observer->OnDevToolsEvent(this, message.value("method", ""), params.data(), params.size());
    }
  }
}

void BrowserImpl::FailProgramCalls() {
  auto pending = std::move(program_pending_);
  program_pending_.clear();
  program_queue_.clear();
  for (int id : pending) {
    DispatchToObservers({{"id", id}, {"error", {{"code", -32000}, {"message", "the browser closed"}}}});
  }
}

}  // namespace cef_engine
