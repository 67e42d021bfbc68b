// FrameImpl and V8ContextImpl: a browser's frames and their page worlds, as
// the client sees them. A FrameImpl is kept by its BrowserImpl in the frame
// tree and detached (invalid, no browser) when the frame or the browser
// goes. Read-only getters of one field (name, identifier, URL) may be called
// on any thread, as request and scheme handlers do on the IO thread; the
// frame tree and every action are UI thread only.
#pragma once

#include <string>

#include "engine/cef_browser.h"
#include "engine/cef_v8.h"

namespace cef_engine {

class BrowserImpl;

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
  // Any thread: the message is delivered later on the UI thread.
  void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;
  void Undo() override { EditCommand("undo"); }
  void Redo() override { EditCommand("redo"); }
  // Cut, copy and paste use the desktop's clipboard (platform/clipboard.h):
  // headless Chromium's own is seen by no other program. Without a
  // clipboard tool they fall back to the page's editing commands.
  void Cut() override { CopySelection(true); }
  void Copy() override { CopySelection(false); }
  void Paste() override;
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
  // The error Page.navigate gave for `navigate_error_url` (wire form),
  // reported when its error page commits.
  std::string navigate_error_url;
  std::string navigate_error_text;
  std::string requested_navigation_reason;
  // The URL a navigation of this frame was asked for, until it commits.
  std::string pending_url;
  // A navigation the program asked for while the frame's last load was
  // still on its way: its start begins a load of its own.
  bool navigation_replaces_load = false;

 private:
  void EditCommand(const char* command);
  // The frame's selected text (a text field's, or the document's) onto the
  // clipboard; `cut` then deletes it.
  void CopySelection(bool cut);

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

}  // namespace cef_engine
