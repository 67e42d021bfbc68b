// Engine tests: starting the engine once per test binary, pumping its UI
// loop until something happens (always within a deadline), and a recording
// client for browsers. The test thread is the engine's UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cef_app.h"
#include "engine/cef_client.h"
#include "engine/cef_values.h"

namespace test_support {

// Starts the engine with an application that registers the "ombrix" scheme,
// plus `switches` ("name=value" or "name") on its command line. false when it
// is already running.
bool StartEngine(const std::vector<std::string>& switches = {});
// The same with `settings` (no_sandbox is set regardless).
bool StartEngine(const std::vector<std::string>& switches, const CefSettings& settings);
// The switches of the last start.
std::vector<std::string>& LastSwitches();
void StopEngine();
// Stops the engine and starts it again with the switches and settings it had.
bool RestartEngine();

// Runs UI tasks until `done` holds or `timeout_ms` passes; true when done.
bool RunUntil(const std::function<bool()>& done, int timeout_ms = 15000);
// Runs UI tasks for a while, for checking that something does NOT happen.
void RunFor(int ms);

// Evaluates `expression` in the page's main world (promises awaited) and
// returns its value; null when it threw or the page did not answer in time.
nlohmann::json EvaluateInPage(CefRefPtr<CefBrowser> browser, const std::string& expression);

// A real click at a point of the page (CSS pixels): the pointer moves there,
// then `button` ("left", "middle" or "right") is pressed and released, as
// trusted input, with Input.dispatchMouseEvent's `modifiers` bits held.
void ClickInPage(CefRefPtr<CefBrowser> browser, int x, int y, const std::string& button = "left",
                 int modifiers = 0);

// A request context's "proxy" preference: {"mode": mode} plus "server" when
// one is given.
CefRefPtr<CefValue> ProxyValue(const std::string& mode, const std::string& server = "");

// A client that records what its browsers report. Hooks may be set before
// the browser is created.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler,
                        public CefDownloadHandler,
                        public CefJSDialogHandler {
 public:
  // CefClient methods:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return dialogs ? this : nullptr; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override {
    return on_message ? on_message(browser, frame, message) : false;
  }

  // CefLifeSpanHandler methods:
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { this->browser = browser; }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { closed = true; }

  // CefLoadHandler methods:
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override {
    if (frame->IsMain()) {
      ++loads;
      last_status = httpStatusCode;
      last_load_url = frame->GetURL();
    }
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override {
    if (frame->IsMain()) {
      last_error = errorCode;
      last_error_url = failedUrl;
    }
  }

  // CefDisplayHandler methods:
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override {
    addresses.push_back(url);
  }
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override { this->title = title; }

  // CefRequestHandler methods:
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool isProxy,
                          const CefString& host, int port, const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    ++auth_requests;
    if (!isProxy || proxy_user.empty()) return false;
    callback->Continue(proxy_user, proxy_password);
    return true;
  }

  // CefDownloadHandler methods:
  bool OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override {
    if (download_path.empty()) return false;
    download_started = true;
    suggested = suggested_name;
    callback->Continue(download_path, false);
    return true;
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override {
    ++download_updates;
    if (item->IsComplete()) download_complete_path = item->GetFullPath();
    if (item->IsInterrupted()) {
      download_interrupted_path = item->GetFullPath();
      download_interrupt_reason = item->GetInterruptReason();
    }
    download_received = item->GetReceivedBytes();
  }

  // CefJSDialogHandler methods:
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, JSDialogType dialog_type,
                  const CefString& message_text, const CefString& default_prompt_text,
                  CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) override {
    dialog_messages.push_back(message_text);
    callback->Continue(dialog_answer, dialog_input);
    return true;
  }

  CefRefPtr<CefBrowser> browser;
  bool closed = false;
  int loads = 0;
  int last_status = 0;
  int last_error = 0;
  // The main frame's address at its last load end, and the address its last
  // error was for: a wait on one load's outcome is not ended by a late
  // report of the load before it.
  std::string last_load_url;
  std::string last_error_url;
  std::vector<std::string> addresses;
  std::string title;
  std::string proxy_user;
  std::string proxy_password;
  int auth_requests = 0;
  std::string download_path;
  bool download_started = false;
  std::string suggested;
  int download_updates = 0;
  std::string download_complete_path;
  std::string download_interrupted_path;
  cef_download_interrupt_reason_t download_interrupt_reason = CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
  int64_t download_received = 0;
  bool dialogs = false;
  bool dialog_answer = true;
  std::string dialog_input;
  std::vector<std::string> dialog_messages;
  std::function<bool(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefProcessMessage>)> on_message;

 private:
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

}  // namespace test_support
