// A context host's targets: the browser-level session's events routed to
// the browser, download tracker or worker they concern; each attached
// target sorted into a page of ours, a popup, Chromium's own start page, a
// worker (the helper extension's or another) or something left alone; and
// the map from target ids to browsers.
#include <chrono>

#include "engine/browser_impl.h"
#include "engine/cef_app.h"
#include "engine/cef_client.h"
#include "engine/cef_log.h"
#include "engine/cef_request_context.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/download_tracker.h"
#include "engine/helper_extension.h"
#include "engine/request_interceptor.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- the browser-level session's events ----

void ContextHost::OnRootEvent(const std::string& method, const json& params) {
  if (method == dt::kEvAttachedToTarget) {
    OnAttached(params);
  } else if (method == dt::kEvDetachedFromTarget) {
    const std::string session = params.value("sessionId", "");
    worker_sessions_.erase(session);
    if (!session.empty() && session == helper_session_) OnHelperGone();
    for (auto& [target, browser] : browsers_by_target_) {
      if (browser->session_id() == session && !session.empty()) {
        OnTargetGone(target);
        break;
      }
    }
  } else if (method == dt::kEvTargetCreated) {
    // A page with no opener may be the one Chromium opens for a link asked
    // into a new tab; its first address tells which (it is empty by the
    // time the page attaches).
    const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
    if (info.value("type", "") == "page" && info.value("openerId", "").empty()) {
      new_tab_links_.OnPageCreated(info.value("targetId", ""), info.value("url", ""));
    }
  } else if (method == dt::kEvTargetDestroyed) {
    const std::string target_id = params.value("targetId", "");
    new_tab_links_.OnPageGone(target_id);
    if (!target_id.empty() && target_id == spare_page_) ForgetSparePage();
    closing_targets_.erase(target_id);
    OnTargetGone(target_id);
  } else if (method == dt::kEvTargetCrashed) {
    const std::string target_id = params.value("targetId", "");
    if (!target_id.empty() && target_id == spare_page_) {
      // The spare page's renderer ended: a browser given that page would
      // never load in it (Chromium runs nothing more in a page that was not
      // navigated since). A new spare page is asked for before the dead one
      // closes, so the profile is never left without a page.
      LOG(WARNING) << "the renderer of the spare page ended; a new spare page takes its place";
      ForgetSparePage();
      if (state_ == State::kRunning) OpenSparePage(false);
      connection_->Send("", dt::kTargetCloseTarget, {{"targetId", target_id}});
    } else if (CefRefPtr<BrowserImpl> browser = FindBrowserByTarget(target_id)) {
      if (browser->waiting_for_page() && !browser->remaking_page() && !browser->IsPopup()) {
        // A browser that took the spare page as its renderer ended, before
        // the end was known here: that page will never run. The browser is
        // given a page of its own instead, as if its page were still on its
        // way, and the dead one is closed.
        LOG(WARNING) << "the renderer of a new page ended before the page ran; the page is made again";
        browsers_by_target_.erase(target_id);
        connection_->Send("", dt::kTargetCloseTarget, {{"targetId", target_id}});
        browser->RemakePageOfEndedProcess();
      } else {
        browser->OnTargetCrashed(params);
      }
    }
  } else if (method == dt::kEvTargetInfoChanged) {
    const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
    if (CefRefPtr<BrowserImpl> browser = FindBrowserByTarget(info.value("targetId", ""))) {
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
  // A page nobody asked to close is made again rather than lost.
  if (browser->RemakeVanishedPage()) return;
  browser->OnTargetGone();
}

// ---- attached targets ----

void ContextHost::OnAttached(const json& params) {
  const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
  // The hold's own session (context_request_hold.cc): the target was
  // routed, or is waiting for the hold, already.
  if (hold_attaching_.count(info.value("targetId", "")) > 0) return;
  if (HoldBeforeItRuns(params)) return;
  RouteAttached(params);
}

void ContextHost::RouteAttached(const json& params) {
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
    // The spare page attached for a moment by ClearHttpCache.
    if (!cache_clear_page_.empty() && target_id == cache_clear_page_) return;
    // The spare page attached for a moment by RefreshExtensions.
    if (!extension_refresh_page_.empty() && target_id == extension_refresh_page_) return;
    if (state_ == State::kStarting || target_id == spare_page_) {
      // Chromium's own first page, or the spare page: not a browser of ours
      // until one takes it. It stays open, unwatched, so the profile's
      // session lasts as long as the process.
      if (spare_page_.empty()) spare_page_ = target_id;
      connection_->Send(session, dt::kRuntimeRunIfWaitingForDebugger, json::object());
      connection_->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session}});
      // Chromium's first window has the size every page's window is given.
      if (state_ == State::kStarting && full_window_width_ == 0) {
        connection_->Send("", dt::kBrowserGetWindowForTarget, {{"targetId", target_id}},
                          WhileAlive([](ContextHost* self, bool ok, const json& result) {
                            if (!ok || !result.contains("bounds")) return;
                            self->full_window_width_ = result["bounds"].value("width", 0);
                            self->full_window_height_ = result["bounds"].value("height", 0);
                          }));
      }
      return;
    }
    const std::string opener = info.value("openerId", "");
    auto opener_it = browsers_by_target_.find(opener);
    if (!opener.empty() && opener_it != browsers_by_target_.end()) {
      CefRefPtr<BrowserImpl> browser = opener_it->second;
      browser->OnPopupAttached(session, info);
      return;
    }
    if (TakeNewTabPage(session, info)) return;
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
    // The helper's worker by its extension's id: another extension may
    // name a worker file as the helper's, but never take its id.
    if (!helper_id_.empty() &&
        info.value("url", "") == "chrome-extension://" + helper_id_ + "/" + kHelperWorkerFile) {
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
  const std::string worker_url = target_info.value("url", "");
  worker_sessions_[session_id] = worker_url;
  connection_->SetEventHandler(
      session_id, WhileAlive([session_id, worker_url](ContextHost* self, const std::string& method, const json& params) {
        if (method == dt::kEvRequestPaused) {
          RequestInterceptor::OnRequestPaused(self, nullptr, session_id, worker_url, params);
        } else if (method == dt::kEvAuthRequired) {
          RequestInterceptor::OnAuthRequired(self, nullptr, session_id, params);
        }
      }));
  const json patterns = RequestInterceptor::WorkerPatterns(PrimaryContext());
  if (!patterns.empty()) {
    connection_->Send(session_id, dt::kFetchEnable, {{"patterns", patterns}});
  }
  connection_->Send(session_id, dt::kRuntimeRunIfWaitingForDebugger, json::object());
}

// ---- browsers ----

void ContextHost::OpenPage(CefRefPtr<BrowserImpl> browser, const std::string& initial_url) {
  CEF_REQUIRE_UI_THREAD();
  // The browser hears of a failure even when the host goes first.
  WhenReadyForPages([weak = weak_factory_.GetWeakPtr(), browser, initial_url](bool ok) {
    ContextHost* self = weak.get();
    if (!self || !ok) {
      browser->OnCreateFailed("the engine process is not running");
      return;
    }
    self->CreateTargetFor(browser, initial_url);
  });
}

void ContextHost::CreateTargetFor(CefRefPtr<BrowserImpl> browser, const std::string& initial_url) {
  if (!spare_page_.empty()) {
    // The spare blank page becomes this browser's: attaching to it again
    // reports it (Target.attachedToTarget), and the browser takes that
    // session as for a page it created.
    const std::string target_id = std::exchange(spare_page_, "");
    browsers_by_target_[target_id] = browser;
    browser->OnTargetCreated(target_id);
    // Sent before the attach: Chromium answers in order, so the page has
    // its full size before the browser's first navigation.
    if (std::exchange(spare_page_is_small_, false)) {
      RestoreSpareWindowSize(target_id, std::exchange(spare_page_window_id_, 0));
    }
    // A spare opened as a background tab is brought to the front of its
    // window, so the page is visible and renders even if a page given up
    // on still shares that window.
    if (std::exchange(spare_page_is_tab_, false)) {
      connection_->Send("", dt::kTargetActivateTarget, {{"targetId", target_id}});
    }
    connection_->Send("", dt::kTargetAttachToTarget, {{"targetId", target_id}, {"flatten", true}},
                      WhileAlive([browser, target_id, initial_url](ContextHost* self, bool ok, const json&) {
                        if (ok) return;
                        // Gone meanwhile: the browser gets a page of its own.
                        if (self->FindBrowserByTarget(target_id) != browser) return;
                        self->browsers_by_target_.erase(target_id);
                        self->CreateTargetFor(browser, initial_url);
                      }));
    return;
  }
  ++pending_creations_;
  connection_->Send("", dt::kTargetCreateTarget, {{"url", "about:blank"}, {"newWindow", true}},
                    WhileAlive([browser, initial_url, ends = unexpected_ends_](ContextHost* self, bool ok,
                                                                               const json& result) {
                      --self->pending_creations_;
                      const std::string target_id = result.value("targetId", "");
                      if (!ok && ends != self->unexpected_ends_ && self->restarted_after_end_ &&
                          browser->waiting_for_page()) {
                        // The process ended before it answered: the page
                        // is asked of the one started in its place.
                        self->OpenPage(browser, initial_url);
                      } else if (!ok || target_id.empty()) {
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
                      self->ClaimLeftoverPages();
                    }));
}

void ContextHost::ForgetSparePage() {
  spare_page_.clear();
  spare_page_is_tab_ = false;
  spare_page_is_small_ = false;
  spare_page_window_id_ = 0;
}

void ContextHost::RestoreSpareWindowSize(const std::string& target_id, int window_id) {
  const json bounds = {{"width", full_window_width_}, {"height", full_window_height_}};
  if (window_id != 0) {
    connection_->Send("", dt::kBrowserSetWindowBounds, {{"windowId", window_id}, {"bounds", bounds}});
    return;
  }
  // Taken before Chromium named its window.
  connection_->Send("", dt::kBrowserGetWindowForTarget, {{"targetId", target_id}},
                    WhileAlive([bounds](ContextHost* self, bool ok, const json& result) {
                      if (!ok || !self->connection_) return;
                      self->connection_->Send("", dt::kBrowserSetWindowBounds,
                                              {{"windowId", result.value("windowId", 0)}, {"bounds", bounds}});
                    }));
}

void ContextHost::PlaceChromiumWindow(int window_id, const CefRect& bounds, BrowserImpl* placing) {
  CEF_REQUIRE_UI_THREAD();
  if (!connection_) return;
  auto [it, added] = chromium_window_rects_.try_emplace(window_id, bounds);
  if (!added && it->second == bounds) return;
  it->second = bounds;
  const json rect = {{"left", bounds.x}, {"top", bounds.y}, {"width", bounds.width}, {"height", bounds.height}};
  connection_->Send("", dt::kBrowserSetWindowBounds, {{"windowId", window_id}, {"bounds", rect}},
                    WhileAlive([window_id, bounds](ContextHost* self, bool ok, const json&) {
                      // Refused (a window in fullscreen): asked again with
                      // the next size.
                      auto it = self->chromium_window_rects_.find(window_id);
                      if (!ok && it != self->chromium_window_rects_.end() && it->second == bounds) {
                        self->chromium_window_rects_.erase(it);
                      }
                    }));
  // The other pages of that window were laid out to it too: each gets its
  // own view's size back, without placing the window again (pages of one
  // Chromium window shown in two program windows would otherwise place it
  // in turn without end).
  for (const CefRefPtr<BrowserImpl>& browser : Browsers()) {
    if (browser.get() != placing && browser->chromium_window_id() == window_id) browser->KeepViewSize();
  }
}

void ContextHost::ClaimLeftoverPages() {
  if (pending_creations_ > 0 || unclaimed_pages_.empty()) return;
  auto leftovers = std::move(unclaimed_pages_);
  unclaimed_pages_.clear();
  for (auto& [id, params] : leftovers) OnAttached(params);
}

void ContextHost::RegisterPopup(CefRefPtr<BrowserImpl> popup) {
  CEF_REQUIRE_UI_THREAD();
  if (!popup->target_id().empty()) browsers_by_target_[popup->target_id()] = popup;
}

void ContextHost::ExpectNewTabPage(const NewTabLinks::Request& request) {
  CEF_REQUIRE_UI_THREAD();
  new_tab_links_.Expect(request, SteadyNowNs());
}

bool ContextHost::TakeNewTabPage(const std::string& session_id, const json& target_info) {
  const std::string target_id = target_info.value("targetId", "");
  const std::optional<NewTabLinks::Request> request = new_tab_links_.Take(target_id, SteadyNowNs());
  if (!request) return false;
  CefRefPtr<BrowserImpl> opener = FindBrowserByTarget(request->opener_target);
  if (!opener) {
    // Its opener's page is gone meanwhile: nothing is left to show it.
    connection_->Send(session_id, dt::kRuntimeRunIfWaitingForDebugger, json::object());
    connection_->Send("", dt::kTargetCloseTarget, {{"targetId", target_id}});
    return true;
  }
  opener->OnNewTabPageAttached(session_id, target_info, request->wire_url, request->disposition);
  return true;
}

void ContextHost::KeepSessionPage(BrowserImpl* browser) {
  CEF_REQUIRE_UI_THREAD();
  if (!connection_ || !spare_page_.empty() || state_ != State::kRunning) return;
  // A page that stays keeps the session. A sibling whose close is under way
  // does not: closed together, the two would leave the profile without a
  // page.
  bool only_closing_pages = true;
  for (const auto& [target, other] : browsers_by_target_) {
    if (other.get() == browser) continue;
    if (other->open()) return;
    if (!other->closing_for_good()) only_closing_pages = false;
  }
  // A blank tab costs Chromium far less than a window of its own, but
  // Chromium puts it in a window of its choosing. That is sound only when
  // every other page of the process is going for good: the tab then ends
  // alone in its window, as a window of its own would. Otherwise (a page
  // being created, or one whose unload may yet keep it) a window is opened.
  const bool as_tab = only_closing_pages && pending_creations_ == 0 && unclaimed_pages_.empty();
  // Sent before the close, so Chromium never sees the profile without a page.
  OpenSparePage(as_tab);
}

void ContextHost::OpenSparePage(bool as_tab) {
  ++pending_creations_;
  json params = {{"url", "about:blank"}, {"newWindow", !as_tab}};
  if (as_tab) params["background"] = true;
  const bool small = !as_tab && full_window_width_ > 0 && full_window_height_ > 0;
  if (small) {
    params["width"] = kSmallSpareWindowSide;
    params["height"] = kSmallSpareWindowSide;
  }
  connection_->Send("", dt::kTargetCreateTarget, std::move(params),
                    WhileAlive([as_tab, small](ContextHost* self, bool ok, const json& result) {
                      --self->pending_creations_;
                      const std::string target_id = result.value("targetId", "");
                      if (ok && !target_id.empty() && self->spare_page_.empty()) {
                        self->spare_page_ = target_id;
                        self->spare_page_is_tab_ = as_tab;
                        self->spare_page_is_small_ = small;
                        if (small) {
                          self->connection_->Send(
                              "", dt::kBrowserGetWindowForTarget, {{"targetId", target_id}},
                              self->WhileAlive([target_id](ContextHost* host, bool ok, const json& result) {
                                if (ok && host->spare_page_ == target_id) {
                                  host->spare_page_window_id_ = result.value("windowId", 0);
                                }
                              }));
                        }
                        auto unclaimed = self->unclaimed_pages_.find(target_id);
                        if (unclaimed != self->unclaimed_pages_.end()) {
                          json params = std::move(unclaimed->second);
                          self->unclaimed_pages_.erase(unclaimed);
                          self->OnAttached(params);
                        }
                      }
                      self->ClaimLeftoverPages();
                    }));
}

void ContextHost::ScheduleSparePage() {
  CEF_REQUIRE_UI_THREAD();
  const int schedule = ++spare_page_schedule_;
  PostUi(WhileAlive([schedule](ContextHost* self) { self->OpenSparePageWhenQuiet(schedule, kSparePageMaxWaitMs); }),
         kSparePageDelayMs);
}

void ContextHost::OpenSparePageWhenQuiet(int schedule, int wait_left_ms) {
  if (schedule != spare_page_schedule_) return;  // a later load asked again
  if (!connection_ || state_ != State::kRunning || !spare_page_.empty() || browsers_by_target_.empty()) return;
  // A window costs Chromium a moment of work: it waits while a process of
  // the program starts, opens a page or loads one, so it does not slow what
  // the user waits for. A page that never stops loading holds it back only
  // so long.
  bool quiet = true;
  for (const auto& host : LiveHosts()) {
    const bool starting =
        host->state_ == State::kStarting || (!host->started_waiters_.empty() && !host->start_held_);
    if (starting || host->pending_creations_ > 0 || (host->running() && !host->page_waiters_.empty())) quiet = false;
    for (const auto& [target, browser] : host->browsers_by_target_) {
      if (!browser->IsValid() || browser->IsLoading()) quiet = false;  // still opening, or loading
    }
  }
  if (!quiet && wait_left_ms > 0) {
    PostUi(WhileAlive([schedule, wait_left_ms](ContextHost* self) {
             self->OpenSparePageWhenQuiet(schedule, wait_left_ms - kSparePageDelayMs);
           }),
           kSparePageDelayMs);
    return;
  }
  OpenSparePage(false);
}

void ContextHost::DropBrowser(BrowserImpl* browser) {
  CEF_REQUIRE_UI_THREAD();
  for (auto it = browsers_by_target_.begin(); it != browsers_by_target_.end(); ++it) {
    if (it->second.get() == browser) {
      browsers_by_target_.erase(it);
      break;
    }
  }
  if (browsers_by_target_.empty()) ScheduleSessionCookieSave();
}

void ContextHost::CloseTargetUntilGone(const std::string& target_id, int attempts_left) {
  CEF_REQUIRE_UI_THREAD();
  if (attempts_left <= 0) {
    closing_targets_.erase(target_id);
    return;
  }
  closing_targets_.insert(target_id);
  PostUi(WhileAlive([target_id, attempts_left](ContextHost* self) {
           if (!self->closing_targets_.count(target_id)) return;
           if (!self->connection_) {
             self->closing_targets_.erase(target_id);
             return;
           }
           self->connection_->Send("", dt::kTargetCloseTarget, {{"targetId", target_id}});
           self->CloseTargetUntilGone(target_id, attempts_left - 1);
         }),
         kCloseTargetRetryMs);
}

CefRefPtr<BrowserImpl> ContextHost::FindBrowserByFrame(const std::string& frame_id) const {
  CEF_REQUIRE_UI_THREAD();
  for (const auto& [target, browser] : browsers_by_target_) {
    if (browser->FindFrame(frame_id)) return browser;
  }
  return nullptr;
}

CefRefPtr<BrowserImpl> ContextHost::FindBrowserByTarget(const std::string& target_id) const {
  CEF_REQUIRE_UI_THREAD();
  auto it = browsers_by_target_.find(target_id);
  return it == browsers_by_target_.end() ? nullptr : it->second;
}

std::vector<CefRefPtr<BrowserImpl>> ContextHost::Browsers() const {
  CEF_REQUIRE_UI_THREAD();
  std::vector<CefRefPtr<BrowserImpl>> out;
  for (const auto& [target, browser] : browsers_by_target_) out.push_back(browser);
  return out;
}

// ---- request contexts ----

void ContextHost::AddContext(CefRequestContext* context) {
  CEF_REQUIRE_UI_THREAD();
  contexts_.insert(context);
  // A context that joins a process whose preferences are out of force
  // hears so too.
  if (reported_failed_) context->OnPreferencesInForce(false);
}

void ContextHost::RemoveContext(CefRequestContext* context) {
  CEF_REQUIRE_UI_THREAD();
  contexts_.erase(context);
  // The last context let go (a workspace closed, every profile at a normal
  // stop): the host and its process may go next, and Chromium forgets the
  // session cookies with its process. They are saved while it still
  // answers, the host held until they are; the hold is let go from a task
  // of its own, never inside the reply of its own connection.
  if (!contexts_.empty() || SessionCookieFile().empty() || !running() || !connection_) return;
  auto held = std::make_shared<std::shared_ptr<ContextHost>>(shared_from_this());
  SaveSessionCookies([held] { PostUi([last = std::move(*held)] {}); });
}

CefRequestContext* ContextHost::PrimaryContext() const {
  CEF_REQUIRE_UI_THREAD();
  return contexts_.empty() ? nullptr : *contexts_.begin();
}

}  // namespace cef_engine
