// A browser's frame tree and its loads: frames come and go with the page's
// events, a committed navigation is the client's OnAddressChange and
// OnLoadStart, the page's stop is OnLoadEnd (or OnLoadError for a failed
// document request), and title, favicons, progress and history follow.
//
// The page's network traffic is not watched (that would cost every request
// a report): a document's HTTP status comes from its navigation timing
// entry, and a failed document shows as Chromium's error page committing
// with the failed address (Page.frameNavigated's unreachableUrl). Its error
// is the one Page.navigate answered when the program started that
// navigation, else the code the error page itself shows.
#include "engine/auto_resize_script.h"
#include "engine/browser_impl.h"

#include "engine/cef_parser.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/history_settle.h"
#include "engine/scheme_mapping.h"
#include "platform/first_call.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

constexpr char kViewSourcePrefix[] = "view-source:";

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

// The committed document's address and HTTP status (0 when it came from
// no HTTP response).
constexpr char kDocumentStatusExpression[] =
    "(() => { const entry = performance.getEntriesByType('navigation')[0];"
    " return [location.href, entry && entry.responseStatus || 0]; })()";

// The error code Chromium's error page shows ("ERR_CONNECTION_REFUSED"),
// read once the page has laid itself out, in a world of its own so nothing
// else can answer for it.
constexpr char kErrorPageWorld[] = "__engine_error_page";
constexpr char kErrorCodeExpression[] =
    "new Promise(done => { const read = () => { const e = document.querySelector('.error-code');"
    " done(e ? e.textContent.trim() : ''); };"
    " if (document.readyState === 'complete') read(); else window.addEventListener('load', read, {once: true}); })";

bool IsErrorCodeName(const std::string& text) {
  if (text.rfind("ERR_", 0) != 0 || text.size() == 4) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Right after a commit that moved the page to another renderer, Chromium
// refuses page commands for a moment ("Not attached to an active page"):
// the history is asked for again once the page may answer
// (BrowserImpl::WhenPageAttached), at most kHistoryAttempts times, before
// its last answer counts.
constexpr int kHistoryAttempts = 40;
// How long a load's end waits for the commit of a history step at most.
constexpr int kHistoryStepCommitMs = 3000;
// A navigation the page asked for whose load has not begun after this long
// counts as refused (dropped by the page or by Chromium without a trace).
constexpr int kRequestedNavigationStartMs = 2000;

}  // namespace

// ---- the frame tree ----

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

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
  CEF_REQUIRE_UI_THREAD();
  if (target_id_.empty()) return nullptr;
  return FindFrame(target_id_);
}

CefRefPtr<CefFrame> BrowserImpl::GetFrameByIdentifier(const CefString& identifier) {
  CEF_REQUIRE_UI_THREAD();
  return FindFrame(identifier.ToString());
}

size_t BrowserImpl::GetFrameCount() {
  CEF_REQUIRE_UI_THREAD();
  return frames_.size();
}

void BrowserImpl::GetFrameIdentifiers(std::vector<CefString>& identifiers) {
  CEF_REQUIRE_UI_THREAD();
  identifiers.clear();
  for (const auto& [id, frame] : frames_) identifiers.emplace_back(id);
}

void BrowserImpl::OnFrameAttachedEvent(const std::string&, const json& params) {
  FrameFor(params.value("frameId", ""), params.value("parentFrameId", ""));
}

void BrowserImpl::OnFrameDetachedEvent(const std::string&, const json& params) {
  if (params.value("reason", "") == "swap") return;
  auto it = frames_.find(params.value("frameId", ""));
  if (it != frames_.end() && it->first != target_id_) {
    it->second->Detach();
    frames_.erase(it);
  }
}

void BrowserImpl::OnFrameRequestedNavigationEvent(const std::string& session_id, const json& params) {
  CefRefPtr<FrameImpl> frame = FindFrame(params.value("frameId", ""));
  if (!frame) return;
  // A request for an external scheme never reaches the document requests
  // that read the reason; it must not be left behind for the next one.
  if (MaybeReportExternalScheme(session_id, frame, params.value("url", ""))) return;
  if (MaybeExpectNewTabPage(params)) return;
  frame->requested_navigation_reason = params.value("reason", "");
  // Reported while the page runs the script or the click that asked, so
  // before the answer to whoever made it do that: a step through the
  // history asked for next knows to wait for this navigation's commit.
  if (!frame->IsMain() || params.value("disposition", "currentTab") != "currentTab") return;
  requested_navigation_pending_ = true;
  requested_navigation_loading_ = false;
  const int serial = ++requested_navigation_serial_;
  PostUi(WhileOpen([serial](BrowserImpl* self) {
           if (serial == self->requested_navigation_serial_ && !self->requested_navigation_loading_) {
             self->EndRequestedNavigation();
           }
         }),
         kRequestedNavigationStartMs);
}

void BrowserImpl::EndRequestedNavigation() {
  if (!requested_navigation_pending_) return;
  requested_navigation_pending_ = false;
  requested_navigation_loading_ = false;
  MaybeRunSettleWaiters();
}

bool BrowserImpl::HistorySettled() const {
  return !requested_navigation_pending_ && !history_step_pending_ && history_refreshes_pending_ == 0;
}

void BrowserImpl::WhenHistorySettled(std::function<void()> done) {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) {
    PostUi(std::move(done));
    return;
  }
  history_settle_waiters_.push_back(std::move(done));
  MaybeRunSettleWaiters();
}

void BrowserImpl::MaybeRunSettleWaiters() {
  if (history_settle_waiters_.empty()) return;
  // Looked at from a task: a commit that ends a navigation asks for the
  // history right after, and the step must find that answer in.
  PostUi(WhileOpen([](BrowserImpl* self) {
    if (!self->HistorySettled()) return;
    for (auto& waiter : std::exchange(self->history_settle_waiters_, {})) waiter();
  }));
}

// ---- navigation ----

void BrowserImpl::OnFrameNavigatedEvent(const std::string& session_id, const json& params) {
  if (params.contains("frame")) OnFrameNavigated(session_id, params["frame"]);
}

void BrowserImpl::OnFrameNavigated(const std::string& session_id, const json& wire_frame) {
  const std::string id = wire_frame.value("id", "");
  CefRefPtr<FrameImpl> frame = FrameFor(id, wire_frame.value("parentId", ""));
  const std::string url = wire_frame.value("url", "") + wire_frame.value("urlFragment", "");
  bool watched_commit = false;
  if (frame->IsMain()) {
    history_step_pending_ = false;
    restore_url_.clear();
    // A document that may share its renderer with the live page it left.
    watched_commit = navigation_watch_.until_ms() != 0 && !renderer_gone_ && !watched_from_origin_.empty() &&
                     UrlOrigin(FromWireUrl(url)) == watched_from_origin_;
    navigation_watch_.End();  // the new document's dialogs are its own
    // The first document after the renderer ended runs in a new one: what
    // watched the page through a session of its own starts again.
    if (std::exchange(renderer_gone_, false)) ++page_generation_;
    EndRequestedNavigation();
  }
  // Chromium's error page keeps the address of the page that failed.
  if (url.rfind("chrome-error://", 0) == 0) {
    const std::string unreachable = wire_frame.value("unreachableUrl", "");
    if (!unreachable.empty()) OnErrorPageCommitted(session_id, frame, unreachable);
    // The failed address is a history entry of its own.
    if (frame->IsMain() && live()) RefreshHistory();
    return;
  }
  // A page's source committing reports the page's own address; the frame
  // keeps "view-source:" in front as long as that is what it shows (the
  // navigation asked for it, or a reload of the source).
  const std::string committed = FromWireUrl(url);
  const std::string source = kViewSourcePrefix + committed;
  const bool shows_source = frame->IsMain() && (frame->pending_url == source ||
                                                (frame->pending_url.empty() && frame->GetURL().ToString() == source));
  frame->set_url(shows_source ? source : committed);
  frame->set_name(wire_frame.value("name", ""));
  frame->pending_url.clear();
  for (auto& [context_id, record] : contexts_) {
    if (record.frame_id == id && record.is_default && !record.announced && live()) AnnounceContext(context_id);
  }
  if (!live()) return;
  if (frame->IsMain()) {
    // A new document is never full-screen, whatever the old one showed.
    ReportFullscreen(false);
    frame->navigate_error_url.clear();
    frame->navigate_error_text.clear();
    if (!has_document_) {
      has_document_ = true;
      for (auto& [context_id, record] : contexts_) {
        if (record.frame_id == id && record.is_default && !record.announced) AnnounceContext(context_id);
      }
    }
    ReadDocumentStatus(frame, url);
    if (watched_commit) WatchCommittedDocument(kStuckDocumentStops);
    // The sizing script is registered for new documents, but a document whose
    // commit was already under way when it was registered never runs it, and
    // would never report its size: it is run here too (a no-op where the
    // document already ran it).
    if (auto_resize_ && url.rfind("about:", 0) != 0) Evaluate(AutoResizeScript(), 0);
    // A blank document needs nothing, and one may still commit while a
    // navigation the engine set Fetch up for is on its way.
    if (url.rfind("about:", 0) != 0) WatchRequestsFor(committed, nullptr);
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

void BrowserImpl::OnNavigateAnswer(const std::string& url, bool ok, const json& result) {
  const std::string error = ok ? result.value("errorText", "") : "";
  // A download or a refused navigation commits nothing the page waits for.
  if (!ok || !error.empty() || result.value("isDownload", false)) navigation_watch_.End();
  CefRefPtr<FrameImpl> main = FindFrame(target_id_);
  if (error.empty() || !main) return;
  if (error == "net::ERR_ABORTED") {
    // Stopped, replaced or turned into a download: no error page follows.
    ReportLoadError(main, error, ToWireUrl(url));
    return;
  }
  // Chromium answers before the error page commits.
  main->navigate_error_url = ToWireUrl(url);
  main->navigate_error_text = error;
}

void BrowserImpl::OnErrorPageCommitted(const std::string& session_id, CefRefPtr<FrameImpl> frame,
                                       const std::string& wire_url) {
  frame->load_failed = true;
  if (frame->IsMain() && !frame->navigate_error_text.empty() && frame->navigate_error_url == wire_url) {
    const std::string error = frame->navigate_error_text;
    frame->navigate_error_text.clear();
    frame->navigate_error_url.clear();
    ReportLoadError(frame, error, wire_url);
    return;
  }
  DevToolsConnection* connection = host_->connection();
  if (!connection) return;
  const bool main = frame->IsMain();
  if (main) ++document_reads_;
  const int generation = document_generation_;
  auto report = WhileOpen([frame, wire_url, main, generation](BrowserImpl* self, const std::string& code) {
    // A load that started meanwhile has its own outcome.
    if (!main || generation == self->document_generation_) {
      self->ReportLoadError(frame, IsErrorCodeName(code) ? "net::" + code : "net::ERR_FAILED", wire_url);
    }
    if (main) self->OnDocumentReadDone();
  });
  // Asked on the session that reported the page: an error page in an
  // out-of-process frame lives in another renderer.
  auto weak_connection = connection->GetWeakPtr();
  connection->Send(
      session_id, dt::kPageCreateIsolatedWorld, {{"frameId", frame->id()}, {"worldName", kErrorPageWorld}},
      [weak_connection, session_id, report](bool ok, const json& world) {
        const int context_id = ok ? world.value("executionContextId", 0) : 0;
        if (!weak_connection || context_id == 0) return report("");
        weak_connection->Send(session_id, dt::kRuntimeEvaluate,
                              {{"expression", kErrorCodeExpression}, {"contextId", context_id},
                               {"returnByValue", true}, {"awaitPromise", true}},
                              [report](bool ok, const json& result) {
                                const json value = ok && result.contains("result") && result["result"].is_object()
                                                       ? result["result"].value("value", json())
                                                       : json();
                                report(value.is_string() ? value.get<std::string>() : std::string());
                              });
      });
}

void BrowserImpl::ReportLoadError(CefRefPtr<FrameImpl> frame, const std::string& error_text,
                                  const std::string& wire_url) {
  if (!live()) return;
  if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
    load->OnLoadError(this, frame.get(), ErrorCodeFromText(error_text, false), error_text, FromWireUrl(wire_url));
  }
}

void BrowserImpl::ReadDocumentStatus(CefRefPtr<FrameImpl> frame, const std::string& wire_url) {
  ++document_reads_;
  const int generation = document_generation_;
  Evaluate(kDocumentStatusExpression, 0,
           WhileOpen([frame, wire_url, generation](BrowserImpl* self, bool ok, const json& result) {
             const json value = ok && result.contains("result") ? result["result"].value("value", json()) : json();
             // Only the document that committed: a later one has its own.
             if (generation == self->document_generation_ && value.is_array() && value.size() == 2 &&
                 value[0] == json(wire_url) && value[1].is_number_integer()) {
               frame->http_status = value[1].get<int>();
             }
             self->OnDocumentReadDone();
           }));
}

void BrowserImpl::OnDocumentReadDone() {
  if (document_reads_ > 0) --document_reads_;
  if (document_reads_ > 0 || !stop_waiting_) return;
  stop_waiting_ = false;
  if (CefRefPtr<FrameImpl> main = FindFrame(target_id_)) FinishStoppedLoading(main);
}

void BrowserImpl::OnNavigatedWithinDocumentEvent(const std::string&, const json& params) {
  CefRefPtr<FrameImpl> frame = FindFrame(params.value("frameId", ""));
  if (!frame) return;
  frame->set_url(FromWireUrl(params.value("url", "")));
  if (frame->IsMain()) {
    history_step_pending_ = false;
    navigation_watch_.End();  // the page stays: its questions are its own
    EndRequestedNavigation();
  }
  if (frame->IsMain() && live()) {
    if (CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr) {
      display->OnAddressChange(this, frame.get(), frame->GetURL());
    }
    RefreshHistory();
  }
}

// Chromium's history after each commit, published before the load's end
// (which waits for it), so a step asked for right after a load finds the
// state it steps through. The blank page a browser starts on is dropped
// once its first document has committed: there is no step back to it.
void BrowserImpl::RefreshHistory() {
  ++history_refreshes_pending_;
  auto publish = WhileOpen([](BrowserImpl* self, bool ok, const json& result) {
    --self->history_refreshes_pending_;
    bool changed = false;
    if (ok) {
      const int index = result.value("currentIndex", 0);
      const int count = result.contains("entries") ? static_cast<int>(result["entries"].size()) : 0;
      changed = self->can_go_back_ != (index > 0) || self->can_go_forward_ != (index + 1 < count);
      self->can_go_back_ = index > 0;
      self->can_go_forward_ = index + 1 < count;
    }
    if (self->history_refreshes_pending_ > 0 || !self->live()) return;
    self->MaybeRunSettleWaiters();
    if (self->load_end_deferred_ && !self->history_step_pending_) {
      self->load_end_deferred_ = false;
      self->ReportLoadEnd();
      return;
    }
    // A commit without a load of its own (a fragment, pushState) or an
    // answer after the load's end: the new state goes out as it is.
    CefRefPtr<CefLoadHandler> load = self->client_ ? self->client_->GetLoadHandler() : nullptr;
    if (changed && load) load->OnLoadingStateChange(self, self->loading_, self->can_go_back_, self->can_go_forward_);
  });
  AskHistory(WhileOpen([publish](BrowserImpl* self, bool ok, const json& result) {
               if (!ok || !self->blank_entry_in_history_) return publish(ok, result);
               const json& entries = result.contains("entries") ? result["entries"] : json::array();
               const int index = result.value("currentIndex", 0);
               if (index < 0 || index >= static_cast<int>(entries.size()) ||
                   entries[index].value("url", "") == "about:blank") {
                 return publish(ok, result);  // nothing committed yet
               }
               self->blank_entry_in_history_ = false;
               if (entries.size() != 2 || index != 1 || entries[0].value("url", "") != "about:blank") {
                 return publish(ok, result);
               }
               // Only the blank start and the current page: the reset drops
               // the one, then the history is read again.
               self->SendToPage(dt::kPageResetNavigationHistory, json::object(),
                                self->WhileOpen([publish](BrowserImpl* self, bool, const json&) {
                                  self->AskHistory(publish);
                                }));
             }));
}

void BrowserImpl::AskHistory(std::function<void(bool ok, const json& result)> done, int attempt) {
  const int reports = target_info_reports_;
  SendToPage(dt::kPageGetNavigationHistory, json::object(),
             WhileOpen([done, attempt, reports](BrowserImpl* self, bool ok, const json& result) {
               if (ok || attempt >= kHistoryAttempts) return done(ok, result);
               self->WhenPageAttached(reports,
                                      [done, attempt](BrowserImpl* self) { self->AskHistory(done, attempt + 1); });
             }));
}

void BrowserImpl::WhenPageAttached(int reports_when_asked, std::function<void(BrowserImpl*)> retry) {
  // The target reported since the command went: the session may be on the
  // committed page by now.
  if (target_info_reports_ != reports_when_asked) return retry(this);
  platform::FirstCall<BrowserImpl*> once(std::move(retry));
  page_attach_waiters_.push_back(once);
  PostUi(WhileOpen(once), kPageAttachWaitMs);
}

void BrowserImpl::GoBack() {
  CEF_REQUIRE_UI_THREAD();
  GoHistory(-1);
}

void BrowserImpl::GoForward() {
  CEF_REQUIRE_UI_THREAD();
  GoHistory(1);
}

void BrowserImpl::GoHistory(int delta) {
  AskHistory(WhileOpen([delta](BrowserImpl* self, bool ok, const json& result) {
               if (!ok || !result.contains("entries")) return;
               const int target = result.value("currentIndex", 0) + delta;
               if (target < 0 || target >= static_cast<int>(result["entries"].size())) return;
               self->history_step_pending_ = true;
               // A step taken while a page still loads replaces that load:
               // the step's own load is told apart from it.
               if (CefRefPtr<FrameImpl> main = self->FindFrame(self->target_id_)) {
                 main->navigation_replaces_load = self->loading_;
               }
               const int serial = ++self->history_step_serial_;
               self->SendToPage(dt::kPageNavigateToHistoryEntry,
                                {{"entryId", result["entries"][target].value("id", 0)}},
                                self->WhileOpen([](BrowserImpl* self, bool ok, const json&) {
                                  if (!ok) self->EndHistoryStepWait();
                                }));
               // A step that never commits (stopped, or refused) holds no
               // load's end for longer than this.
               PostUi(self->WhileOpen([serial](BrowserImpl* self) {
                        if (serial == self->history_step_serial_) self->EndHistoryStepWait();
                      }),
                      kHistoryStepCommitMs);
             }));
}

// ---- loading ----

void BrowserImpl::OnFrameStartedLoadingEvent(const std::string&, const json& params) {
  CefRefPtr<FrameImpl> frame = FindFrame(params.value("frameId", ""));
  if (!frame) return;
  if (frame->IsMain()) {
    // The last load's stop goes first, whatever is still unread about it.
    if (stop_waiting_) {
      stop_waiting_ = false;
      FinishStoppedLoading(frame);
    }
    ++document_generation_;
  }
  frame->load_failed = false;
  frame->http_status = 0;
  if (frame->IsMain() && requested_navigation_pending_) requested_navigation_loading_ = true;
  if (frame->IsMain() && loading_ && frame->navigation_replaces_load && live()) {
    // Chromium keeps the frame loading from the replaced load into the new
    // one; told as one load, a caller waiting for the load it asked for
    // would never see it begin. The replaced load ends here.
    loading_ = false;
    if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
      load->OnLoadingStateChange(this, false, can_go_back_, can_go_forward_);
    }
  }
  if (frame->IsMain()) frame->navigation_replaces_load = false;
  if (!frame->IsMain() || !live() || loading_) return;
  if (load_end_deferred_) {
    // The previous load's end still waited for its history: it goes first.
    load_end_deferred_ = false;
    ReportLoadEnd();
  }
  loading_ = true;
  if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
    load->OnLoadingStateChange(this, true, can_go_back_, can_go_forward_);
  }
  ReportProgress(0.1);
}

void BrowserImpl::OnFrameStoppedLoadingEvent(const std::string&, const json& params) {
  CefRefPtr<FrameImpl> frame = FindFrame(params.value("frameId", ""));
  if (!frame || !live()) return;
  if (frame->IsMain() && document_reads_ > 0) {
    stop_waiting_ = true;
    return;
  }
  FinishStoppedLoading(frame);
}

void BrowserImpl::FinishStoppedLoading(CefRefPtr<FrameImpl> frame) {
  if (!live()) return;
  CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr;
  if (load && !frame->load_failed && has_document_) load->OnLoadEnd(this, frame.get(), frame->http_status);
  if (!frame->IsMain() || !loading_) return;
  loading_ = false;
  // A load that ended without the commit of the navigation the page asked
  // for: that navigation was refused (no content, a download).
  EndRequestedNavigation();
  if (history_refreshes_pending_ > 0 || history_step_pending_) {
    load_end_deferred_ = true;  // reported with the history's answer
    return;
  }
  ReportLoadEnd();
}

void BrowserImpl::EndHistoryStepWait() {
  if (!history_step_pending_) return;
  history_step_pending_ = false;
  MaybeRunSettleWaiters();
  if (!load_end_deferred_ || history_refreshes_pending_ > 0 || !live()) return;
  load_end_deferred_ = false;
  ReportLoadEnd();
}

void BrowserImpl::ReportLoadEnd() {
  host_->ScheduleSessionCookieSave();
  host_->ScheduleSparePage();
  ReportProgress(1.0);
  if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
    load->OnLoadingStateChange(this, false, can_go_back_, can_go_forward_);
  }
  RefreshTitle();
  ReportFavicons();
}

void BrowserImpl::OnDomContentEvent(const std::string&, const json&) {
  if (loading_) ReportProgress(0.7);
  RefreshTitle();
}

void BrowserImpl::ReportProgress(double progress) {
  if (!live()) return;
  if (CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr) {
    display->OnLoadingProgressChange(this, progress);
  }
}

// ---- title and favicons ----

void BrowserImpl::OnTargetInfoChanged(const json& target_info) {
  CEF_REQUIRE_UI_THREAD();
  ReportTitle(target_info.value("title", ""));
  // Chromium reports a committed page's target once its session is on that
  // page: page commands it refused may go again.
  ++target_info_reports_;
  for (auto& retry : std::exchange(page_attach_waiters_, {})) retry(this);
}

void BrowserImpl::ReportTitle(const std::string& wire_title) {
  const std::string title = FromWireTitle(wire_title);
  if (!live() || title == title_) return;
  title_ = title;
  if (CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr) {
    display->OnTitleChange(this, title_);
  }
}

void BrowserImpl::RefreshTitle() {
  // Chromium does not always report a title set while the page parses.
  Evaluate("document.title", 0, WhileOpen([](BrowserImpl* self, bool ok, const json& result) {
             const json value = ok && result.contains("result") ? result["result"].value("value", json()) : json();
             if (value.is_string() && !value.get<std::string>().empty()) self->ReportTitle(value.get<std::string>());
           }));
}

void BrowserImpl::ReportFavicons() {
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (!display) return;
  const std::string script =
      "Array.from(document.querySelectorAll('link[rel~=\"icon\" i]')).map(l => l.href).filter(h => h)";
  Evaluate(script, 0, WhileOpen([display](BrowserImpl* self, bool ok, const json& result) {
             std::vector<std::string> icons;
             const json value =
                 result.contains("result") ? result["result"].value("value", json::array()) : json::array();
             if (ok && value.is_array()) {
               for (const auto& href : value) {
                 if (href.is_string()) icons.push_back(FromWireUrl(href.get<std::string>()));
               }
             }
             if (icons.empty()) {
               CefRefPtr<CefFrame> main = self->GetMainFrame();
               const std::string url = main ? main->GetURL().ToString() : "";
               if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
                 icons.push_back(UrlOrigin(url) + "/favicon.ico");
               }
             }
             if (icons == self->favicons_) return;
             self->favicons_ = icons;
             std::vector<CefString> list(icons.begin(), icons.end());
             display->OnFaviconURLChange(self, list);
           }));
}

void WhenHistorySettled(const CefRefPtr<CefBrowser>& browser, std::function<void()> done) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<BrowserImpl> impl = browser ? FindBrowserById(browser->GetIdentifier()) : nullptr;
  if (!impl) {
    PostUi(std::move(done));
    return;
  }
  impl->WhenHistorySettled(std::move(done));
}

// ---- the renderer ----

void BrowserImpl::OnTargetCrashed(const json& params) {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) return;
  DestroyAllContexts();
  const bool was_loading = std::exchange(loading_, false);
  renderer_gone_ = true;
  if (CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr) {
    const std::string status = params.value("status", "");
    handler->OnRenderProcessTerminated(this, status == "killed" ? TS_PROCESS_WAS_KILLED : TS_PROCESS_CRASHED,
                                       params.value("errorCode", -1), status);
  }
  // The load the renderer was in ended with it; the client hears that too,
  // or it would wait for that load's end for ever.
  if (!was_loading || !live()) return;
  if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
    load->OnLoadingStateChange(this, false, can_go_back_, can_go_forward_);
  }
}

}  // namespace cef_engine
