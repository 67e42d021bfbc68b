// A workspace on a real Chromium routed, one after the other, to nodes
// imported from share links that the proxy core hands to Debian's engines
// (vmess over WebSocket, vless, trojan over TLS, shadowsocks with two
// ciphers): each page arrives at the loopback origin from the real server
// of its protocol. When the engine dies, the workspace's pages are blocked,
// not sent direct, until the core has been started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "browser/browser_controller.h"
#include "browser/proxy_routes.h"
#include "engine/cef_browser_view.h"
#include "support/engine_test_env.h"
#include "support/proxy_engine_servers.h"
#include "support/proxy_import_wait.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

const char kProxyCoreBinary[] = OMBRIX_BINARY_DIR "/tools/proxy-core/proxy-core";

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  char state;
  int parent = 0;
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// The v2ray under the core this process started.
pid_t OurEngine() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command == "v2ray" && ParentOf(ParentOf(std::stoi(name))) == getpid()) return std::stoi(name);
  }
  return 0;
}

class ProxyEngineExitsOnChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers.ok()) << servers.error();
    servers.SetCoreEnvironment(kProxyCoreBinary);
  }
  void TearDown() override { test_support::ProxyEngineServers::ClearCoreEnvironment(); }

  test_support::ProxyEngineServers servers;
  test_support::TempDir root;
};

TEST_F(ProxyEngineExitsOnChromiumTest, AWorkspaceLeavesThroughEachEngineNodeAndIsBlockedWhileItsEngineIsDown) {
  BrowserController controller;
  controller.model = test_support::MakeWorkspace({test_support::MakeSpace("wsa", "direct")});
  ProxyManagerSettings settings;
  settings.connectivityCheckHost = "check.test";
  settings.secretService = false;
  // As the controller does: every change of the proxies applies the routes.
  controller.proxies = std::make_unique<ProxyManager>(
      root.path(), [&controller] { controller.ApplyProxyRoutesToAll(); }, settings);
  std::string links;
  std::vector<test_support::EngineServerLink> good;
  for (const auto& link : servers.links()) {
    if (!link.good) continue;
    links += link.link + "\n";
    good.push_back(link);
  }
  ASSERT_EQ(test_support::ImportAndWait(*controller.proxies, links, "")["ok"], true);
  ASSERT_TRUE(RunUntil([&] { return controller.proxies->CoreReady(); }, 60000));
  controller.profiles = std::make_unique<SpaceProfiles>(root.path(), nullptr);
  auto nodeId = [&](const std::string& name) {
    for (const ProxyNode& node : controller.proxies->State().nodes) {
      if (node.name == name) return node.id;
    }
    return std::string();
  };
  auto routeTo = [&](const std::string& rule) {
    controller.model.FindSpace("wsa")->proxy = rule;
    controller.ApplyProxyRoute("wsa");
  };

  const std::string base = "http://origin.test:" + std::to_string(servers.origin_port());
  CefRefPtr<CefRequestContext> context;
  ASSERT_TRUE(RunUntil([&] { return (context = controller.profiles->ReadyContextFor("wsa", "wsa")) != nullptr; },
                       30000));
  CefRefPtr<RecordingClient> client = new RecordingClient();
  routeTo(nodeId(good[0].name));
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client, base + "/" + good[0].name,
                                                                      CefBrowserSettings(), nullptr, context, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1 || client->last_error != 0; }, 60000));
  // Waits for this address's own outcome: Chromium's late report of the
  // load before it (an error page it retries) must not count for it.
  auto load = [&](const std::string& path) {
    const std::string url = base + path;
    client->last_error = 0;
    client->last_load_url.clear();
    client->last_error_url.clear();
    client->browser->GetMainFrame()->LoadURL(url);
    return RunUntil([&] { return client->last_load_url == url || client->last_error_url == url; }, 60000);
  };

  for (size_t i = 0; i < good.size(); ++i) {
    const auto& link = good[i];
    SCOPED_TRACE(link.name);
    if (i > 0) {
      routeTo(nodeId(link.name));
      ASSERT_TRUE(load("/" + link.name));
    }
    EXPECT_EQ(client->last_error, 0);
    EXPECT_EQ(servers.ArrivedFrom("/" + link.name), servers.server_pid(link.server))
        << "the page did not come out of its node's server";
  }

  // Back to the vmess node, then its engine dies.
  const std::string vmess = nodeId(good[0].name);
  routeTo(vmess);
  ASSERT_TRUE(load("/before"));
  ASSERT_EQ(servers.ArrivedFrom("/before"), servers.server_pid("v2ray"));
  const pid_t engine = OurEngine();
  ASSERT_GT(engine, 0);
  ASSERT_EQ(::kill(engine, SIGKILL), 0);
  ProxyRoute route{vmess, "space", "wsa", "", false};
  ASSERT_TRUE(RunUntil([&] { return !controller.proxies->CoreReady(); }, 30000));
  EXPECT_EQ(controller.proxies->ResolveRoute(route).url, kKillSwitchProxyUrl);
  ASSERT_TRUE(load("/while-down"));
  EXPECT_NE(client->last_error, 0);
  EXPECT_EQ(servers.ArrivedFrom("/while-down"), -1) << "a blocked page went out";

  ASSERT_TRUE(RunUntil([&] { return controller.proxies->CoreReady(); }, 60000)) << "the core did not come back";
  ASSERT_TRUE(load("/after"));
  EXPECT_EQ(client->last_error, 0);
  EXPECT_EQ(servers.ArrivedFrom("/after"), servers.server_pid("v2ray"));

  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

}  // namespace
}  // namespace quorl
