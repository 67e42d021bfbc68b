// The UI state's cache of the proxy parts never serves what a fresh build
// would not give: after each of a series of changes (through the proxy
// manager, including the ones that finish later, and through the model),
// once the manager's builder thread wrote its member, a long-lived bridge's
// text equals that of a new bridge, and the member equals one built on the
// spot. Every kind of proxy change moves the manager's state generation and
// shows in the document.
#include "support/proxy_import_wait.h"
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "browser/browser_controller.h"
#include "browser/proxy_manager.h"
#include "browser/task_util.h"
#include "browser/ui_bridge.h"
#include "engine/cef_task.h"
#include "support/engine_loop.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeAccount;
using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::MakeWorkspace;

constexpr char kSubscriptionUrl[] = "https://sub.example.test/list?token=x";

class UiStateCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cef_engine::StartThreads());
    ProxyManagerSettings settings;
    settings.secretService = false;
    // Subscriptions answer from here, later on the UI thread, with other
    // names at each download.
    settings.fetch = [this](const std::string&, const ProxyFetchHeaders&, CefRequestContext*,
                            ProxyFetchCompletion done) {
      const std::string round = std::to_string(++fetches);
      PostUiTask([done, round] {
        done({200, "socks5://198.51.100.1:1081#List " + round + "\nsocks5://198.51.100.1:1082#Second " + round + "\n", ""});
      });
    };
    controller->proxies = std::make_unique<ProxyManager>(dir.path(), [] {}, settings);
    controller->model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2", "auto")},
                                      {MakeAccount("acct", "s1", "", "auto"), MakeGroup("grp", "s1", "acct"),
                                       MakeGroup("plain", "s2")},
                                      {MakeTab("t1", "s1", "grp"), MakeTab("t2", "s2", "plain")});
    ASSERT_TRUE(controller->model.SetActiveTab("t1"));
  }
  void TearDown() override {
    controller.reset();
    cef_engine::StopThreads();
  }

  // Starts an operation that answers later and waits for its answer.
  static void Await(const std::function<void(ProxyManager::Callback)>& start) {
    auto answered = std::make_shared<bool>(false);
    start([answered](const json&) { *answered = true; });
    EXPECT_TRUE(test_support::RunUiUntil([&] { return *answered; })) << "no answer";
  }

  std::string NodeId(size_t index) const {
    const std::vector<ProxyNode>& nodes = controller->proxies->State().nodes;
    return index < nodes.size() ? nodes[index].id : "";
  }

  test_support::TempDir dir;
  int fetches = 0;
  std::unique_ptr<BrowserController> controller = std::make_unique<BrowserController>();
};

TEST_F(UiStateCacheTest, CachedDocumentEqualsAFreshBuildAfterEveryChange) {
  ProxyManager& proxies = *controller->proxies;
  Workspace& model = controller->model;
  struct Step {
    const char* name;
    bool proxyChange;  // goes through the proxy manager
    std::function<void()> change;
    // Waits for the manager's member; not while a latency test runs, which
    // the wait would see end.
    bool settle = true;
  };
  const Step steps[] = {
      {"kill switch", true, [&] { proxies.SetConfig("killSwitch", !proxies.State().kill_switch); }},
      {"webrtc", true, [&] { proxies.SetConfig("webrtcProtect", !proxies.State().webrtc_protect); }},
      {"bypass", true, [&] { proxies.SetConfig("bypass", "*.lan"); }},
      {"nodes imported", true,
       [&] { test_support::ImportAndWait(proxies, "socks5://127.0.0.1:1080#First\nhttp://10.0.0.1:8080#Web", "Mine"); }},
      {"global route", true, [&] { proxies.SetConfig("defaultProxy", NodeId(1)); }},
      {"node renamed (routes name it)", true,
       [&] {
         proxies.UpsertNode({{"id", NodeId(1)}, {"name", "Web renamed"}, {"type", "http"}, {"server", "10.0.0.1"},
                             {"port", 8080}});
       }},
      {"latencies", true, [&] { Await([&](ProxyManager::Callback done) { proxies.TestLatency("", done); }); }},
      {"latency test running", true, [&] { proxies.TestLatency(NodeId(0), [](const json&) {}); }, false},
      {"latency test done", true, [&] { EXPECT_TRUE(test_support::RunUiUntil([&] { return !proxies.Testing(); })); }},
      {"subscription refreshing", true,
       [&] { proxies.AddSubscription(kSubscriptionUrl, "List", nullptr, [](const json&) {}); }},
      {"subscription nodes arrived", true,
       [&] { EXPECT_TRUE(test_support::RunUiUntil([&] { return proxies.State().nodes.size() == 4; })); }},
      {"subscription refreshed again", true,
       [&] {
         Await([&](ProxyManager::Callback done) {
           proxies.RefreshSubscription(proxies.State().subscriptions.back().id, nullptr, done);
         });
       }},
      {"subscription switched off", true,
       [&] { EXPECT_TRUE(proxies.SetSubscriptionEnabled(proxies.State().subscriptions.back().id, false)); }},
      {"node removed", true, [&] { proxies.RemoveNode(NodeId(0)); }},
      {"subscription removed", true,
       [&] { proxies.RemoveSubscription(proxies.State().subscriptions.back().id, true); }},
      {"folder rule", false, [&] { model.SetFolderProxy("grp", NodeId(0)); }},
      {"folder renamed (routes name it)", false, [&] { model.RenameFolder("grp", "Group renamed"); }},
      {"tab added", false, [&] { model.AddTab("s2", "https://new.example.test/", "", "plain"); }},
      {"nodes cleared", true, [&] { proxies.ClearNodes(""); }},
  };

  // The document as it is right after a change: the manager's member, which
  // its builder thread writes a moment later, as built on the spot.
  UiBridge cached(controller.get());
  const auto changedDocument = [&] {
    json document = ParseJson(cached.BuildStateJson()).value_or(json());
    document["proxy"] = ParseJson(proxies.UiStateText()).value_or(json());
    return JsonDump(document);
  };
  std::string before = changedDocument();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const uint64_t generation = proxies.StateGeneration();
    step.change();
    if (step.proxyChange) {
      EXPECT_NE(proxies.StateGeneration(), generation);
    }
    const std::string changed = changedDocument();
    EXPECT_NE(changed, before) << "the change does not show";
    before = changed;
    if (!step.settle) continue;
    // Once the manager's member for the state landed, it is the one built on
    // the spot, and the cached document that of a new bridge.
    EXPECT_TRUE(test_support::RunUiUntil(
        [&] { return proxies.PublishedUiStateGeneration() == proxies.StateGeneration(); }));
    EXPECT_EQ(*proxies.PublishedUiStateText(), proxies.UiStateText());
    EXPECT_EQ(cached.BuildStateJson(), UiBridge(controller.get()).BuildStateJson());
  }
}

// Generations are unique across managers: a new manager never matches what
// a cache kept for a gone one, even at the same address.
TEST_F(UiStateCacheTest, ANewManagerStartsAtAGenerationNoOtherHad) {
  const uint64_t old = controller->proxies->StateGeneration();
  UiBridge cached(controller.get());
  cached.BuildStateJson();
  controller->proxies.reset();
  test_support::TempDir other;
  controller->proxies = std::make_unique<ProxyManager>(other.path(), [] {});
  EXPECT_GT(controller->proxies->StateGeneration(), old);
  ASSERT_TRUE(controller->proxies->SetConfig("bypass", "fresh.test"));
  EXPECT_EQ(cached.BuildStateJson(), UiBridge(controller.get()).BuildStateJson());
}

}  // namespace
}  // namespace quorl
