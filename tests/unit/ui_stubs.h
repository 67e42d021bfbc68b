// Stand-ins for the engine's browser, frame and query callback, for tests of
// the UI bridge, the UI client and the renderer application without pages.
#pragma once

#include <string>
#include <vector>

#include "engine/cef_browser.h"
#include "engine/cef_message_router.h"

namespace quorl::test {

// Answers only what the constructor was given. Loading, scripts, messages and editing do nothing,
// and the parent and browser are null, so the code under test must not follow them.
class StubFrame : public CefFrame {
 public:
  StubFrame(bool main, std::string url) : main_(main), url_(std::move(url)) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return main_; }
  bool IsFocused() override { return main_; }
  CefString GetName() override { return ""; }
  // There are just two identifiers, so all child stubs share "child"; a test cannot tell two of
  // them apart by it.
  CefString GetIdentifier() override { return main_ ? "main" : "child"; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void LoadURL(const CefString&) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}
  void Undo() override {}
  void Redo() override {}
  void Cut() override {}
  void Copy() override {}
  void Paste() override {}
  void SelectAll() override {}

 private:
  bool main_;
  std::string url_;
  // The object deletes itself when its last reference goes, so it has to be made with new and held
  // in a CefRefPtr.
  IMPLEMENT_REFCOUNTING(StubFrame);
};

// Identity is the id alone. It has no host, frames or history; tests steer it through `valid` and
// read `reloads`.
class StubBrowser : public CefBrowser {
 public:
  explicit StubBrowser(int id) : id_(id) {}
  bool IsValid() override { return valid; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override { ++reloads; }
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  // Two stubs with the same id count as one browser, and null is never the same.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString&) override { return nullptr; }
  size_t GetFrameCount() override { return 0; }
  void GetFrameIdentifiers(std::vector<CefString>&) override {}

  bool valid = true;
  // Counts Reload only; ReloadIgnoreCache leaves it as it is.
  int reloads = 0;

 private:
  int id_;
  IMPLEMENT_REFCOUNTING(StubBrowser);
};

// Records the one answer of a query.
class RecordingCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  // Both outcomes go into one list, so a single comparison checks number, order and kind of
  // answers: a success reads "ok:text", Failure(404, "no") reads "404:no".
  void Success(const CefString& response) override { answers.push_back("ok:" + response.ToString()); }
  void Failure(int code, const CefString& message) override {
    answers.push_back(std::to_string(code) + ":" + message.ToString());
  }
  std::vector<std::string> answers;

 private:
  IMPLEMENT_REFCOUNTING(RecordingCallback);
};

}  // namespace quorl::test
