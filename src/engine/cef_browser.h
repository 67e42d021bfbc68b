// CefBrowser, CefFrame and CefBrowserHost: a browser is one page of a request
// context's Chromium process, driven over the DevTools protocol; its frames
// are that page's frames. Created through CefBrowserView::CreateBrowserView
// (or CefBrowserHost::CreateBrowser); events reach the browser's CefClient.
// UI thread unless a method says otherwise; calls on a closed browser do
// nothing and return false, 0 or "".
//
// URLs of the application's custom schemes (e.g. "ombrix://ui/x.html") are
// what every method takes and reports; internally they load from an
// intercepted https pseudo-origin.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_devtools_message_observer.h"
#include "engine/cef_geometry.h"
#include "engine/cef_keyboard_handler.h"
#include "engine/cef_process_message.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"

class CefBrowserHost;
class CefClient;
class CefRequestContext;

typedef enum {
  CEF_RUNTIME_STYLE_DEFAULT = 0,
  CEF_RUNTIME_STYLE_CHROME,
  CEF_RUNTIME_STYLE_ALLOY,
} cef_runtime_style_t;

typedef enum {
  STATE_DEFAULT = 0,
  STATE_ENABLED,
  STATE_DISABLED,
} cef_state_t;

struct CefBrowserSettings {
  // Page background before the page paints; 0 keeps Chromium's white.
  cef_color_t background_color = 0;
  int windowless_frame_rate = 0;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  CefString default_encoding;
};

struct CefWindowInfo {
  CefString window_name;
  CefRect bounds;
  int hidden = 0;
  cef_runtime_style_t runtime_style = CEF_RUNTIME_STYLE_DEFAULT;
};

struct CefPopupFeatures {
  int x = 0;
  int xSet = 0;
  int y = 0;
  int ySet = 0;
  int width = 0;
  int widthSet = 0;
  int height = 0;
  int heightSet = 0;
  int isPopup = 0;
};

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual bool IsFocused() = 0;
  virtual CefString GetName() = 0;
  // Chromium's frame id (for the main frame, the page's target id).
  virtual CefString GetIdentifier() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  // Runs `code` in the frame's page world; result and errors are dropped.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
  // Delivers to the page side (PID_RENDERER) or the browser side (PID_BROWSER)
  // of this frame, asynchronously on the UI thread.
  virtual void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
  virtual void Undo() = 0;
  virtual void Redo() = 0;
  virtual void Cut() = 0;
  virtual void Copy() = 0;
  virtual void Paste() = 0;
  virtual void SelectAll() = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  // null once the browser has closed.
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void ReloadIgnoreCache() = 0;
  virtual void StopLoad() = 0;
  // Unique in this process, never 0.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  // true once a document has committed in the main frame.
  virtual bool HasDocument() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) = 0;
  virtual size_t GetFrameCount() = 0;
  virtual void GetFrameIdentifiers(std::vector<CefString>& identifiers) = 0;
};

class CefRunFileDialogCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnFileDialogDismissed(const std::vector<CefString>& file_paths) = 0;
};

typedef enum {
  FILE_DIALOG_OPEN = 0,
  FILE_DIALOG_OPEN_MULTIPLE,
  FILE_DIALOG_OPEN_FOLDER,
  FILE_DIALOG_SAVE,
} cef_file_dialog_mode_t;

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // A browser outside the views framework. false when the request context
  // cannot start its process.
  static bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // force: the page's unload handlers do not run. Otherwise they run, a
  // beforeunload dialog may cancel, and the client's DoClose decides.
  virtual void CloseBrowser(bool force_close) = 0;
  // true when the browser is closed or closing; otherwise starts a close
  // (as CloseBrowser(false)) and returns false.
  virtual bool TryCloseBrowser() = 0;
  virtual bool IsReadyToBeClosed() = 0;
  virtual void SetFocus(bool focus) = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
  // Browser zoom: 0 is 100 %, each step is a factor of 1.2.
  virtual bool CanZoom(int command) { return true; }
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double zoom_level) = 0;
  virtual void RunFileDialog(cef_file_dialog_mode_t mode, const CefString& title, const CefString& default_file_path,
                             const std::vector<CefString>& accept_filters,
                             CefRefPtr<CefRunFileDialogCallback> callback) = 0;
  virtual void StartDownload(const CefString& url) = 0;
  virtual void Print() = 0;
  virtual void Find(const CefString& search_text, bool forward, bool match_case, bool find_next) = 0;
  virtual void StopFinding(bool clear_selection) = 0;
  virtual void ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;
  virtual void CloseDevTools() = 0;
  virtual bool HasDevTools() = 0;
  // Sends a whole DevTools message ({"id","method","params"}) to the page.
  // false when it is not valid JSON with an integer id and a method, or the
  // browser is closed. Results and events reach the observers.
  virtual bool SendDevToolsMessage(const void* message, size_t message_size) = 0;
  // Returns the message id used (message_id, or a new one when 0), or 0 when
  // nothing was sent.
  virtual int ExecuteDevToolsMethod(int message_id, const CefString& method,
                                    CefRefPtr<CefDictionaryValue> params) = 0;
  virtual CefRefPtr<CefRegistration> AddDevToolsMessageObserver(CefRefPtr<CefDevToolsMessageObserver> observer) = 0;
  // The page is told its view's size changed (the layout model sizes it).
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void Invalidate() {}
  // Offers the key to the client's keyboard handler first; sends it to the
  // page when the handler does not consume it.
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  virtual void SetAutoResizeEnabled(bool enabled, const CefSize& min_size, const CefSize& max_size) = 0;
  // No native window exists: always null.
  virtual void* GetWindowHandle() { return nullptr; }
  virtual cef_runtime_style_t GetRuntimeStyle() = 0;
};
