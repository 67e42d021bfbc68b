// The controller with its main window on the fake engine, for the tests of
// the window chrome (sidebar, peek, sheet, suggestions, backdrops): one
// workspace with one loaded tab, every UI page loaded, then the task clock
// frozen so that animations and fallbacks run only as the test moves time.
// Events sent to a UI page are read back from the fake's recorded calls. The
// window stands on a fake desktop whose picture is one colour, so backdrops
// are cut from it; StartChrome(..., desktop = false) keeps it a bare model.
#pragma once

#include <string>
#include <vector>

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/workspace_store.h"
#include "engine/browser_impl.h"
#include "engine/cef_window.h"
#include "engine/window_picture.h"
#include "support/controller_test_base.h"
#include "support/manual_clock.h"

namespace test_support {

// The desktop side of a window in these tests: its picture is one colour,
// and every cut is recorded with what the cutter left out.
struct FakeDesktopCuts {
  int count = 0;
  std::vector<CefRect> rects;
  std::function<bool(CefView*)> lastSkip;
  uint8_t red = 200;  // the picture's red
};

class FakeDesktopPeer : public cef_engine::NativeWindowPeer {
 public:
  explicit FakeDesktopPeer(FakeDesktopCuts* cuts) : cuts_(cuts) {}
  void OnModelChanged(Change) override {}
  void* Handle() override { return nullptr; }
  bool ComposePicture(const CefRect& rect, const std::function<bool(CefView*)>& skip,
                      cef_engine::BgrxFrame* picture) override {
    ++cuts_->count;
    cuts_->rects.push_back(rect);
    cuts_->lastSkip = skip;
    picture->width = rect.width;
    picture->height = rect.height;
    picture->pixels.assign(static_cast<size_t>(rect.width) * rect.height * 4, 0);
    for (size_t i = 0; i < picture->pixels.size(); i += 4) picture->pixels[i + 2] = cuts_->red;
    return true;
  }

 private:
  FakeDesktopCuts* cuts_;
};

class ChromeTest : public ControllerTestBase {
 protected:
  using json = nlohmann::json;

  // Starts with the sidebar open (`sidebarOpen`) at `sidebarWidth`, the
  // window on the fake desktop unless `desktop` is false.
  quorl::BrowserController& StartChrome(bool sidebarOpen = true, int sidebarWidth = 240, bool desktop = true) {
    if (desktop) {
      cef_engine::SetNativeWindowFactory([this](CefWindow*) -> std::unique_ptr<cef_engine::NativeWindowPeer> {
        return std::make_unique<FakeDesktopPeer>(&cuts_);
      });
    }
    quorl::WorkspaceDocument document;
    document.active_space_id = "home";
    quorl::Space home;
    home.id = "home";
    home.name = "Home";
    home.color = "#6E7BF2";
    document.spaces = {home};
    quorl::Tab tab;
    tab.id = "t0";
    tab.space_id = "home";
    tab.url = "https://page.test/";
    document.tabs = {tab};
    document.spaces[0].active_tab_id = "t0";
    document.settings.startup = "restore";
    document.settings.onboarded = true;
    document.settings.sidebar_visible = sidebarOpen;
    document.settings.sidebar_width = sidebarWidth;
    WriteWorkspace(quorl::WorkspaceToJson(document));
    quorl::BrowserController& controller = StartController();
    EXPECT_TRUE(RunUntil([&] {
      for (bool ready : controller.uiReady) {
        if (!ready) return false;
      }
      // The tab's load pushes the state once more: that is part of the start.
      const quorl::TabRuntime* runtime = controller.FindTabRuntime("t0");
      return runtime && runtime->browser && runtime->committed && !runtime->loading && !controller.pushPending &&
             controller.mainWindow && controller.mainWindow->VisibleContentView();
    }));
    EXPECT_TRUE(fake_.Drain());
    clock_ = std::make_unique<ManualClock>();
    return controller;
  }

  void TearDown() override {
    clock_.reset();
    ControllerTestBase::TearDown();
    cef_engine::SetNativeWindowFactory(nullptr);
  }

  // Moves the frozen clock, running what comes due.
  void Advance(int ms) { clock_->Advance(ms); }
  // Runs what is due now, and the fake's answers, until quiet.
  void Settle() { EXPECT_TRUE(fake_.Drain()); }

  std::string TargetOf(int page) {
    CefRefPtr<CefBrowserView> view = controller_->uiViews[page];
    return view && view->browser_impl() ? view->browser_impl()->target_id() : "";
  }

  // The payloads of event `name` sent to UI page `page`, in order.
  std::vector<json> Events(int page, const std::string& name) {
    const std::string prefix = "window.quorl&&quorl._event(" + json(name).dump() + ",";
    const std::string target = TargetOf(page);
    std::vector<json> events;
    for (const auto& call : fake_.Calls()) {
      if (call.method != "Runtime.evaluate" || call.target_id != target) continue;
      const std::string expression = call.params.value("expression", "");
      if (expression.rfind(prefix, 0) != 0) continue;
      events.push_back(json::parse(expression.substr(prefix.size(), expression.size() - prefix.size() - 2)));
    }
    return events;
  }
  json LastEvent(int page, const std::string& name) {
    std::vector<json> events = Events(page, name);
    return events.empty() ? json() : events.back();
  }
  int Screenshots() {
    int count = 0;
    for (const auto& call : fake_.Calls()) count += call.method == "Page.captureScreenshot";
    return count;
  }
  // Pictures cut from the fake desktop window so far.
  int Cuts() const { return cuts_.count; }

  quorl::MainWindow& Window() { return *controller_->mainWindow; }
  void SetPointer(int x, int y) { Window().window()->SetPointerPosition(CefPoint(x, y)); }
  void ClearPointer() { Window().window()->SetPointerPosition(std::nullopt); }

  std::unique_ptr<ManualClock> clock_;
  FakeDesktopCuts cuts_;
};

}  // namespace test_support
