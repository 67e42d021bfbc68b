/*
 * Puts a one-tab workspace into the controller's model and creates that tab's browser view with a
 * content client. The live browser is looked up in the controller's tab map, so the destructor can
 * watch that entry to see the page go.
 */
#include "support/single_tab_page.h"

#include "engine/cef_browser_view.h"
#include "support/engine_test_env.h"
#include "support/workspace_fixture.h"

namespace test_support {

constexpr char kTabId[] = "t1";

SingleTabPage::SingleTabPage(quorl::BrowserController& controller, const std::string& url)
    : controller_(controller), client_(new quorl::ContentClient(&controller)) {
  controller_.model = MakeWorkspace({MakeSpace("home")}, {}, {MakeTab(kTabId, "home")});
  controller_.model.SetActiveTab(kTabId);
  controller_.model.FindTab(kTabId)->url = url;
  quorl::TabRuntime& runtime = controller_.tabs[kTabId];
  runtime.tabId = kTabId;
  runtime.view = CefBrowserView::CreateBrowserView(client_, url, CefBrowserSettings(), nullptr, nullptr, client_);
}

SingleTabPage::~SingleTabPage() {
  if (CefRefPtr<CefBrowser> live = browser()) live->GetHost()->CloseBrowser(true);
  // CloseBrowser finishes asynchronously, so this waits until the tab's browser is gone, for at
  // most 30 seconds, before the client is detached.
  RunUntil([&] { return !browser(); }, 30000);
  client_->DetachDelegate();
}

CefRefPtr<CefBrowser> SingleTabPage::browser() const {
  auto found = controller_.tabs.find(kTabId);
  return found == controller_.tabs.end() ? nullptr : found->second.browser;
}

}  // namespace test_support
