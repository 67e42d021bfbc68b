// A page made again when Chromium took it away by itself. A browser's page
// goes only when the application closes it, or so the application expects;
// but Chromium can still end a page target on its own (its window's close
// and quit commands, or anything else it does to its windows), and its
// whole process can end (killed, crashed, out of memory). Such a page is
// made again in the same browser, as a page whose renderer ended: the
// client hears OnRenderProcessTerminated, the browser gets a fresh target
// with its bindings and new-document scripts in place, and the page loads
// its last address again (a reload asked meanwhile loads that address too).
// The browser keeps its identifier, its view and its client, so nothing the
// application holds goes stale. A single page that keeps going (more than a
// few times a minute), a popup, or a page of a process that is ending is
// closed as before; the pages of an ended process are made again once its
// host has started a new one (the host bounds how often). A page asking
// dialog after dialog, and so keeps a navigation from happening
// (dialog_navigation_watch.h), is replaced the same way by a page that loads
// the new address, without the client hearing of a renderer's end, and the
// old page is closed.
#include "engine/browser_impl.h"

#include "engine/cef_browser_view.h"
#include "engine/cef_log.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "platform/steady_clock.h"

namespace cef_engine {

bool BrowserImpl::RemakeVanishedPage() {
  CEF_REQUIRE_UI_THREAD();
  if (state_ != LifeState::kLive || is_popup_ || !host_->connection() || !host_->running()) return false;
  const int64_t now = platform::SteadyNowMs();
  while (!remake_times_ms_.empty() && now - remake_times_ms_.front() > kRemakeWindowMs) remake_times_ms_.pop_front();
  if (static_cast<int>(remake_times_ms_.size()) >= kMaxRemakesPerWindow) {
    LOG(WARNING) << "the page of browser " << id_ << " keeps being closed by the engine; it is not made again";
    return false;
  }
  remake_times_ms_.push_back(now);
  const std::string url = LastPageUrl();
  LOG(WARNING) << "the engine closed the page of browser " << id_ << " (" << url << ") by itself; it is made again";
  RemakePage(url, TS_ABNORMAL_TERMINATION, "the page was closed by the engine");
  return true;
}

bool BrowserImpl::RemakePageOfEndedProcess() {
  CEF_REQUIRE_UI_THREAD();
  if (state_ == LifeState::kCreating || state_ == LifeState::kCreatingCloseAsked) {
    // Its page was still on its way: the new process opens it. Nobody has
    // heard of the browser yet, so there is nothing to tell.
    if (is_popup_) return false;  // a page Chromium opened, gone with it
    ForgetPage();
    KeepBindingsForNextPage();
    host_->OpenPage(this, initial_url_);
    return true;
  }
  if (state_ != LifeState::kLive) return false;
  RemakePage(LastPageUrl(), TS_PROCESS_CRASHED, "the engine process ended");
  return true;
}

std::string BrowserImpl::LastPageUrl() const {
  CefRefPtr<FrameImpl> main = FindFrame(target_id_);
  std::string url = main ? main->GetURL().ToString() : "";
  // A page whose first load had not committed yet (a program page still
  // loading when its process ended) is made again with the address asked
  // for, not as a blank page nobody loads again.
  if ((url.empty() || url == "about:blank") && main && !main->pending_url.empty()) url = main->pending_url;
  if (url.empty() || url == "about:blank") url = restore_url_;
  return url;
}

void BrowserImpl::ForgetPage() {
  ReportFullscreen(false);
  FailProgramCalls();
  CloseDevTools();
  DestroyAllContexts();
  if (DevToolsConnection* connection = host_->connection()) {
    connection->RemoveEventHandler(session_id_);
    if (!program_session_.empty()) connection->RemoveEventHandler(program_session_);
    for (const auto& child : child_sessions_) connection->RemoveEventHandler(child);
  }
  if (!program_session_.empty() && state_ == LifeState::kLive) {
    for (auto& observer : observer_refs_) observer->OnDevToolsAgentDetached(this);
  }
  program_session_.clear();
  program_session_requested_ = false;
  child_sessions_.clear();
  session_id_.clear();
  for (auto& [frame_id, frame] : frames_) frame->Detach();
  frames_.clear();
  contexts_.clear();
  target_id_.clear();
  fetch_on_ = false;
  fetch_patterns_ = json::array();
  page_setup_in_flight_ = 0;
  navigation_waiters_.clear();
  document_reads_ = 0;
  stop_waiting_ = false;
  ++document_generation_;
  loading_ = false;
  can_go_back_ = false;
  can_go_forward_ = false;
  history_refreshes_pending_ = 0;
  load_end_deferred_ = false;
  history_step_pending_ = false;
  has_document_ = false;
  pending_popups_.clear();
  // Its question went with it.
  open_dialog_type_.clear();
  EndHandlerDialog();
  subframe_asked_ = false;
  navigation_watch_.End();
  ++committed_document_serial_;
}

void BrowserImpl::PrepareNextPage(const std::string& url) {
  // Forget the page that went: its sessions, frames, worlds and loads.
  ForgetPage();
  // The new page gets the bindings again once it runs; the engine's own
  // hooks install themselves as it attaches.
  KeepBindingsForNextPage();
  restore_url_ = url == "about:blank" ? "" : url;
  remaking_page_ = true;
  renderer_gone_ = false;
  ++page_generation_;
}

void BrowserImpl::RemakePage(const std::string& url, cef_termination_status_t status, const std::string& why) {
  PrepareNextPage(url);
  // The client hears it as the end of the page's renderer (pending queries
  // are cancelled, a UI page asks for its reload).
  if (CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr) {
    handler->OnRenderProcessTerminated(this, status, -1, why);
  }
  if (state_ != LifeState::kLive) return;  // the client closed the browser meanwhile
  host_->OpenPage(this, "about:blank");
}

void BrowserImpl::ReplaceAskingPage(const std::string& url) {
  // The old target's end is no longer this browser's: it is closed once
  // the new page runs, so the profile is never left without a page.
  const std::string asking = target_id_;
  // A page that asks as it loads is still in its own load, which the
  // navigation was to replace but never began a load of its own to: that
  // load ends with the page, and the client hears so, or it would take the
  // new page's load for the rest of it and never see the load the
  // navigation asked for begin. A load the navigation did begin goes on in
  // the new page.
  CefRefPtr<FrameImpl> main = FindFrame(target_id_);
  const bool own_load_ends = loading_ && main && main->navigation_replaces_load;
  host_->DropBrowser(this);
  PrepareNextPage(url);
  replaced_target_ = asking;
  if (own_load_ends) {
    if (CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr) {
      load->OnLoadingStateChange(this, false, can_go_back_, can_go_forward_);
    }
  }
  if (state_ != LifeState::kLive) return;  // the client closed the browser meanwhile
  host_->OpenPage(this, "about:blank");
}

void BrowserImpl::KeepBindingsForNextPage() {
  // A page that went before it ran still owes the bindings of the one
  // before it: those are kept too.
  bindings_to_restore_.merge(bindings_);
  bindings_.clear();
}

void BrowserImpl::RestorePageBindings() {
  auto bindings = std::move(bindings_to_restore_);
  bindings_to_restore_.clear();
  for (auto& [name, binding] : bindings) {
    if (!bindings_.count(name)) InstallPageBinding(name, binding.document_script, std::move(binding.on_call), binding.world_name);
  }
}

void BrowserImpl::OnRemadePageRunning() {
  remaking_page_ = false;
  RestorePageBindings();
  if (!replaced_target_.empty()) {
    const std::string replaced = std::exchange(replaced_target_, "");
    if (DevToolsConnection* connection = host_->connection()) {
      connection->Send("", devtools::kTargetCloseTarget, {{"targetId", replaced}});
      host_->CloseTargetUntilGone(replaced, kCloseTargetAttempts);
    }
  }
  // The window watches the page through a new session from now on: it is
  // laid out and drawn again, whether or not anything else moves on it.
  if (view_) view_->InvalidateLayout();
  if (!restore_url_.empty()) {
    blank_entry_in_history_ = true;
    Navigate(restore_url_);
  }
}

}  // namespace cef_engine
