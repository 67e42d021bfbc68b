// The page side's gate: which browsers count as UI browsers, which of their
// frames may get the query functions, and that router messages for any other
// browser are left alone.
#include <gtest/gtest.h>

#include "browser/renderer_app.h"
#include "engine/cef_values.h"
#include "ui_stubs.h"

namespace quorl {
namespace {

using test::StubBrowser;
using test::StubFrame;

CefRefPtr<CefDictionaryValue> Role(const char* role) {
  CefRefPtr<CefDictionaryValue> info = CefDictionaryValue::Create();
  info->SetString("quorl.role", role);
  return info;
}

TEST(RendererAppTest, QueryFunctionsOnlyForUiBrowsersMainFramesUnderTheUiPrefix) {
  CefRefPtr<RendererApp> app = new RendererApp();
  CefRefPtr<StubBrowser> ui = new StubBrowser(1);
  CefRefPtr<StubBrowser> tab = new StubBrowser(2);
  CefRefPtr<StubBrowser> bare = new StubBrowser(3);
  CefRefPtr<StubBrowser> odd = new StubBrowser(4);
  app->OnBrowserCreated(ui, Role("ui"));
  app->OnBrowserCreated(tab, Role("tab"));
  app->OnBrowserCreated(bare, nullptr);
  CefRefPtr<CefDictionaryValue> not_a_string = CefDictionaryValue::Create();
  not_a_string->SetInt("quorl.role", 1);
  app->OnBrowserCreated(odd, not_a_string);

  struct Row {
    const char* what;
    StubBrowser* browser;
    bool main;
    const char* url;
    bool bound;
  };
  const Row rows[] = {
      {"UI main frame", ui.get(), true, "ombrix://ui/sidebar.html", true},
      {"UI sub-frame", ui.get(), false, "ombrix://ui/sidebar.html", false},
      {"UI browser elsewhere", ui.get(), true, "https://example.test/", false},
      {"UI browser, 11 bytes", ui.get(), true, "ombrix://ui", false},
      {"tab on a UI page", tab.get(), true, "ombrix://ui/sidebar.html", false},
      {"browser without role", bare.get(), true, "ombrix://ui/sidebar.html", false},
      {"role that is no string", odd.get(), true, "ombrix://ui/sidebar.html", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(app->IsUiFrame(row.browser, new StubFrame(row.main, row.url)), row.bound);
  }

  // Router replies are taken for UI browsers only, and no longer once the
  // browser is gone.
  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("quorlQuery.reply");
  EXPECT_FALSE(app->OnProcessMessageReceived(tab, nullptr, PID_BROWSER, reply));
  EXPECT_TRUE(app->OnProcessMessageReceived(ui, nullptr, PID_BROWSER, reply));
  app->OnBrowserDestroyed(ui);
  EXPECT_FALSE(app->IsUiFrame(ui, new StubFrame(true, "ombrix://ui/sidebar.html")));
  EXPECT_FALSE(app->OnProcessMessageReceived(ui, nullptr, PID_BROWSER, reply));
}

}  // namespace
}  // namespace quorl
