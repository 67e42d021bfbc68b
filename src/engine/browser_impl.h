// BrowserImpl: CefBrowser and CefBrowserHost over one page target of a
// context's Chromium process. It turns the page session's DevTools events
// into the client's handler calls (through the event table beside the
// DevTools method list), passes the application's DevTools messages through
// a session of their own, answers page dialogs and keeps the frame tree.
//
// Owned by reference: the client, the context host's target map and the
// browser view hold it. UI thread only, except the getters of values fixed
// at creation (identifier, popup, client, request context), which any
// thread may call. Replies and events that arrive after the browser closed
// are dropped: every deferred call goes through a weak pointer that the
// close invalidates.
//
// The implementation is split by concern: browser_impl.cc (creation,
// commands, host operations), browser_event_table.cc (which member takes
// each page event), browser_navigation.cc (frame tree and loads),
// browser_page_worlds.cc, browser_auto_resize.cc, browser_popups_dialogs.cc,
// browser_close.cc, browser_find.cc, browser_keys.cc, browser_downloads.cc,
// browser_external_protocol.cc, browser_devtools_session.cc and
// browser_devtools_window.cc; the frames themselves are browser_frame.h.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/browser_frame.h"
#include "engine/cef_browser.h"
#include "engine/cef_client.h"
#include "engine/cef_request_context.h"
#include "engine/cef_v8.h"
#include "engine/context_menu_input.h"
#include "engine/dialog_navigation_watch.h"
#include "engine/request_interceptor.h"
#include "platform/weak_ptr.h"

class CefBrowserView;

namespace cef_engine {

class ContextHost;
class DevToolsConnection;
class DevToolsFrontendRelay;

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  using json = nlohmann::json;

  BrowserImpl(std::shared_ptr<ContextHost> host, CefRefPtr<CefRequestContext> context, CefRefPtr<CefClient> client,
              const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info, bool is_popup);
  ~BrowserImpl() override;

  // Starts creating the page; reports to the client once it exists.
  void Open(const std::string& url);

  // CefBrowser methods:
  bool IsValid() override;
  CefRefPtr<CefBrowserHost> GetHost() override;
  bool CanGoBack() override;
  void GoBack() override;
  bool CanGoForward() override;
  void GoForward() override;
  bool IsLoading() override;
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;
  int GetIdentifier() override { return id_; }  // any thread
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }  // any thread
  bool IsPopup() override { return is_popup_; }  // any thread
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<CefString>& identifiers) override;

  // CefBrowserHost methods:
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }  // any thread
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  bool IsReadyToBeClosed() override;
  void SetFocus(bool focus) override;
  CefRefPtr<CefClient> GetClient() override { return client_; }                     // any thread
  CefRefPtr<CefRequestContext> GetRequestContext() override { return context_; }  // any thread
  double GetZoomLevel() override;
  void SetZoomLevel(double zoom_level) override;
  void RunFileDialog(cef_file_dialog_mode_t mode, const CefString& title, const CefString& default_file_path,
                     const std::vector<CefString>& accept_filters,
                     CefRefPtr<CefRunFileDialogCallback> callback) override;
  void StartDownload(const CefString& url) override;
  void Print() override;
  void Find(const CefString& search_text, bool forward, bool match_case, bool find_next) override;
  void StopFinding(bool clear_selection) override;
  void ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override;
  void CloseDevTools() override;
  bool HasDevTools() override;
  bool SendDevToolsMessage(const void* message, size_t message_size) override;
  int ExecuteDevToolsMethod(int message_id, const CefString& method, CefRefPtr<CefDictionaryValue> params) override;
  CefRefPtr<CefRegistration> AddDevToolsMessageObserver(CefRefPtr<CefDevToolsMessageObserver> observer) override;
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void SendKeyEvent(const CefKeyEvent& event) override;
  void SetAutoResizeEnabled(bool enabled, const CefSize& min_size, const CefSize& max_size) override;
  cef_runtime_style_t GetRuntimeStyle() override { return CEF_RUNTIME_STYLE_ALLOY; }

  // Engine side, UI thread.
  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }
  ContextHost* host() const { return host_.get(); }
  // The page exists and the browser has not closed (it may be closing).
  bool live() const;
  // The page exists and no close of it has been asked.
  bool open() const { return state_ == LifeState::kLive; }
  // The page is going and will not be shown again: its close can no longer
  // be turned back, or its view is gone (an unload dialog answered "stay"
  // would keep a page that shows nowhere).
  bool closing_for_good() const {
    return state_ == LifeState::kWaitingForView || state_ == LifeState::kClosingTarget ||
           (state_ == LifeState::kClosingPage && !view_);
  }
  CefRefPtr<FrameImpl> FindFrame(const std::string& frame_id) const;
  // The frame whose page world is `context_id`, or null.
  CefRefPtr<FrameImpl> FrameOfContext(int context_id) const;
  // The host's answer to Target.createTarget / the attach of the target.
  void OnTargetCreated(const std::string& target_id);
  void OnCreateFailed(const std::string& why);
  void Attach(const std::string& session_id, const json& target_info);
  void OnTargetInfoChanged(const json& target_info);
  void OnTargetCrashed(const json& params);
  // The page is gone (closed by us, by the page, or its process ended).
  void OnTargetGone();
  // The page went though nobody asked for its close (Chromium closed it by
  // itself): a new page is made in its place, and true returned; false when
  // it is not (a popup, a close under way, a process that ends, a page that
  // keeps going), and the browser is to close. browser_page_remake.cc.
  bool RemakeVanishedPage();
  // The browser's process ended and its host starts a new one: a live page
  // is made again there as above, and a page still on its way is opened
  // there. false when neither (a close under way, a popup Chromium was
  // still opening), and the browser is to close.
  bool RemakePageOfEndedProcess();
  // Counts the pages this browser has shown, from 0: a page made again, or
  // the first document after the page's renderer ended, is the next. What watches the page through a
  // session of its own makes it again when the count moves.
  int page_generation() const { return page_generation_; }
  // A page made again is on its way: it has no target to watch yet.
  bool remaking_page() const { return remaking_page_; }
  // The browser waits for a page: its first, or one made again.
  bool waiting_for_page() const {
    return state_ == LifeState::kCreating || state_ == LifeState::kCreatingCloseAsked ||
           (state_ == LifeState::kLive && remaking_page_);
  }
  // A page this browser opened was attached.
  void OnPopupAttached(const std::string& session_id, const json& target_info);
  // The page Chromium opened for a link this browser's page asked to open
  // in a new tab or window (`disposition`): it becomes this browser's popup.
  void OnNewTabPageAttached(const std::string& session_id, const json& target_info, const std::string& wire_url,
                            int disposition);
  // The view showing this browser: its size for the page, and its removal
  // (which completes a close the client deferred with DoClose).
  void SetView(CefBrowserView* view) { view_ = view; }
  CefBrowserView* view() const { return view_; }
  void OnViewResized(const CefSize& size);
  // The view's size sent to the page again, its Chromium window left where
  // it is: another page sharing that window placed it, and Chromium laid
  // this page out to it.
  void KeepViewSize();
  // The Chromium window that holds this browser's page (0 until Chromium
  // named it): several pages may share one.
  int chromium_window_id() const { return chromium_window_id_; }
  void OnViewDetached();
  // The view was released: the browser closes (at once when it exists).
  void OnViewDestroyed();
  // Loads `url` in the main frame, once preferences just set are in force
  // and Fetch watches what the document needs.
  void Navigate(const std::string& url);
  // Looks again at what Fetch must watch on this page (the context's proxy
  // changed). browser_request_watch.cc.
  void UpdateRequestWatch();
  // Fetch runs on the page.
  bool requests_watched() const { return fetch_on_; }
  // Hands a key to the page: `params` are Input.dispatchKeyEvent's, `flags`
  // the cef_event_flags_t held. A chord Chromium's own window acts on is
  // kept from Chromium and reaches the page's scripts alone
  // (chromium_chords.h). browser_keys.cc.
  void SendKeyToPage(json params, uint32_t flags);
  // Sends a command on the page session; false when the page is not live.
  bool SendToPage(const std::string& method, json params,
                  std::function<void(bool ok, const json& result)> callback = nullptr);
  // Evaluates in a page world (0 = the main frame's).
  void Evaluate(const std::string& expression, int context_id,
                std::function<void(bool ok, const json& result)> callback = nullptr);
  // Calls the function `declaration` (its source) in page world
  // `context_id` (not 0) with `arguments_text`: the JSON text of the
  // arguments as the protocol takes them ([{"value": ...}, ...]), written
  // by the caller, so that a value of megabytes is written once, into the
  // message, rather than into a script and then again.
  void CallFunction(const std::string& declaration, int context_id, std::string_view arguments_text);
  // Delivers a message from the page side of `frame` to the client.
  void DeliverToBrowserSide(CefRefPtr<FrameImpl> frame, CefRefPtr<CefProcessMessage> message);
  // Registers a binding and a script for every new document of this page,
  // for the message router's page side. Idempotent per binding name. With a
  // `world_name`, both live in the isolated world of that name of every
  // frame, out of the page's reach: its scripts neither see the binding nor
  // touch the globals and prototypes the script uses.
  void InstallPageBinding(const std::string& binding_name, const std::string& document_script,
                          std::function<void(int context_id, const std::string& payload)> on_call,
                          const std::string& world_name = std::string());
  bool HasPageBinding(const std::string& binding_name) const { return bindings_.count(binding_name) > 0; }
  // A PNG picture of the page as it draws now (browser_capture.cc).
  void CaptureScreenshot(std::function<void(bool ok, std::string png)> done);
  // Keeps the page drawing, also behind another tab of its Chromium window,
  // from a capture's question to its answer; one release for each hold
  // (browser_capture.cc).
  void HoldDrawingForCapture();
  void ReleaseDrawingForCapture();
  // Runs `done` (later, once) when the history is as a step through it
  // would find it: no navigation the page asked for is still short of its
  // commit, and the history read after the last commit is in. Also when the
  // browser closes.
  void WhenHistorySettled(std::function<void()> done);
  CefSize view_size() const { return view_size_; }
  void RemoveObserver(CefDevToolsMessageObserver* observer);
  platform::WeakPtr<BrowserImpl> GetWeakPtr() const { return weak_factory_.GetWeakPtr(); }
  // The page's main frame shows an element full-screen, as Blink last
  // reported it (page_fullscreen.h).
  bool page_fullscreen() const { return page_fullscreen_; }
  // Ends the page's fullscreen whatever its scripts do, in the engine's own
  // world; the display handler hears OnFullscreenModeChange(false) at once
  // when it was on.
  void ExitFullscreen();
  // Sends the answer of the page's dialog `serial` while it is the one open
  // (a dialog callback's answer).
  void AnswerDialog(int serial, bool accept, const std::string& prompt_text);
  // The DevTools window's page and its relay while one is open, else null.
  CefRefPtr<BrowserImpl> devtools_browser() const { return devtools_browser_; }
  DevToolsFrontendRelay* devtools_relay() const { return devtools_relay_.get(); }

 private:
  // The connection of the live page session, or null (the callback then
  // hears of the failure later) when the page is not live.
  DevToolsConnection* PageConnection(const std::function<void(bool ok, const json& result)>& callback);
  // The browser's life, one state at a time. Every change goes through
  // MoveTo (browser_close.cc), which holds the allowed transitions.
  enum class LifeState {
    kCreating,            // the page target is being made and attached
    kCreatingCloseAsked,  // a close came first: it closes as soon as it exists
    kLive,
    kClosingPage,         // the page is going; DoClose is asked once it has gone
    kWaitingForView,      // DoClose kept the browser until its view leaves its parent
    kClosingTarget,       // DoClose answered; the target is being closed
    kClosed,
  };
  struct PendingPopup {
    std::string url;
    std::string frame_name;
    bool user_gesture = false;
    bool has_features = false;
    // Set for a link opened in a new tab or window; else window.open's.
    std::optional<WindowOpenDisposition> disposition;
  };
  struct ContextRecord {
    std::string frame_id;
    bool is_default = false;
    bool announced = false;
    CefRefPtr<V8ContextImpl> v8;
  };
  // A page-session event's handler; `session_id` is the session it came on
  // (the page's own, or a child session's).
  using PageEventHandler = void (BrowserImpl::*)(const std::string& session_id, const json& params);
  struct PageEventRow {
    const char* method;
    PageEventHandler handler;
    bool child_sessions;  // also handled when a child session (iframe, worker) reports it
  };
  // The row for `method`, or null for an event this browser ignores.
  static const PageEventRow* FindPageEvent(const std::string& method);

  // Wraps `fn` for a reply or a posted task: it runs with the browser held
  // for the call, and never once the browser has closed or is gone.
  template <typename F>
  auto WhileOpen(F fn) const {
    return [weak = GetWeakPtr(), fn = std::move(fn)](auto&&... args) {
      CefRefPtr<BrowserImpl> self = weak.get();
      if (self) fn(self.get(), std::forward<decltype(args)>(args)...);
    };
  }

  // The page runs: the browser goes live and the client hears of it.
  void OnPageRunning();
  // A page made again runs: its bindings go in and it loads its address.
  void OnRemadePageRunning();
  // The page a browser is made again with (browser_page_remake.cc): the
  // address it showed last, the page state it forgets, and the new page
  // asked for, with the client told as for a renderer that ended.
  std::string LastPageUrl() const;
  void ForgetPage();
  // Gives the page's Chromium window the program window's rect `bounds`
  // (asking Chromium which window that is, the first time); nothing when
  // the view shows in no window yet.
  void PlaceChromiumWindow(const CefRect& bounds);
  // The view's size (and the screen of its window) as the page's metrics,
  // after placing its Chromium window when `place_window`.
  void SendViewMetrics(bool place_window);
  // Forgets the page and readies the browser for a new one that loads `url`
  // once it runs.
  void PrepareNextPage(const std::string& url);
  void RemakePage(const std::string& url, cef_termination_status_t status, const std::string& why);
  // Sets the page's bindings aside for the next page, and installs them
  // there once it runs.
  void KeepBindingsForNextPage();
  void RestorePageBindings();
  // Life (browser_close.cc).
  void MoveTo(LifeState next);
  bool closing() const;
  // Closes the page's target; a page whose frame below the top asked has
  // its questions left to Chromium and a busy script stopped first.
  void CompleteClose();
  void CloseTarget();
  // The close of a page whose frame asked is under way: a second
  // CompleteClose (its view going meanwhile) leaves it to finish.
  bool asking_page_closing_ = false;
  // Calls `then` once, while the browser is open, with whether the page's
  // script is busy: false as soon as the page answers a check, true when it
  // has not `wait_ms` later (a script that never yields, or one held in a
  // question). False, and no call, when the check cannot be sent.
  static constexpr int kBusyScriptWaitMs = 1000;
  bool CheckScriptBusy(std::function<void(BrowserImpl*, bool busy)> then, int wait_ms = kBusyScriptWaitMs);
  // Target.closeTarget, asked again every kCloseTargetRetryMs until the
  // target is gone; after `attempts_left` requests the target is given up.
  void SendCloseTarget(int attempts_left);
  static constexpr int kCloseTargetAttempts = 3;
  static constexpr int kCloseTargetRetryMs = 1000;
  // From kLive or kClosingPage: the client's DoClose, then the target goes.
  void CloseTargetNow();
  // Answers the page's open alert, confirm or prompt with "cancel".
  void DismissOpenDialog();
  // Gives the page's questions, the open one included, to Chromium's own
  // dialog handling, which ends them with the page: a page whose frame
  // below the top has a question with the engine when it is closed ends
  // Chromium's whole browser process. Page events stop; only for a page on
  // its way out.
  void LeaveDialogsToChromium();
  // A page asked to close that has not gone kPageCloseWaitMs later (its
  // script busy, or asking dialog after dialog) is closed without its
  // unload handlers; an unload question waiting for its answer is no hang.
  // (A page busy in a script has that script stopped first: CloseBrowser.)
  void WatchPageClose(int serial);
  static constexpr int kPageCloseWaitMs = 3000;
  int page_close_serial_ = 0;
  // The page called window.close() in the page world `context_id`.
  void OnEngineHookClose(int context_id);

  // Event dispatch (browser_event_table.cc).
  void OnPageEvent(const std::string& session_id, const std::string& method, const json& params);
  void OnChildEvent(const std::string& session_id, const std::string& method, const json& params);

  // Page-session event handlers, one per row of the table.
  void OnRequestPausedEvent(const std::string& session_id, const json& params);
  void OnAuthRequiredEvent(const std::string& session_id, const json& params);
  void OnFrameAttachedEvent(const std::string& session_id, const json& params);
  void OnFrameDetachedEvent(const std::string& session_id, const json& params);
  void OnFrameNavigatedEvent(const std::string& session_id, const json& params);
  void OnNavigatedWithinDocumentEvent(const std::string& session_id, const json& params);
  void OnFrameStartedLoadingEvent(const std::string& session_id, const json& params);
  void OnFrameStoppedLoadingEvent(const std::string& session_id, const json& params);
  void OnFrameRequestedNavigationEvent(const std::string& session_id, const json& params);
  void OnDomContentEvent(const std::string& session_id, const json& params);
  void OnDialogOpeningEvent(const std::string& session_id, const json& params);
  void OnDialogClosedEvent(const std::string& session_id, const json& params);
  // One log line for a dialog the engine answered itself (no handler).
  void LogDefaultDialogAnswer(const std::string& type, const std::string& wire_url, const std::string& message);
  // The program sends the main frame to `url` (a load or a reload): the
  // page's open question is dismissed, as a tab's navigation dismisses it,
  // and the navigation watch starts (dialog_navigation_watch.h).
  void WatchNavigationForDialogs(const std::string& url);
  // A new page of the same browser takes the place of one that asks dialog
  // after dialog and so keeps a navigation to `url` from happening; it
  // loads `url`, and the old page is closed once the new one runs. The
  // client hears the end of the old page's own load, if it was still in it.
  void ReplaceAskingPage(const std::string& url);
  // The main frame committed the document a watched navigation asked for.
  // The page it left can still run a script in the same renderer after
  // that commit: Chromium keeps a page it may show again on the way back
  // (hidden, then frozen), and a timer it set running until then can start
  // a loop, of questions too, which Chromium drops without a word as that
  // page no longer shows. Such a loop holds the renderer, and the new
  // document never runs: its load never ends. A new document that has
  // answered no check kStuckDocumentWaitMs after its commit has the script
  // that holds its renderer stopped, at most `stops_left` times; one that
  // answers, however slow its load, is left alone. (A new document's own
  // script that runs that long without a break is stopped alike: from
  // outside the renderer the two look the same.) Only a document of the
  // origin a live page left is watched: Chromium puts a document of
  // another site, or one after the renderer ended, in a renderer nothing
  // of the left page runs in.
  void WatchCommittedDocument(int stops_left);
  // The origin of the live page a watched navigation left ("" when its
  // renderer had ended).
  std::string watched_from_origin_;
  static constexpr int kStuckDocumentWaitMs = 3000;
  static constexpr int kStuckDocumentStops = 3;
  // Bumped by each check of a committed document and by the page going:
  // an older check's answer is stale.
  int committed_document_serial_ = 0;
  // The client's dialog handler took the page's open question and it
  // closed, or went with its page: the handler hears of it, once.
  void EndHandlerDialog();
  void OnWindowOpenEvent(const std::string& session_id, const json& params);
  // A link to open in a new tab or window (a middle click, Ctrl+click): the
  // host expects the page Chromium opens for it. false when `params` asks
  // for no such navigation (browser_popups_dialogs.cc).
  bool MaybeExpectNewTabPage(const json& params);
  void AttachPopupPage(const std::string& session_id, const json& target_info, const PendingPopup& pending);
  void OnContextCreatedEvent(const std::string& session_id, const json& params);
  void OnContextDestroyedEvent(const std::string& session_id, const json& params);
  void OnContextsClearedEvent(const std::string& session_id, const json& params);
  void OnBindingCalledEvent(const std::string& session_id, const json& params);
  void OnConsoleEvent(const std::string& session_id, const json& params);
  void OnRendererCrashedEvent(const std::string& session_id, const json& params);
  void OnChildAttachedEvent(const std::string& session_id, const json& params);
  void OnChildDetachedEvent(const std::string& session_id, const json& params);

  // Sizing to the document (browser_auto_resize.cc).
  void InstallAutoResizeHook();
  void OnAutoResizeReport(const std::string& payload);

  // What Fetch watches (browser_request_watch.cc): set for a document at
  // `document_url`, then `then` runs (once Chromium intercepts, when Fetch
  // had to be turned on).
  void WatchRequestsFor(const std::string& document_url, std::function<void()> then);
  // What a child session (an out-of-process frame, a worker) of the page
  // at `child_url` watches.
  PageWatch ChildWatch(const std::string& child_url) const;
  // One Fetch enable or new-document script answered: the navigations that
  // waited go once nothing is left on its way.
  void OnPageSetupAnswered();

  // Frames and loading (browser_navigation.cc).
  CefRefPtr<FrameImpl> FrameFor(const std::string& frame_id, const std::string& parent_id);
  void OnFrameNavigated(const std::string& session_id, const json& frame);
  // Page.navigate's answer for `url`: a failure without an error page is
  // reported at once, one with an error page when that page commits.
  void OnNavigateAnswer(const std::string& url, bool ok, const json& result);
  // An error page committed in `frame` for `wire_url`: its error is the
  // program's navigation's, or is read from the page itself.
  void OnErrorPageCommitted(const std::string& session_id, CefRefPtr<FrameImpl> frame, const std::string& wire_url);
  void ReportLoadError(CefRefPtr<FrameImpl> frame, const std::string& error_text, const std::string& wire_url);
  // The main frame's committed document: its HTTP status, from its
  // navigation timing entry.
  void ReadDocumentStatus(CefRefPtr<FrameImpl> frame, const std::string& wire_url);
  // A read about the main frame's document answered: a stop that waited
  // for it is reported now.
  void OnDocumentReadDone();
  void FinishStoppedLoading(CefRefPtr<FrameImpl> frame);
  void RefreshHistory();
  // Page.getNavigationHistory, asked again while Chromium refuses it just
  // after a commit; `done` has its last answer.
  void AskHistory(std::function<void(bool ok, const json& result)> done, int attempt = 1);
  // Runs `retry` (once) for a page command Chromium refused right after a
  // commit that moved the page to another renderer ("Not attached to an
  // active page"). Chromium reports the target's info once the session is on
  // the committed page: at once when a report came since the command went
  // (`reports_when_asked` is the count of reports then), else at the next
  // report, or after kPageAttachWaitMs should none come.
  void WhenPageAttached(int reports_when_asked, std::function<void(BrowserImpl*)> retry);
  static constexpr int kPageAttachWaitMs = 50;
  // The main frame's load end as the client hears it (state, title, icons).
  void ReportLoadEnd();
  // The asked-for history step will not commit (or did): a load's end that
  // waited for it goes out.
  void EndHistoryStepWait();
  void GoHistory(int delta);
  bool HistorySettled() const;
  // Runs the settle waiters when the history has settled (or the browser
  // is gone); later, from a task.
  void MaybeRunSettleWaiters();
  // The main frame's navigation the page asked for is over: it committed,
  // the load it started ended without a commit, or it never began.
  void EndRequestedNavigation();
  void ReportProgress(double progress);
  void ReportFavicons();
  // Reports a title as Chromium gives it; pseudo-origin names are mapped back.
  void ReportTitle(const std::string& wire_title);
  void RefreshTitle();

  // Navigations to schemes Chromium hands to the system
  // (browser_external_protocol.cc): the requesting frame is asked for its
  // user activation on `session_id`, then the client hears of the request.
  // false when `url` is not such a navigation.
  bool MaybeReportExternalScheme(const std::string& session_id, CefRefPtr<FrameImpl> frame, const std::string& url);
  // Every document of the page (or iframe) behind `session_id` notes its
  // person's input as it happens, for MaybeReportExternalScheme to read.
  void WatchUserInput(const std::string& session_id);
  void DeliverExternalSchemeRequest(CefRefPtr<FrameImpl> frame, const std::string& url, bool user_gesture);

  // Page worlds, bindings and engine hooks (browser_page_worlds.cc).
  void OnContextDestroyed(int context_id);
  void DestroyAllContexts();
  void AnnounceContext(int context_id);
  void InstallEngineHooks();
  void OnEngineHook(int context_id, const std::string& payload);
  // A trusted right-click or menu key reported from the engine's world: the
  // menu opens when the program delivered it (menu_inputs_).
  void OnEngineHookContextMenu(json facts);
  // Notes the input the program sends the page (either session) that may
  // open a context menu.
  void NoteDeliveredInput(std::string_view method, const json& params);
  // The page's fullscreen as Blink reports it to the engine's world; the
  // client hears of each change once. A new document of the main frame, a
  // page made again and ExitFullscreen end it.
  void ReportFullscreen(bool on);
  // The app-region areas the page reported, for the client's drag handler.
  void OnEngineHookRegions(const json& list);

  // The application's DevTools session (browser_devtools_session.cc).
  void EnsureProgramSession();
  void DispatchToObservers(const json& message);
  void FailProgramCalls();

  const int id_;
  std::shared_ptr<ContextHost> host_;
  CefRefPtr<CefRequestContext> context_;
  CefRefPtr<CefClient> client_;
  CefBrowserSettings settings_;
  CefRefPtr<CefDictionaryValue> extra_info_;
  const bool is_popup_;
  CefBrowserView* view_ = nullptr;
  CefSize view_size_;
  bool hidden_ = false;
  // Captures of the page not answered yet: a screencast keeps it drawing
  // while there are any.
  int capture_holds_ = 0;
  LifeState state_ = LifeState::kCreating;
  std::string initial_url_;
  // The page's blank first entry is still in its history: the first
  // document the browser commits takes its place (no step back to it).
  bool blank_entry_in_history_ = false;
  std::string target_id_;
  // The Chromium window of the page `target_id_`, once asked for.
  int chromium_window_id_ = 0;
  bool chromium_window_asked_ = false;
  std::string session_id_;
  std::set<std::string> child_sessions_;

  std::map<std::string, CefRefPtr<FrameImpl>> frames_;
  std::map<int, ContextRecord> contexts_;
  // Fetch on the page and its patterns. A navigation waits for what must be
  // in force before its document starts: a Fetch enable and new-document
  // scripts on their way (Chromium hands a new-document script to the next
  // document's process only once the current one has answered for it).
  bool fetch_on_ = false;
  json fetch_patterns_ = json::array();
  int page_setup_in_flight_ = 0;
  std::vector<std::function<void()>> navigation_waiters_;
  // Reads about the main frame's committed document still out, and the
  // main frame's stop, held until they answer (OnLoadError and OnLoadEnd
  // come before the loading state changes).
  int document_reads_ = 0;
  bool stop_waiting_ = false;
  // Counts the main frame's loads, so a late read of one is not taken for
  // the next.
  int document_generation_ = 0;
  bool loading_ = false;
  bool can_go_back_ = false;
  bool can_go_forward_ = false;
  // History queries sent after a commit and not answered yet; while there
  // are any, a load end waits for them (load_end_deferred_), so the back
  // and forward state it reports is Chromium's after that commit.
  int history_refreshes_pending_ = 0;
  bool load_end_deferred_ = false;
  // A step through the history was asked for and has not committed yet. A
  // page restored from the back-forward cache stops loading before its
  // commit is reported: the load's end waits for the commit.
  bool history_step_pending_ = false;
  int history_step_serial_ = 0;
  // The page asked its main frame to navigate (a link, a form, a script)
  // and that navigation has neither committed nor ended; whether its load
  // has begun. A step through the history waits for it: before its commit
  // the history does not hold the page the agent or user went to.
  bool requested_navigation_pending_ = false;
  bool requested_navigation_loading_ = false;
  int requested_navigation_serial_ = 0;
  std::vector<std::function<void()>> history_settle_waiters_;
  // The target's info reports so far, and the refused page commands that
  // wait for the next one (WhenPageAttached).
  int target_info_reports_ = 0;
  std::vector<std::function<void(BrowserImpl*)>> page_attach_waiters_;
  bool has_document_ = false;
  std::string title_;
  std::vector<std::string> favicons_;
  // Right-clicks and menu keys delivered to the page, not yet answered by a
  // menu.
  ContextMenuInputs menu_inputs_;
  // The page's main frame shows an element full-screen, as last reported.
  bool page_fullscreen_ = false;
  double zoom_level_ = 0.0;
  // The keyboard handler kept the last key-down: its character event is
  // dropped too, as Chromium drops it for a handled key.
  bool suppress_next_char_ = false;
  // The type of the page's dialog open now ("alert", "confirm", "prompt",
  // "beforeunload"); "" with none.
  std::string open_dialog_type_;
  // Counts the page's dialogs; the one open now, or the last one, has this.
  int dialog_serial_ = 0;
  // The client's dialog handler took the question open now.
  bool dialog_with_handler_ = false;
  // A frame below the page's top has asked a question: a page that may ask
  // from there again is closed without its unload handlers, its questions
  // left to Chromium first (browser_close.cc).
  bool subframe_asked_ = false;
  // The page's unload question was answered "stay" and has not closed yet;
  // a close asked meanwhile is asked again once it has.
  bool stay_answered_ = false;
  bool close_after_stay_ = false;
  // Whether the page keeps a navigation the program asked for from
  // happening by asking question after question.
  DialogNavigationWatch navigation_watch_;
  // The target of a page replaced by ReplaceAskingPage, closed once the
  // new page runs.
  std::string replaced_target_;
  // Dialogs answered by default are logged, at most kDialogLogLines lines in
  // kDialogLogWindowMs; the rest are counted into the next line.
  std::deque<int64_t> dialog_log_times_ms_;
  int dialogs_unlogged_ = 0;
  static constexpr int kDialogLogLines = 5;
  static constexpr int64_t kDialogLogWindowMs = 10000;
  std::deque<PendingPopup> pending_popups_;
  int next_popup_id_ = 1;

  // Auto-resize: on, its bounds, and the last size told to the client.
  bool auto_resize_ = false;
  CefSize auto_resize_min_;
  CefSize auto_resize_max_;
  CefSize auto_resize_last_;

  // Page bindings by name, with the document script each came with.
  struct PageBinding {
    std::string document_script;
    std::function<void(int, const std::string&)> on_call;
    std::string world_name;  // "" for the page's own world
  };
  std::map<std::string, PageBinding> bindings_;

  // A page Chromium closed by itself, being made again
  // (browser_page_remake.cc): the bindings it gets once it runs, the
  // address it loads, and when the last few pages were made again.
  bool remaking_page_ = false;
  std::map<std::string, PageBinding> bindings_to_restore_;
  std::string restore_url_;
  std::deque<int64_t> remake_times_ms_;
  static constexpr int kMaxRemakesPerWindow = 5;
  static constexpr int64_t kRemakeWindowMs = 60000;
  // Counts the pages this browser has shown: a page made again, or the
  // first document after its renderer ended (renderer_gone_), starts the
  // next.
  int page_generation_ = 0;
  bool renderer_gone_ = false;

  // The application's DevTools session and observers.
  std::string program_session_;
  bool program_session_requested_ = false;
  std::vector<std::function<void()>> program_queue_;
  std::set<int> program_pending_;  // application message ids awaiting results
  int next_program_id_ = 1;
  std::vector<CefDevToolsMessageObserver*> observers_;
  std::vector<CefRefPtr<CefDevToolsMessageObserver>> observer_refs_;

  // The DevTools window (browser_devtools_window.cc).
  CefRefPtr<BrowserImpl> devtools_browser_;
  std::unique_ptr<DevToolsFrontendRelay> devtools_relay_;

  // Last: invalidated first when the browser goes, and again when it closes.
  platform::WeakPtrFactory<BrowserImpl> weak_factory_{this};

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// Every live browser of the process, for lookups by id. Any thread.
CefRefPtr<BrowserImpl> FindBrowserById(int id);
// Takes `browser` (null: whichever has the id) out of those lookups.
void ForgetLiveBrowser(int id, BrowserImpl* browser);

}  // namespace cef_engine
