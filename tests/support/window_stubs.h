// Stand-ins for the two delegates the main window talks to, for tests that
// build the window around stub UI views: a UI page's view with a fixed
// preferred size, and a window delegate that counts what the window told it.
#pragma once

#include "browser/controller_delegates.h"
#include "engine/cef_browser_view.h"

namespace test_support {

// What a UI page's view asks of the layout; the sidebar's width is the
// chrome's to change.
class StubUiViewDelegate : public CefBrowserViewDelegate {
 public:
  explicit StubUiViewDelegate(CefSize size) : size(size) {}
  CefSize GetPreferredSize(CefRefPtr<CefView> view) override { return size; }
  CefSize size;
  IMPLEMENT_REFCOUNTING(StubUiViewDelegate);
};

class RecordingWindowDelegate : public quorl::MainWindowDelegate {
 public:
  void OnWindowReady(CefRefPtr<CefWindow> window) override { ++ready; }
  bool OnWindowCloseRequested() override {
    ++close_requests;
    return allow_close;
  }
  void OnWindowDestroyed() override { ++destroyed; }
  void OnWindowBoundsChanged() override { ++bounds_changes; }
  void OnWindowActivated() override { ++activations; }
  bool OnPreKeyEvent(const CefKeyEvent& event) override { return ++keys > 0; }

  bool allow_close = false;
  int ready = 0;
  int close_requests = 0;
  int destroyed = 0;
  int bounds_changes = 0;
  int activations = 0;
  int keys = 0;
};

}  // namespace test_support
