// Proxy route application over the in-process fake engine: each profile gets
// the rule of its place (kill switch included), a new global rule reaches the
// profiles that follow it, and the exit-IP check runs through the place's
// profile only once its route is in force.
#include <gtest/gtest.h>

#include <cstdlib>

#include "browser/browser_controller.h"
#include "browser/task_util.h"
#include "support/engine_test_env.h"
#include "support/fake_chromium.h"
#include "support/proxy_store_writer.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::RunUntil;

struct Fetch {
  std::string url;
  CefRefPtr<CefRequestContext> context;
  bool readyThen = false;
  std::string proxyThen;
};

class ControllerProxyRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUORL_PROXY_CORE_BIN");
    fake.Install();
    ASSERT_TRUE(test_support::StartEngine());
    ProxyState state;
    state.nodes.push_back(test_support::LoopbackHttpNode("n1", 3128));
    ASSERT_TRUE(test_support::WriteTestProxyStore(dir.path(), state));

    controller = std::make_unique<BrowserController>();
    controller->model = test_support::MakeWorkspace(
        {test_support::MakeSpace("s1", "n1"), test_support::MakeSpace("s2")},
        {test_support::MakeGroup("g1", "s1", "", "gone-node"), test_support::MakeAccount("a1", "s2"),
         test_support::MakeGroup("g2", "s2", "a1")});
    ProxyManagerSettings settings;
    settings.fetch = [this](const std::string& url, const ProxyFetchHeaders&, CefRequestContext* context,
                            ProxyFetchCompletion completion) {
      Fetch fetch{url, context, false, ""};
      for (const std::string& id : controller->profiles->Ids()) {
        if (controller->profiles->ContextIfCreated(id).get() == context) {
          fetch.readyThen = controller->profiles->IsReady(id);
        }
      }
      fetch.proxyThen = ProxyServerOf(context);
      fetches.push_back(fetch);
      PostUiTask([completion] { completion(ProxyFetchResult()); });
    };
    controller->proxies = std::make_unique<ProxyManager>(dir.path(), [] {}, std::move(settings));
    controller->profiles = std::make_unique<SpaceProfiles>(dir.path(), nullptr);
  }
  void TearDown() override {
    controller.reset();
    fetches.clear();  // their contexts go on the UI thread, before the engine stops
    test_support::StopEngine();
    fake.Uninstall();
  }

  // "direct", the proxy server, or "" without a preference.
  static std::string ProxyServerOf(CefRequestContext* context) {
    CefRefPtr<CefValue> value = context ? context->GetPreference("proxy") : nullptr;
    if (!value) return "";
    CefRefPtr<CefDictionaryValue> dict = value->GetDictionary();
    return dict->GetString("mode") == "direct" ? "direct" : dict->GetString("server").ToString();
  }

  std::string ProxyOfProfile(const std::string& id, const std::string& session) {
    EXPECT_TRUE(RunUntil([&] { return controller->profiles->ReadyContextFor(id, session) != nullptr; })) << id;
    return ProxyServerOf(controller->profiles->ContextIfCreated(id).get());
  }

  json CheckExitIp(const std::string& space, const std::string& folder) {
    int calls = 0;
    json answer;
    controller->CheckExitIp(space, folder, [&](const json& value) {
      ++calls;
      answer = value;
    });
    EXPECT_EQ(calls, 0) << "never answered inside the call";
    EXPECT_TRUE(RunUntil([&] { return calls > 0; }));
    test_support::RunFor(20);
    EXPECT_EQ(calls, 1);
    return answer;
  }

  test_support::FakeChromium fake;
  test_support::TempDir dir;
  std::unique_ptr<BrowserController> controller;
  std::vector<Fetch> fetches;
};

TEST_F(ControllerProxyRoutesTest, EachProfileTakesTheRuleOfItsPlaceAndFollowsTheGlobalRule) {
  controller->ApplyProxyRoutesToAll();
  EXPECT_EQ(ProxyOfProfile("s1", "s1"), "http://127.0.0.1:3128");
  EXPECT_EQ(ProxyOfProfile("s2", "s2"), "direct");
  EXPECT_EQ(ProxyOfProfile("a1", "a1"), "direct");
  // A rule naming no usable node: the kill switch, never a direct exit.
  EXPECT_EQ(ProxyOfProfile("g1", "s1"), "socks5://127.0.0.1:1");

  ASSERT_TRUE(controller->proxies->SetConfig("defaultProxy", "n1"));
  controller->ApplyProxyRoutesToAll();
  EXPECT_EQ(ProxyOfProfile("s2", "s2"), "http://127.0.0.1:3128");
  EXPECT_EQ(ProxyOfProfile("a1", "a1"), "http://127.0.0.1:3128");
  EXPECT_EQ(ProxyOfProfile("g1", "s1"), "socks5://127.0.0.1:1") << "its own rule holds";

  // Ids that name nothing, and a plain group, leave every profile alone.
  controller->ApplyProxyRoute("nothing");
  controller->ApplyProxyRoute("g2");
  EXPECT_EQ(controller->profiles->Ids(), (std::vector<std::string>{"a1", "g1", "s1", "s2"}));
}

TEST_F(ControllerProxyRoutesTest, TheExitCheckRunsThroughThePlacesProfileOnceItsRouteIsInForce) {
  // Never made before: the check makes the group's profile and waits for it.
  const json failed = CheckExitIp("s1", "g1");
  EXPECT_EQ(failed.value("code", ""), "proxy.ipCheckFailed");
  ASSERT_FALSE(fetches.empty());
  for (const Fetch& fetch : fetches) {
    EXPECT_TRUE(fetch.context->IsSame(controller->profiles->ContextIfCreated("g1")));
    EXPECT_TRUE(fetch.readyThen) << fetch.url;
    EXPECT_EQ(fetch.proxyThen, "socks5://127.0.0.1:1") << fetch.url;
  }

  // An unknown workspace: the active one is checked.
  fetches.clear();
  CheckExitIp("no-such-space", "");
  ASSERT_FALSE(fetches.empty());
  EXPECT_TRUE(fetches[0].context->IsSame(controller->profiles->ContextIfCreated("s1")));
  EXPECT_EQ(fetches[0].proxyThen, "http://127.0.0.1:3128");

  // Without profiles: {"ok": false}, still not inside the call.
  controller->profiles.reset();
  EXPECT_EQ(CheckExitIp("s1", ""), json({{"ok", false}}));
}

}  // namespace
}  // namespace quorl
