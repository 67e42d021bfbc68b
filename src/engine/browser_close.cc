// A browser's life from creation to close: the one table of allowed state
// changes, and the close paths that walk it. A close asked by the
// application runs the page's unload handlers (CloseBrowser(false)) or asks
// the client's DoClose at once (force). A dialog the page has open is
// answered first, and a page that has not gone a few seconds after it was
// asked (busy in a script, asking dialog after dialog) is closed without its
// unload handlers, unless its unload question waits for an answer. A page
// whose frame below the top has asked a question is closed without its
// unload handlers from the start, and its questions are left to Chromium
// before its target is closed: Chromium ends its whole browser process when
// a page closes while such a frame's question is with DevTools, or comes
// while the page goes, and the frame may ask again as soon as its last
// question is answered. (A script asking in a loop answers nothing in the
// meantime, so its questions cannot be ended first.) A page's script still
// busy once its questions are left (asking on, or in a loop) is stopped
// before its target goes, as for any page busy in a script. DoClose
// may keep the browser until its view leaves its parent. A close asked by
// the page (window.close) asks DoClose first. Whatever the road, the
// browser ends in OnTargetGone, which tells the client once and lets every
// late reply fall away.
#include "engine/browser_impl.h"

#include "engine/browser_view_bridge.h"
#include "engine/cef_log.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/download_tracker.h"
#include "platform/first_call.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

}  // namespace

void BrowserImpl::MoveTo(LifeState next) {
  using S = LifeState;
  struct Transition {
    S from;
    S to;
  };
  static constexpr Transition kAllowed[] = {
      {S::kCreating, S::kCreatingCloseAsked},
      {S::kCreating, S::kLive},
      {S::kCreating, S::kClosed},
      {S::kCreatingCloseAsked, S::kLive},
      {S::kCreatingCloseAsked, S::kClosed},
      {S::kLive, S::kClosingPage},
      {S::kLive, S::kClosingTarget},
      {S::kLive, S::kClosed},
      {S::kClosingPage, S::kLive},  // a beforeunload dialog answered "stay"
      {S::kClosingPage, S::kClosingTarget},  // the page did not go in time
      {S::kClosingPage, S::kClosed},
      {S::kClosingTarget, S::kWaitingForView},
      {S::kClosingTarget, S::kClosed},
      {S::kWaitingForView, S::kClosingTarget},
      {S::kWaitingForView, S::kClosed},
  };
  bool allowed = false;
  for (const Transition& transition : kAllowed) {
    if (transition.from == state_ && transition.to == next) allowed = true;
  }
  DCHECK(allowed) << "browser " << id_ << ": no way from state " << static_cast<int>(state_) << " to "
                  << static_cast<int>(next);
  state_ = next;
  // Nothing deferred reaches a closed browser.
  if (next == S::kClosed) weak_factory_.InvalidateWeakPtrs();
}

bool BrowserImpl::live() const {
  switch (state_) {
    case LifeState::kLive:
    case LifeState::kClosingPage:
    case LifeState::kWaitingForView:
    case LifeState::kClosingTarget:
      return true;
    default:
      return false;
  }
}

bool BrowserImpl::closing() const {
  return state_ != LifeState::kCreating && state_ != LifeState::kLive && state_ != LifeState::kClosed;
}

bool BrowserImpl::IsReadyToBeClosed() {
  CEF_REQUIRE_UI_THREAD();
  return state_ != LifeState::kLive;
}

void BrowserImpl::OnCreateFailed(const std::string& why) {
  CEF_REQUIRE_UI_THREAD();
  if (state_ == LifeState::kClosed) return;
  if (remaking_page_) {
    // No page in place of the one that went: the browser closes.
    LOG(ERROR) << "could not make a page again: " << why;
    remaking_page_ = false;
    OnTargetGone();
    return;
  }
  LOG(ERROR) << "could not create a browser: " << why;
  MoveTo(LifeState::kClosed);
  ForgetLiveBrowser(id_, this);
}

void BrowserImpl::CloseBrowser(bool force_close) {
  CEF_REQUIRE_UI_THREAD();
  if (state_ == LifeState::kCreating) {
    MoveTo(LifeState::kCreatingCloseAsked);  // closed as soon as it exists
    return;
  }
  if (state_ == LifeState::kClosingPage && force_close) {
    // A page still running its unload handlers is closed without them.
    CloseTargetNow();
    return;
  }
  if (state_ == LifeState::kClosingPage && stay_answered_) {
    // The page stays, but Chromium has not said so yet: this close is a
    // new one.
    close_after_stay_ = true;
    return;
  }
  if (state_ != LifeState::kLive) return;
  // A dialog the page has open is answered first: the page cannot go while
  // it waits for one.
  if (!subframe_asked_) DismissOpenDialog();
  if (!force_close && !subframe_asked_) {
    // Unload handlers run; a beforeunload dialog may keep the page, else the
    // page goes and OnTargetGone asks DoClose.
    MoveTo(LifeState::kClosingPage);
    const int serial = ++page_close_serial_;
    const bool sent = CheckScriptBusy([serial](BrowserImpl* self, bool busy) {
      if (self->state_ != LifeState::kClosingPage || self->page_close_serial_ != serial) return;
      if (busy) self->SendToPage(dt::kRuntimeTerminateExecution, json::object());
      // A page that cannot run its unload handlers closes as if it had
      // none: Chromium's own error page (a failed load) refuses Page.close,
      // and a close left waiting there would keep the whole program from
      // ending.
      const bool asked = self->SendToPage(dt::kPageClose, json::object(),
                                          self->WhileOpen([](BrowserImpl* self, bool ok, const json& result) {
                                            if (ok || self->state_ != LifeState::kClosingPage) return;
                                            LOG(INFO) << "the page refused to close (" << result.dump()
                                                      << "); closing it without its unload handlers";
                                            self->CloseTargetNow();
                                          }));
      if (asked) return self->WatchPageClose(serial);
      self->CloseTargetNow();
    });
    if (sent) return;
    MoveTo(LifeState::kLive);
  }
  CloseTargetNow();
}

bool BrowserImpl::CheckScriptBusy(std::function<void(BrowserImpl*, bool busy)> then, int wait_ms) {
  // A page busy in a script answers nothing. Chromium closes it all the
  // same, but the page may share its renderer with the page that opened it
  // (or others of its site), where the script would run on after its
  // target has gone and hold them all: the caller stops it first, from the
  // renderer's IO thread. An idle page is never sent that stop, which would
  // wait for the next script its renderer runs, whichever page's, and end
  // it.
  platform::FirstCall<BrowserImpl*, bool> answer(std::move(then));
  const bool sent = SendToPage(dt::kRuntimeEvaluate, {{"expression", "0"}},
                               WhileOpen([answer](BrowserImpl* self, bool, const json&) { answer(self, false); }));
  if (sent) PostUi(WhileOpen([answer](BrowserImpl* self) { answer(self, true); }), wait_ms);
  return sent;
}

void BrowserImpl::DismissOpenDialog() {
  if (open_dialog_type_.empty() || open_dialog_type_ == "beforeunload") return;
  SendToPage(dt::kPageHandleJavaScriptDialog, {{"accept", false}});
}

void BrowserImpl::LeaveDialogsToChromium() {
  // Chromium's DevTools hands a question back to its own handling when the
  // page domain is turned off, and sends it none after; the sessions' order
  // puts this before the close of the target.
  SendToPage(dt::kPageDisable, json::object());
  if (DevToolsConnection* connection = host_->connection()) {
    for (const auto& child : child_sessions_) connection->Send(child, dt::kPageDisable, json::object());
  }
  open_dialog_type_.clear();
  EndHandlerDialog();
}

void BrowserImpl::WatchPageClose(int serial) {
  PostUi(WhileOpen([serial](BrowserImpl* self) {
           if (self->state_ != LifeState::kClosingPage || self->page_close_serial_ != serial) return;
           // Its unload question waits for the person: the page is not
           // hanging, it waits for an answer.
           if (self->open_dialog_type_ == "beforeunload") return self->WatchPageClose(serial);
           LOG(WARNING) << "a page did not close within " << kPageCloseWaitMs
                        << " ms (a script busy, or a dialog after another); closing it without its unload handlers";
           self->DismissOpenDialog();
           self->CloseTargetNow();
         }),
         kPageCloseWaitMs);
}

void BrowserImpl::CloseTargetNow() {
  MoveTo(LifeState::kClosingTarget);
  CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
  const bool keep = life && life->DoClose(this);
  if (state_ != LifeState::kClosingTarget) return;  // DoClose itself ended the close
  if (keep && view_ && ViewIsAttached(view_)) {
    MoveTo(LifeState::kWaitingForView);
    return;
  }
  CompleteClose();
}

bool BrowserImpl::TryCloseBrowser() {
  CEF_REQUIRE_UI_THREAD();
  if (state_ == LifeState::kClosed) return true;
  if (!closing()) CloseBrowser(false);
  return false;
}

void BrowserImpl::OnDialogClosedEvent(const std::string&, const json& params) {
  const std::string type = std::exchange(open_dialog_type_, "");
  EndHandlerDialog();
  // A beforeunload answered with "stay" ends a close the page was asked for;
  // a confirm or prompt the page's script asks meanwhile (cancelled, or
  // dismissed as the page goes) does not.
  const bool page_script_dialog = type == "alert" || type == "confirm" || type == "prompt";
  stay_answered_ = false;
  const bool close_again = std::exchange(close_after_stay_, false);
  if (!page_script_dialog && state_ == LifeState::kClosingPage && !params.value("result", true)) {
    MoveTo(LifeState::kLive);
    if (close_again) CloseBrowser(false);
  }
}

void BrowserImpl::OnViewDetached() {
  CEF_REQUIRE_UI_THREAD();
  if (state_ != LifeState::kWaitingForView) return;
  MoveTo(LifeState::kClosingTarget);
  CompleteClose();
}

void BrowserImpl::OnViewDestroyed() {
  CEF_REQUIRE_UI_THREAD();
  view_ = nullptr;
  switch (state_) {
    case LifeState::kCreating:
      MoveTo(LifeState::kCreatingCloseAsked);
      return;
    case LifeState::kCreatingCloseAsked:
    case LifeState::kClosed:
      return;
    case LifeState::kLive:
      MoveTo(LifeState::kClosingPage);
      break;
    case LifeState::kWaitingForView:
      MoveTo(LifeState::kClosingTarget);
      break;
    case LifeState::kClosingPage:
    case LifeState::kClosingTarget:
      break;
  }
  CompleteClose();
}

void BrowserImpl::OnEngineHookClose(int context_id) {
  CefRefPtr<FrameImpl> frame = FrameOfContext(context_id);
  if (state_ != LifeState::kLive || !frame || !frame->IsMain()) return;
  // The page asks: the client's DoClose may keep the browser open.
  CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
  if (life && life->DoClose(this)) return;
  if (state_ != LifeState::kLive) return;  // DoClose itself closed the browser
  MoveTo(LifeState::kClosingTarget);
  CompleteClose();
}

void BrowserImpl::CompleteClose() {
  DevToolsConnection* connection = host_->connection();
  if (!connection || target_id_.empty()) {
    OnTargetGone();
    return;
  }
  if (!subframe_asked_) return CloseTarget();
  if (std::exchange(asking_page_closing_, true)) return;  // under way already
  LeaveDialogsToChromium();
  // Its script may still be asking (Chromium's own handling now answers
  // it, or holds it in a question until the page goes), or stuck in a loop
  // the questions no longer slow: it is stopped before the target goes.
  const bool sent = CheckScriptBusy([](BrowserImpl* self, bool busy) {
    if (busy) self->SendToPage(dt::kRuntimeTerminateExecution, json::object());
    self->CloseTarget();
  });
  if (!sent) CloseTarget();
}

void BrowserImpl::CloseTarget() {
  host_->KeepSessionPage(this);
  SendCloseTarget(kCloseTargetAttempts);
}

void BrowserImpl::SendCloseTarget(int attempts_left) {
  DevToolsConnection* connection = host_->connection();
  if (!connection) {
    OnTargetGone();
    return;
  }
  // Once Chromium has said yes, the page is as good as gone: the browser is
  // closed then, not when Chromium has finished tearing the page down (about
  // a third of a second, longer on a busy machine). A context let go with its
  // last browser asks its Chromium to close at once, rather than behind that
  // work, and Chromium's own close flushes the profile's cookies and storage
  // all the same. The host sees to it that the page does go.
  connection->Send("", dt::kTargetCloseTarget, {{"targetId", target_id_}},
                   WhileOpen([attempts_left](BrowserImpl* self, bool ok, const json&) {
                     if (ok) self->host_->CloseTargetUntilGone(self->target_id_, attempts_left - 1);
                     self->OnTargetGone();
                   }));
  // Chromium can keep a page whose first load is still under way open through
  // a close request and report nothing: ask again, and after the last request
  // give the target up (its process ends with its context), so a window's
  // close never waits on it for ever.
  PostUi(WhileOpen([attempts_left](BrowserImpl* self) {
           if (attempts_left > 1) {
             self->SendCloseTarget(attempts_left - 1);
             return;
           }
           LOG(WARNING) << "a page did not close when asked; it is given up";
           self->OnTargetGone();
         }),
         kCloseTargetRetryMs);
}

void BrowserImpl::OnTargetGone() {
  CEF_REQUIRE_UI_THREAD();
  if (state_ == LifeState::kClosed) return;
  const bool was_live = live();
  const bool do_close_answered = state_ == LifeState::kWaitingForView || state_ == LifeState::kClosingTarget;
  CefRefPtr<BrowserImpl> keep = this;
  MoveTo(LifeState::kClosed);
  FailProgramCalls();
  // Whoever waits for the history hears that the browser is gone.
  for (auto& waiter : std::exchange(history_settle_waiters_, {})) PostUi(std::move(waiter));
  CloseDevTools();  // the DevTools window goes with the page it inspects
  DestroyAllContexts();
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
    if (life && !do_close_answered) life->DoClose(this);
    if (view_) NotifyViewBrowserDestroyed(view_, this);
    if (life) life->OnBeforeClose(this);
  }
  for (auto& [id, frame] : frames_) frame->Detach();
  observers_.clear();
  observer_refs_.clear();
  bindings_.clear();
  // Last: the client's close handlers may still look the browser up by id.
  ForgetLiveBrowser(id_, this);
}

}  // namespace cef_engine
