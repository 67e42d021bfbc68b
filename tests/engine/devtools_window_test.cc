// The DevTools window on a real Chromium: a tab browser (with the tab
// browsers' own client) shows a loopback page; ShowDevTools opens Chromium's
// DevTools frontend in a window placed beside the browser window; the
// frontend connects through our one-time relay, drives the page (its calls
// reach the page and their answers come back) and its picture is kept as
// build/artifacts/devtools/devtools-window.png for a person to look at.
// CloseDevTools, or the inspected page's close, takes the DevTools page,
// its window and the relay away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/content_client.h"
#include "browser/devtools_window.h"
#include "engine/browser_impl.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_window.h"
#include "engine/devtools_frontend_relay.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::EvaluateInPage;
using test_support::RunUntil;

class BrowserWindow : public CefWindowDelegate {
 public:
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override { return CefRect(40, 60, 700, 500); }
  IMPLEMENT_REFCOUNTING(BrowserWindow);
};

TEST(DevToolsWindowOnChromiumTest, FrontendDrivesThePageThroughTheRelay) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
    connection.Respond(200, "<html><head><title>inspected</title></head><body><h1 id=probe>Hello</h1></body></html>",
                       "text/html");
  });
  CefRefPtr<ContentClient> client = new ContentClient(nullptr);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new BrowserWindow());
  window->SetToFillLayout();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, server.Url("/"), CefBrowserSettings(), nullptr, nullptr, client);
  window->AddChildView(view);
  window->Show();
  ASSERT_TRUE(RunUntil([&] { return view->GetBrowser() != nullptr; }, 30000));
  CefRefPtr<CefBrowser> browser = view->GetBrowser();
  ASSERT_TRUE(RunUntil([&] { return EvaluateInPage(browser, "document.title") == "inspected"; }, 30000));
  CefRefPtr<cef_engine::BrowserImpl> inspected = cef_engine::FindBrowserById(browser->GetIdentifier());
  ASSERT_TRUE(inspected);

  // Opened as "Inspect" opens it: on the element under the pointer (the h1).
  browser->GetHost()->ShowDevTools(CefWindowInfo(), nullptr, CefBrowserSettings(), CefPoint(40, 40));
  ASSERT_TRUE(browser->GetHost()->HasDevTools());
  CefRefPtr<cef_engine::BrowserImpl> devtools = inspected->devtools_browser();
  cef_engine::DevToolsFrontendRelay* relay = inspected->devtools_relay();
  ASSERT_TRUE(devtools && relay);

  // The window: beside the browser window, with the placement's size.
  CefRefPtr<CefBrowserView> devtoolsView = devtools->view();
  ASSERT_TRUE(devtoolsView);
  CefRefPtr<CefWindow> devtoolsWindow = devtoolsView->GetWindow();
  ASSERT_TRUE(devtoolsWindow);
  CefRefPtr<CefDisplay> display = CefDisplay::GetDisplayMatchingBounds(window->GetBounds(), false);
  const CefRect work = display ? display->GetWorkArea() : CefRect(0, 0, 1440, 900);
  EXPECT_EQ(devtoolsWindow->GetBounds(), DevToolsWindowBounds(window->GetBounds(), work));

  // A second request shows the same window.
  browser->GetHost()->ShowDevTools(CefWindowInfo(), nullptr, CefBrowserSettings(), CefPoint());
  EXPECT_EQ(inspected->devtools_browser(), devtools);

  // The frontend starts (slowly: it loads a few hundred modules), connects
  // and switches the page's domains on through the relay.
  ASSERT_TRUE(RunUntil([&] { return relay->frontend_methods().count("Runtime.enable") > 0; }, 90000))
      << "the frontend never called through the relay";
  EXPECT_TRUE(RunUntil([&] { return relay->results_sent() > 0 && relay->events_sent() > 0; }, 30000));
  // The element at the point becomes the Elements panel's selection.
  const nlohmann::json selected = EvaluateInPage(
      devtools,
      "(async () => {"
      "  const UI = await import('devtools://devtools/bundled/ui/legacy/legacy.js');"
      "  const SDK = await import('devtools://devtools/bundled/core/sdk/sdk.js');"
      "  for (let i = 0; i < 120; ++i) {"
      "    const node = UI.Context.Context.instance().flavor(SDK.DOMModel.DOMNode);"
      "    if (node && node.getAttribute('id') === 'probe') return 'probe';"
      "    await new Promise(done => setTimeout(done, 100));"
      "  }"
      "  const node = UI.Context.Context.instance().flavor(SDK.DOMModel.DOMNode);"
      "  return node ? node.nodeName() : 'nothing selected';"
      "})()");
  EXPECT_EQ(selected, "probe");

  // A call made by the frontend's own protocol client reaches the page and
  // its answer comes back to the frontend.
  const nlohmann::json answer = EvaluateInPage(
      devtools,
      "(async () => {"
      "  const SDK = await import('devtools://devtools/bundled/core/sdk/sdk.js');"
      "  for (let i = 0; i < 200; ++i) {"
      "    const target = SDK.TargetManager.TargetManager.instance().primaryPageTarget();"
      "    if (target) {"
      "      const r = await target.runtimeAgent().invoke_evaluate("
      "          {expression: 'document.getElementById(\"probe\").textContent', returnByValue: true});"
      "      return r.result ? r.result.value : 'no result';"
      "    }"
      "    await new Promise(done => setTimeout(done, 100));"
      "  }"
      "  return 'no target';"
      "})()");
  EXPECT_EQ(answer, "Hello");
  EXPECT_GT(relay->frontend_methods().count("Runtime.evaluate"), 0u);

  // For a person to look at: the DevTools page as the window shows it.
  bool captured = false;
  std::string png;
  devtools->CaptureScreenshot([&](bool ok, std::string picture) {
    png = ok ? std::move(picture) : "";
    captured = true;
  });
  ASSERT_TRUE(RunUntil([&] { return captured; }));
  EXPECT_FALSE(png.empty());
  const fs::path artifacts = fs::path(OMBRIX_BINARY_DIR) / "artifacts" / "devtools";
  fs::create_directories(artifacts);
  std::ofstream(artifacts / "devtools-window.png", std::ios::binary) << png;

  // Closing takes the relay, the page and its window away; the tab stays.
  browser->GetHost()->CloseDevTools();
  EXPECT_FALSE(browser->GetHost()->HasDevTools());
  EXPECT_EQ(inspected->devtools_relay(), nullptr);
  EXPECT_TRUE(RunUntil([&] { return !devtools->IsValid(); }, 30000));
  EXPECT_TRUE(RunUntil([&] { return devtoolsView->GetWindow() == nullptr || devtoolsWindow->IsClosed(); }, 30000));
  EXPECT_EQ(EvaluateInPage(browser, "document.title"), "inspected");

  // A DevTools window goes with the page it inspects.
  browser->GetHost()->ShowDevTools(CefWindowInfo(), nullptr, CefBrowserSettings(), CefPoint());
  CefRefPtr<cef_engine::BrowserImpl> second = inspected->devtools_browser();
  ASSERT_TRUE(second);
  EXPECT_NE(second, devtools);
  ASSERT_TRUE(RunUntil([&] { return second->IsValid(); }, 30000));
  browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return !browser->IsValid(); }, 30000));
  EXPECT_TRUE(RunUntil([&] { return !second->IsValid(); }, 30000));
  EXPECT_EQ(inspected->devtools_relay(), nullptr);
  window->Close();
}

}  // namespace
}  // namespace quorl
