// BrowserImpl: CefBrowser and CefBrowserHost over one page target of a
// context's Chromium process, with FrameImpl for its frames and
// V8ContextImpl for their page worlds. It turns the page session's DevTools
// events into the client's handler calls, passes the application's DevTools
// messages through a session of their own, answers page dialogs and keeps the
// frame tree. UI thread only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cef_browser.h"
#include "engine/cef_client.h"
#include "engine/cef_request_context.h"
#include "engine/cef_v8.h"

class CefBrowserView;

namespace cef_engine {

class BrowserImpl;
class ContextHost;

class FrameImpl : public CefFrame {
 public:
  FrameImpl(BrowserImpl* browser, std::string id, std::string parent_id);

  // CefFrame methods:
  bool IsValid() override;
  bool IsMain() override;
  bool IsFocused() override;
  CefString GetName() override { return name_; }
  CefString GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override;
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;
  void Undo() override { EditCommand("undo"); }
  void Redo() override { EditCommand("redo"); }
  void Cut() override { EditCommand("cut"); }
  void Copy() override { EditCommand("copy"); }
  void Paste() override { EditCommand("paste"); }
  void SelectAll() override { EditCommand("selectAll"); }

  const std::string& id() const { return id_; }
  const std::string& parent_id() const { return parent_id_; }
  void set_url(const std::string& url) { url_ = url; }
  void set_name(const std::string& name) { name_ = name; }
  void set_parent_id(const std::string& parent_id) { parent_id_ = parent_id; }
  void Detach() { browser_ = nullptr; }
  // The frame's page-world execution context, 0 when unknown.
  int context_id = 0;
  int http_status = 0;
  bool load_failed = false;
  std::string requested_navigation_reason;
  // The URL a navigation of this frame was asked for, until it commits.
  std::string pending_url;

 private:
  void EditCommand(const char* command);

  BrowserImpl* browser_;  // null once detached
  std::string id_;
  std::string parent_id_;
  std::string url_;
  std::string name_;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

class V8ContextImpl : public CefV8Context {
 public:
  V8ContextImpl(CefRefPtr<BrowserImpl> browser, CefRefPtr<FrameImpl> frame, int context_id);

  // CefV8Context methods:
  bool IsValid() override { return valid_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

  int context_id() const { return context_id_; }
  void Invalidate() { valid_ = false; }

 private:
  CefRefPtr<BrowserImpl> browser_;
  CefRefPtr<FrameImpl> frame_;
  int context_id_;
  bool valid_ = true;
  IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  using json = nlohmann::json;

  BrowserImpl(std::shared_ptr<ContextHost> host, CefRefPtr<CefRequestContext> context, CefRefPtr<CefClient> client,
              const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info, bool is_popup);
  ~BrowserImpl() override;

  // Starts creating the page; reports to the client once it exists.
  void Open(const std::string& url);

  // CefBrowser methods:
  bool IsValid() override { return state_ == State::kLive; }
  CefRefPtr<CefBrowserHost> GetHost() override;
  bool CanGoBack() override { return can_go_back_; }
  void GoBack() override { GoHistory(-1); }
  bool CanGoForward() override { return can_go_forward_; }
  void GoForward() override { GoHistory(1); }
  bool IsLoading() override { return loading_; }
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return is_popup_; }
  bool HasDocument() override { return has_document_; }
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) override;
  size_t GetFrameCount() override { return frames_.size(); }
  void GetFrameIdentifiers(std::vector<CefString>& identifiers) override;

  // CefBrowserHost methods:
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  bool IsReadyToBeClosed() override { return state_ != State::kLive || closing_; }
  void SetFocus(bool focus) override;
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return context_; }
  double GetZoomLevel() override { return zoom_level_; }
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
  void CloseDevTools() override {}
  bool HasDevTools() override { return false; }
  bool SendDevToolsMessage(const void* message, size_t message_size) override;
  int ExecuteDevToolsMethod(int message_id, const CefString& method, CefRefPtr<CefDictionaryValue> params) override;
  CefRefPtr<CefRegistration> AddDevToolsMessageObserver(CefRefPtr<CefDevToolsMessageObserver> observer) override;
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void SendKeyEvent(const CefKeyEvent& event) override;
  void SetAutoResizeEnabled(bool enabled, const CefSize& min_size, const CefSize& max_size) override;
  cef_runtime_style_t GetRuntimeStyle() override { return CEF_RUNTIME_STYLE_ALLOY; }

  // Engine side.
  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }
  ContextHost* host() const { return host_.get(); }
  bool live() const { return state_ == State::kLive; }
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
  // A page this browser opened was attached.
  void OnPopupAttached(const std::string& session_id, const json& target_info);
  // The view showing this browser: its size for the page, and its removal
  // (which completes a close the client deferred with DoClose).
  void SetView(CefBrowserView* view) { view_ = view; }
  CefBrowserView* view() const { return view_; }
  void OnViewResized(const CefSize& size);
  void OnViewDetached();
  // The view was released: the browser closes (at once when it exists).
  void OnViewDestroyed();
  // Loads `url` in the main frame, once preferences just set are in force.
  void Navigate(const std::string& url);
  // Sends a command on the page session; false when the page is not live.
  bool SendToPage(const std::string& method, json params,
                  std::function<void(bool ok, const json& result)> callback = nullptr);
  // Evaluates in a page world (0 = the main frame's).
  void Evaluate(const std::string& expression, int context_id,
                std::function<void(bool ok, const json& result)> callback = nullptr);
  // Delivers a message from the page side of `frame` to the client.
  void DeliverToBrowserSide(CefRefPtr<FrameImpl> frame, CefRefPtr<CefProcessMessage> message);
  // Registers a binding and a script for every new document of this page,
  // for the message router's page side. Idempotent per binding name.
  void InstallPageBinding(const std::string& binding_name, const std::string& document_script,
                          std::function<void(int context_id, const std::string& payload)> on_call);
  bool HasPageBinding(const std::string& binding_name) const { return bindings_.count(binding_name) > 0; }
  void CaptureScreenshot(std::function<void(bool ok, std::string png)> done);
  CefSize view_size() const { return view_size_; }
  void RemoveObserver(CefDevToolsMessageObserver* observer);

 private:
  enum class State { kCreating, kLive, kClosed };
  struct PendingPopup {
    std::string url;
    std::string frame_name;
    bool user_gesture = false;
    bool has_features = false;
  };
  struct ContextRecord {
    std::string frame_id;
    bool is_default = false;
    bool announced = false;
    CefRefPtr<V8ContextImpl> v8;
  };

  void OnPageEvent(const std::string& method, const json& params);
  void OnFrameNavigated(const json& frame);
  void OnStartedLoading(const std::string& frame_id);
  void OnStoppedLoading(const std::string& frame_id);
  void OnContextCreated(const json& context);
  void OnContextDestroyed(int context_id);
  void AnnounceContext(int context_id);
  void ReleaseContext(int context_id);
  void OnDialog(const json& params);
  void OnBindingCalled(const json& params);
  void InstallEngineHooks();
  void OnEngineHook(int context_id, const std::string& payload);
  void OnConsoleMessage(const json& params);
  void OnChildAttached(const json& params);
  void RefreshHistory(std::function<void()> then = nullptr);
  void GoHistory(int delta);
  void ReportProgress(double progress);
  void ReportFavicons();
  void ReportTitle(const std::string& title);
  void RefreshTitle();
  void CompleteClose(bool run_unload);
  void ProgramSessionMessage(const std::string& text, bool is_raw, int program_id);
  void EnsureProgramSession();
  void DispatchToObservers(const json& message);
  void FailProgramCalls();
  CefRefPtr<FrameImpl> FrameFor(const std::string& frame_id, const std::string& parent_id);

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
  State state_ = State::kCreating;
  std::string initial_url_;
  std::string target_id_;
  std::string session_id_;
  std::set<std::string> child_sessions_;

  std::map<std::string, CefRefPtr<FrameImpl>> frames_;
  std::map<int, ContextRecord> contexts_;
  std::map<std::string, std::string> document_requests_;  // request id -> frame id
  bool loading_ = false;
  bool can_go_back_ = false;
  bool can_go_forward_ = false;
  bool has_document_ = false;
  std::string title_;
  std::vector<std::string> favicons_;
  double zoom_level_ = 0.0;
  std::deque<PendingPopup> pending_popups_;
  int next_popup_id_ = 1;

  // Closing: requested by the application, DoClose answered, waiting for the
  // view to leave its parent.
  bool closing_ = false;
  bool do_close_asked_ = false;
  bool close_waits_for_view_ = false;
  bool before_close_sent_ = false;

  // Page bindings by name.
  std::map<std::string, std::function<void(int, const std::string&)>> bindings_;

  // The application's DevTools session and observers.
  std::string program_session_;
  bool program_session_requested_ = false;
  std::vector<std::function<void()>> program_queue_;
  std::set<int> program_pending_;  // application message ids awaiting results
  int next_program_id_ = 1;
  std::vector<CefDevToolsMessageObserver*> observers_;
  std::vector<CefRefPtr<CefDevToolsMessageObserver>> observer_refs_;

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// Every live browser of the process, for lookups by id.
CefRefPtr<BrowserImpl> FindBrowserById(int id);

}  // namespace cef_engine
