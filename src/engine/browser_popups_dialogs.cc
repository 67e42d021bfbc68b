// Pages that open pages and pages that ask the user. A window.open (and a
// link with a target, which Chromium reports the same way, also when it cuts
// the opener off) is remembered from Page.windowOpen until its page target
// attaches, then the client's OnBeforePopup decides: a new popup browser
// (with a view when the opener has one), or the page is closed. A link the
// user asks to open in a new tab or window (a middle click, Ctrl+click,
// Shift+click) is decided the same way, with that disposition: Chromium
// opens the page for it by itself and its request is on its way before the
// page can be held, so the client's OnOpenURLFromTab, which could only open
// the link a second time, is not asked. JavaScript dialogs go to the
// client's dialog handler; a dialog nobody answers gets its default answer
// when its callback is released, and the handler hears when a dialog it
// took closes, however it closed (its answer, a navigation, its page gone). With no handler to ask, each default
// answer is one line of the log (a page asking again and again gets a few
// lines, then one that counts the rest).
#include <atomic>

#include "engine/browser_impl.h"
#include "engine/browser_view_bridge.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/scheme_mapping.h"
#include "platform/steady_clock.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// window.open calls remembered until their pages attach, at most.
constexpr size_t kMaxPendingPopups = 16;

// A page's dialog text as one short log line: control characters (a line
// break could forge a line of its own) become blanks, and it is cut to at
// most 120 bytes, on a character boundary.
std::string OneLineExcerpt(const std::string& text) {
  constexpr size_t kMaxBytes = 120;
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
  if (line.size() <= kMaxBytes) return line;
  size_t cut = kMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + "…";
}

// Any thread; the answer is sent from the UI thread to the dialog it was
// made for, unless the browser has gone or that dialog has closed by then
// (a late answer never reaches a dialog the page asked after it).
class JSDialogCallbackImpl : public CefJSDialogCallback {
 public:
  JSDialogCallbackImpl(platform::WeakPtr<BrowserImpl> browser, int serial, bool default_accept)
      : browser_(std::move(browser)), serial_(serial), default_accept_(default_accept) {}
  ~JSDialogCallbackImpl() override { Answer(default_accept_, ""); }
  void Continue(bool success, const CefString& user_input) override { Answer(success, user_input); }

 private:
  void Answer(bool accept, const CefString& input) {
    if (answered_.exchange(true)) return;
    PostUi([browser = browser_, serial = serial_, accept, text = input.ToString()] {
      if (browser) browser->AnswerDialog(serial, accept, text);
    });
  }

  platform::WeakPtr<BrowserImpl> browser_;
  int serial_;
  bool default_accept_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(JSDialogCallbackImpl);
};

}  // namespace

// ---- popups ----

void BrowserImpl::OnWindowOpenEvent(const std::string&, const json& params) {
  PendingPopup popup;
  popup.url = params.value("url", "");
  popup.frame_name = params.value("windowName", "");
  popup.user_gesture = params.value("userGesture", false);
  popup.has_features =
      params.contains("windowFeatures") && params["windowFeatures"].is_array() && !params["windowFeatures"].empty();
  pending_popups_.push_back(popup);
  if (pending_popups_.size() > kMaxPendingPopups) pending_popups_.pop_front();
}

void BrowserImpl::OnPopupAttached(const std::string& session_id, const json& target_info) {
  CEF_REQUIRE_UI_THREAD();
  PendingPopup pending;
  if (!pending_popups_.empty()) {
    pending = pending_popups_.front();
    pending_popups_.pop_front();
  } else {
    pending.url = target_info.value("url", "");
  }
  AttachPopupPage(session_id, target_info, pending);
}

bool BrowserImpl::MaybeExpectNewTabPage(const json& params) {
  const std::string kind = params.value("disposition", "");
  if (kind != "newTab" && kind != "newWindow") return false;
  // Chromium reports a tab in front and one behind alike; a middle click and
  // Ctrl+click, the usual ways, ask for one behind.
  const WindowOpenDisposition disposition = kind == "newTab" ? CEF_WOD_NEW_BACKGROUND_TAB : CEF_WOD_NEW_WINDOW;
  host_->ExpectNewTabPage({target_id_, params.value("url", ""), static_cast<int>(disposition)});
  return true;
}

void BrowserImpl::OnNewTabPageAttached(const std::string& session_id, const json& target_info,
                                       const std::string& wire_url, int disposition) {
  CEF_REQUIRE_UI_THREAD();
  PendingPopup pending;
  pending.url = wire_url;
  pending.user_gesture = true;
  pending.disposition = static_cast<WindowOpenDisposition>(disposition);
  AttachPopupPage(session_id, target_info, pending);
}

void BrowserImpl::AttachPopupPage(const std::string& session_id, const json& target_info,
                                  const PendingPopup& pending) {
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
  const WindowOpenDisposition disposition =
      pending.disposition ? *pending.disposition
                          : (pending.has_features ? CEF_WOD_NEW_POPUP : CEF_WOD_NEW_FOREGROUND_TAB);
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

// ---- dialogs ----

void BrowserImpl::OnDialogOpeningEvent(const std::string&, const json& params) {
  if (!host_->connection()) return;
  const std::string type = params.value("type", "alert");
  open_dialog_type_ = type;
  const int serial = ++dialog_serial_;
  const bool is_alert = type == "alert";
  const bool is_unload = type == "beforeunload";
  const std::string frame_id = params.value("frameId", "");
  if (!frame_id.empty() && frame_id != target_id_) subframe_asked_ = true;
  if (subframe_asked_ && closing()) {
    // A page on its way out asks from below its top: the question is left
    // to Chromium, which ends it with the page (browser_close.cc), and a
    // page still running its unload handlers is closed without them.
    LeaveDialogsToChromium();
    if (state_ == LifeState::kClosingPage) CloseTargetNow();
    return;
  }
  if (!is_unload && navigation_watch_.HoldsNavigation(platform::SteadyNowMs())) {
    LOG(INFO) << "a page asks dialog after dialog while it is sent elsewhere; a new page takes its place";
    ReplaceAskingPage(std::string(navigation_watch_.url()));
    return;
  }
  CefRefPtr<JSDialogCallbackImpl> callback = new JSDialogCallbackImpl(GetWeakPtr(), serial, is_alert || is_unload);
  CefRefPtr<CefJSDialogHandler> handler = client_ ? client_->GetJSDialogHandler() : nullptr;
  const CefString message = params.value("message", "");
  bool asked = false;
  bool suppress = false;
  if (handler && live()) {
    if (is_unload) {
      asked = handler->OnBeforeUnloadDialog(this, message, false, callback);
    } else {
      const cef_jsdialog_type_t dialog_type =
          is_alert ? JSDIALOGTYPE_ALERT : (type == "confirm" ? JSDIALOGTYPE_CONFIRM : JSDIALOGTYPE_PROMPT);
      asked = handler->OnJSDialog(this, FromWireUrl(params.value("url", "")), dialog_type, message,
                                  params.value("defaultPrompt", ""), callback, suppress);
    }
  }
  if (asked) {
    dialog_with_handler_ = true;
    return;
  }
  if (suppress) {
    callback->Continue(false, "");
    return;
  }
  LogDefaultDialogAnswer(type, params.value("url", ""), params.value("message", ""));
  // The callback's default answer, sent as it is released.
}

void BrowserImpl::AnswerDialog(int serial, bool accept, const std::string& prompt_text) {
  CEF_REQUIRE_UI_THREAD();
  if (serial != dialog_serial_ || open_dialog_type_.empty()) return;
  if (open_dialog_type_ == "beforeunload" && !accept) stay_answered_ = true;
  json params = {{"accept", accept}};
  if (accept && !prompt_text.empty()) params["promptText"] = prompt_text;
  SendToPage(dt::kPageHandleJavaScriptDialog, std::move(params));
}

void BrowserImpl::WatchNavigationForDialogs(const std::string& url) {
  if (state_ != LifeState::kLive || is_popup_ || target_id_.empty()) return;
  const bool question_open = !open_dialog_type_.empty() && open_dialog_type_ != "beforeunload";
  if (question_open) DismissOpenDialog();
  navigation_watch_.Start(url, platform::SteadyNowMs(), question_open);
  watched_from_origin_ = renderer_gone_ ? std::string() : UrlOrigin(LastPageUrl());
  const int64_t until = navigation_watch_.until_ms();
  PostUi(WhileOpen([until](BrowserImpl* self) {
           if (!self->navigation_watch_.HeldToItsEnd(until)) return;
           LOG(INFO) << "a page that asked while it was sent elsewhere never let the navigation commit; a new page "
                        "takes its place";
           const std::string target = self->navigation_watch_.url();
           self->navigation_watch_.End();
           self->ReplaceAskingPage(target);
         }),
         DialogNavigationWatch::kWatchMs);
}

void BrowserImpl::WatchCommittedDocument(int stops_left) {
  const int serial = ++committed_document_serial_;
  CheckScriptBusy(
      [serial, stops_left](BrowserImpl* self, bool busy) {
        if (!busy || serial != self->committed_document_serial_) return;
        LOG(WARNING) << "the page a navigation committed has answered nothing for " << kStuckDocumentWaitMs
                     << " ms (a script of the page it left holds their renderer); that script is stopped";
        self->SendToPage(dt::kRuntimeTerminateExecution, json::object());
        // The page it left may start another before Chromium freezes it.
        if (stops_left > 1) self->WatchCommittedDocument(stops_left - 1);
      },
      kStuckDocumentWaitMs);
}

void BrowserImpl::EndHandlerDialog() {
  if (!std::exchange(dialog_with_handler_, false)) return;
  if (CefRefPtr<CefJSDialogHandler> handler = client_ ? client_->GetJSDialogHandler() : nullptr) {
    handler->OnDialogClosed(this);
  }
}

void BrowserImpl::LogDefaultDialogAnswer(const std::string& type, const std::string& wire_url,
                                         const std::string& message) {
  const int64_t now = platform::SteadyNowMs();
  while (!dialog_log_times_ms_.empty() && now - dialog_log_times_ms_.front() > kDialogLogWindowMs) {
    dialog_log_times_ms_.pop_front();
  }
  if (static_cast<int>(dialog_log_times_ms_.size()) >= kDialogLogLines) {
    ++dialogs_unlogged_;
    return;
  }
  dialog_log_times_ms_.push_back(now);
  const bool stays = type == "alert" || type == "beforeunload";
  LOG(WARNING) << "a page dialog (" << type << ") of " << UrlOrigin(FromWireUrl(wire_url)) << " was answered "
               << (stays ? (type == "alert" ? "OK" : "\"leave\"") : "Cancel") << " with no one to ask: \""
               << OneLineExcerpt(message) << "\""
               << (dialogs_unlogged_ ? " (" + std::to_string(std::exchange(dialogs_unlogged_, 0)) +
                                           " more of this page's dialogs were answered the same way unlogged)"
                                     : std::string());
}

}  // namespace cef_engine
