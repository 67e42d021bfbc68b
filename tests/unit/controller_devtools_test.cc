// The controller's DevTools client over the in-process fake engine: results
// reach the right callback, failures are answered (never left waiting), and
// UI pages answer only to the program itself.
#include <gtest/gtest.h>

#include "browser/browser_controller.h"
#include "browser/devtools_raw_call.h"
#include "engine/cef_browser_view.h"
#include "support/engine_test_env.h"
#include "support/fake_chromium.h"

namespace quorl {
namespace {

using test_support::RunUntil;

// Collects what one DevTools callback delivers. The counter tells "not answered yet" from
// "answered with a failure", since ok is false in both cases, and it exposes a second answer. The
// callback writes through this, so an Answer must stay in place and alive for as long as its call
// can still be answered.
struct Answer {
  int calls = 0;
  bool ok = false;
  json result;
  DevToolsResultCallback Callback() {
    return [this](bool success, const json& value) {
      ++calls;
      ok = success;
      result = value;
    };
  }
};

// Gives each test a fresh engine, a controller and three fake methods: one that succeeds, one that
// fails and one that stays quiet. Teardown runs in the reverse order of setup.
class ControllerDevToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake has to be in place before the engine starts, and it is removed only after the
    // engine has stopped.
    fake.Install();
    ASSERT_TRUE(test_support::StartEngine());
    // Wrapping the params in the result shows which call an answer belongs to: {"n":7} comes back
    // as {"echo":{"n":7}}.
    fake.SetMethodHandler("Custom.echo", [](const std::string&, const json& params, std::string*) {
      return std::optional<json>(json{{"echo", params}});
    });
    // An empty optional together with the error text makes the call fail. The text reaches the
    // callback as the "message" of the result.
    fake.SetMethodHandler("Custom.fail", [](const std::string&, const json&, std::string* error) {
      *error = "refused";
      return std::optional<json>();
    });
    // Never answered by the fake, so such a call stays pending until its browser closes.
    fake.SetSilent("Custom.slow");
    controller = std::make_unique<BrowserController>();
  }
  void TearDown() override {
    // The controller and the view let go of their browser objects while the engine is still
    // running.
    controller.reset();
    view = nullptr;
    test_support::StopEngine();
    fake.Uninstall();
  }

  // Returns once the first load is reported, so tests start with a live browser. The wait uses
  // EXPECT because a fatal ASSERT needs a function that returns void.
  CefRefPtr<CefBrowser> OpenBrowser() {
    client = new test_support::RecordingClient();
    view = CefBrowserView::CreateBrowserView(client, "http://site.test/", CefBrowserSettings(), nullptr, nullptr,
                                             nullptr);
    EXPECT_TRUE(RunUntil([&] { return client->loads >= 1; }));
    return client->browser;
  }

  // Counts the calls that got as far as the fake browser, each match adding 1. Zero therefore
  // proves that a refusal came before anything was sent.
  int CallsOf(const std::string& method) const {
    int count = 0;
    for (const auto& call : fake.Calls()) count += call.method == method;
    return count;
  }

  test_support::FakeChromium fake;
  std::unique_ptr<BrowserController> controller;
  CefRefPtr<test_support::RecordingClient> client;
  CefRefPtr<CefBrowserView> view;
};

TEST_F(ControllerDevToolsTest, ResultsAndErrorsReachTheirOwnCallbacks) {
  CefRefPtr<CefBrowser> browser = OpenBrowser();
  ASSERT_TRUE(browser);
  Answer first, second, failed;
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetInt("n", 7);
  controller->SendDevToolsMethod(browser, "Custom.echo", params, first.Callback(), DevToolsCaller::kOutside);
  controller->SendDevToolsMethod(browser, "Custom.echo", nullptr, second.Callback(), DevToolsCaller::kProgram);
  controller->SendDevToolsMethod(browser, "Custom.fail", nullptr, failed.Callback(), DevToolsCaller::kProgram);
  EXPECT_EQ(controller->devTools.nextMessageId, 1003) << "ids start at 1000, one per call";
  EXPECT_EQ(controller->devTools.registrations.size(), 1u) << "the observer is added once per browser";
  // Waits for all three together, so the test assumes no order between the answers.
  ASSERT_TRUE(RunUntil([&] { return first.calls && second.calls && failed.calls; }));
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.result, json({{"echo", {{"n", 7}}}}));
  EXPECT_EQ(second.result, json({{"echo", json::object()}}));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.result.value("message", ""), "refused");

  // A result nobody waits for is dropped; each callback ran once.
  controller->OnDevToolsResult(1000, true, "{}");
  // Id 1000 belonged to the first call and is already answered; 4242 lies beyond 1002, the last id
  // handed out. Neither may run a callback.
  controller->OnDevToolsResult(4242, true, "{}");
  EXPECT_EQ(first.calls, 1);
  EXPECT_TRUE(controller->devTools.pending.empty());
}

TEST_F(ControllerDevToolsTest, ACallWhoseBrowserClosesIsAnsweredWithAFailure) {
  CefRefPtr<CefBrowser> browser = OpenBrowser();
  Answer slow;
  controller->SendDevToolsMethod(browser, "Custom.slow", nullptr, slow.Callback(), DevToolsCaller::kProgram);
  // Gives a wrong early answer time to show up; without the wait, a count of zero would prove
  // little.
  test_support::RunFor(50);
  EXPECT_EQ(slow.calls, 0);
  browser->GetHost()->CloseBrowser(true);
  // The callback alone does not show that the browser's observer registration was dropped too, so
  // both are awaited.
  ASSERT_TRUE(RunUntil([&] { return slow.calls > 0 && controller->devTools.registrations.empty(); }));
  EXPECT_FALSE(slow.ok);
  EXPECT_TRUE(controller->devTools.pending.empty());

  // Calls on a browser that is gone, or on none, fail later, never inline.
  Answer late, none;
  // The reference is still non-null after the close, which makes this a different case from the
  // nullptr call below it.
  controller->SendDevToolsMethod(browser, "Custom.echo", nullptr, late.Callback(), DevToolsCaller::kProgram);
  controller->SendDevToolsMethod(nullptr, "Custom.echo", nullptr, none.Callback(), DevToolsCaller::kProgram);
  EXPECT_EQ(late.calls + none.calls, 0);
  ASSERT_TRUE(RunUntil([&] { return late.calls && none.calls; }));
  EXPECT_FALSE(late.ok);
  EXPECT_FALSE(none.ok);
}

TEST_F(ControllerDevToolsTest, UiPagesAnswerOnlyToTheProgram) {
  CefRefPtr<CefBrowser> browser = OpenBrowser();
  // Listing the browser here is what makes it a UI page to the controller.
  controller->uiBrowsers[0] = browser;
  Answer outside, program;
  controller->SendDevToolsMethod(browser, "Custom.echo", nullptr, outside.Callback(), DevToolsCaller::kOutside);
  ASSERT_TRUE(RunUntil([&] { return outside.calls > 0; }));
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(CallsOf("Custom.echo"), 0) << "nothing reached the page";

  // Same browser, same method and same params as the refused call, so only the caller decides the
  // outcome.
  controller->SendDevToolsMethod(browser, "Custom.echo", nullptr, program.Callback(), DevToolsCaller::kProgram);
  ASSERT_TRUE(RunUntil([&] { return program.calls > 0; }));
  EXPECT_TRUE(program.ok);
  controller->uiBrowsers[0] = nullptr;
}

// The text variant: the result as text, the same refusals and failures as
// the parsed calls, each answered once and never inline.
TEST_F(ControllerDevToolsTest, TextResultsKeepTheChecksAndAnswerOnce) {
  CefRefPtr<CefBrowser> browser = OpenBrowser();
  struct TextAnswer {
    int calls = 0;
    bool ok = false;
    std::string text;
  };
  // The returned callback keeps a reference to the answer, not a copy, so the answer must outlive
  // the call.
  auto record = [](TextAnswer& answer) {
    return [&answer](bool ok, const std::string& text) {
      ++answer.calls;
      answer.ok = ok;
      answer.text = text;
    };
  };
  TextAnswer echo, failed, slow, refused;
  controller->uiBrowsers[0] = browser;
  SendDevToolsMethodRaw(*controller, browser, "Custom.echo", nullptr, record(refused), DevToolsCaller::kOutside);
  ASSERT_TRUE(RunUntil([&] { return refused.calls > 0; }));
  EXPECT_FALSE(refused.ok) << "UI pages answer only to the program";
  EXPECT_EQ(CallsOf("Custom.echo"), 0) << "nothing reached the page";
  // From here the browser counts as an ordinary page, so the kOutside calls below are let through.
  controller->uiBrowsers[0] = nullptr;

  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("data", "iVBORw0KGgo");
  SendDevToolsMethodRaw(*controller, browser, "Custom.echo", params, record(echo), DevToolsCaller::kOutside);
  SendDevToolsMethodRaw(*controller, browser, "Custom.fail", nullptr, record(failed), DevToolsCaller::kOutside);
  SendDevToolsMethodRaw(*controller, browser, "Custom.slow", nullptr, record(slow), DevToolsCaller::kOutside);
  EXPECT_EQ(echo.calls + failed.calls, 0) << "never inline";
  ASSERT_TRUE(RunUntil([&] { return echo.calls && failed.calls; }));
  EXPECT_TRUE(echo.ok);
  // Parsed before comparing, so spacing in the text does not matter.
  EXPECT_EQ(json::parse(echo.text), json({{"echo", {{"data", "iVBORw0KGgo"}}}}));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(json::parse(failed.text).value("message", ""), "refused");

  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(RunUntil([&] { return slow.calls > 0; }));
  EXPECT_FALSE(slow.ok) << "a browser that closes fails the call";
  // Leaves time for a stray second answer. All four counts are already at least 1, so a total of 4
  // means exactly one each.
  test_support::RunFor(50);
  EXPECT_EQ(echo.calls + failed.calls + slow.calls + refused.calls, 4) << "each answered once";
  EXPECT_TRUE(controller->devTools.pending.empty());

}

TEST_F(ControllerDevToolsTest, OnlyExecutionContextEventsReachTheExtensionSupport) {
  CefRefPtr<CefBrowser> browser = OpenBrowser();
  std::vector<std::string> seen;
  controller->devTools.executionContextListener = [&](int browserId, const std::string& method, const json&) {
    EXPECT_EQ(browserId, browser->GetIdentifier());
    seen.push_back(method);
  };
  // Events are fed straight to an observer made here, and the listener runs inside the call, so
  // the list can be checked without waiting.
  CefRefPtr<DevToolsObserver> observer = new DevToolsObserver();
  const std::string params = R"({"context":{"id":3}})";
  // The names probe a case-sensitive prefix match: the bare prefix and a longer name pass, while
  // one letter short, another domain and a lower-case first letter do not.
  for (const char* method : {"Runtime.executionContext", "Runtime.executionContextCreated",
                             "Runtime.executionContex", "Page.frameNavigated", "runtime.executionContextCreated"}) {
    observer->OnDevToolsEvent(browser, method, params.data(), params.size());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Runtime.executionContext", "Runtime.executionContextCreated"}));
}

}  // namespace
}  // namespace quorl
