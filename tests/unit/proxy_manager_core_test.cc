// The proxy manager with the real core child: ports, configuration, start,
// readiness, traffic through each node's route to a loopback origin, stop
// and restart, and the binary search.
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "browser/file_util.h"
#include "browser/mcp_server.h"
#include "browser/proxy_core_process.h"
#include "browser/proxy_probes.h"
#include "browser/proxy_singbox_config.h"
#include "browser/proxy_state_members.h"
#include "engine/cef_task.h"
#include "platform/held_port.h"
#include "platform/tcp_socket.h"
#include "support/loopback_http_server.h"
#include "support/loopback_listener.h"
#include "support/loopback_proxy.h"
#include "support/manual_clock.h"
#include "support/poll.h"
#include "support/port_churn.h"
#include "support/private_network.h"
#include "support/proxy_import_wait.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

// The loopback ports from `base` on that a plan holds, lowest first: an
// exclusive bind of each fails and nothing listens on it. Of the next 200.
std::vector<int> HeldPortsFrom(int base) {
  std::vector<int> held;
  for (int port = base; port < base + 200; ++port) {
    int error = 0;
    const platform::HeldPort probe = platform::HoldLoopbackPort(port, &error);
    if (!probe.held() && error == EADDRINUSE && !platform::IsLoopbackPortListenedOn(port)) held.push_back(port);
  }
  return held;
}

// Whether this process holds a memory file made under `name`.
bool HoldsMemoryFile(const std::string& name) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
    if (target.string().rfind("/memfd:" + name, 0) == 0) return true;
  }
  return false;
}

using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::LoopbackHttpServer;
using test_support::LoopbackProxy;

constexpr int kIoMs = 5000;
// Ends of a stand-in core on taken ports in a row, and the clock time its
// starts may wait in all: three pauses of a second and the watch's checks
// fit, the doubling waits of a crashing core (1, 2 and 4 s by the
// eighteenth end) do not.
constexpr int kEnds = 19;
constexpr int kClockBudgetMs = 6500;

// GET http://origin.test/ through a SOCKS5 proxy at 127.0.0.1:port; the reply.
std::string GetThroughSocks5(int port) {
  const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port), kIoMs);
  if (fd < 0) return "connect failed";
  std::string reply;
  const std::string host = "origin.test";
  std::string connect = std::string("\x05\x01\x00\x03", 4) + static_cast<char>(host.size()) + host +
                        std::string("\x00\x50", 2);
  unsigned char head[5];
  if (platform::SendAll(fd, std::string("\x05\x01\x00", 3), kIoMs) && platform::RecvExact(fd, head, 2, kIoMs) &&
      platform::SendAll(fd, connect, kIoMs) && platform::RecvExact(fd, head, 5, kIoMs) && head[1] == 0) {
    const size_t rest = head[3] == 1 ? 5 : head[3] == 4 ? 17 : static_cast<size_t>(head[4]) + 2;
    std::vector<unsigned char> skip(rest);
    platform::RecvExact(fd, skip.data(), rest, kIoMs);
    platform::SendAll(fd, "GET / HTTP/1.1\r\nHost: origin.test\r\nConnection: close\r\n\r\n", kIoMs);
    char buffer[4096];
    ssize_t n;
    while ((n = platform::RecvSome(fd, buffer, sizeof buffer, kIoMs)) > 0) reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

class ProxyManagerCoreTest : public ProxyManagerTest {
 protected:
  void SetUp() override {
    ProxyManagerTest::SetUp();
    setenv("QUORL_PROXY_CORE_BIN", kProxyCoreBinary, 1);
    setenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY", "1", 1);
  }
  void TearDown() override {
    ProxyManagerTest::TearDown();
    unsetenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY");
  }
  bool WaitReady() { return RunUntil([&] { return manager->CoreReady(); }); }
};

TEST_F(ProxyManagerCoreTest, TwoNodesCarryTrafficThroughTheCore) {
  // Its old ports must be found closed: on a shared loopback a test beside
  // it may take one of them as soon as it is free.
  RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(120000);
  LoopbackHttpServer origin([](const HttpRequest&, HttpConnection& c) { c.Respond(200, "hello from origin"); });
  const std::string socksPassword = "socks-password-5b1e7";
  const std::string httpPassword = "http-password-9c2d4";
  LoopbackProxy socks(LoopbackProxy::Kind::kSocks5, "su", socksPassword);
  LoopbackProxy http(LoopbackProxy::Kind::kHttp, "hu", httpPassword);
  socks.MapHost("origin.test", origin.port());
  http.MapHost("origin.test", origin.port());
  ProxyState state;
  state.nodes = {MakeNode("s", "socks5", "127.0.0.1", socks.port()), MakeNode("h", "http", "127.0.0.1", http.port())};
  state.nodes[0].username = "su";
  state.nodes[0].password = socksPassword;
  state.nodes[1].username = "hu";
  state.nodes[1].password = httpPassword;
  SaveStore(state);
  // What a killed browser left: its last configuration, and plans never
  // started. The next start removes them.
  for (const char* suffix : {"", ".next", ".restart"}) {
    ASSERT_TRUE(WriteFileAtomic(dir.path() / (std::string(kProxyRuntimeFileName) + suffix),
                                "{\"password\": \"" + socksPassword + "\"}", FileAccess::kOwnerOnly));
  }

  ProxyManagerSettings settings;
  settings.portBase = TestPortBase();
  // A port in the way is skipped.
  const int blocker = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", settings.portBase + 1), 1, nullptr);
  ProxyManager& m = Make(settings);
  ASSERT_TRUE(m.CoreRunning());
  ASSERT_TRUE(WaitReady());
  EXPECT_GE(m.ApiPort(), settings.portBase);
  ASSERT_EQ(m.LocalPorts().size(), 2u);
  EXPECT_LT(m.ApiPort(), m.LocalPorts().at("s"));  // API first, then the nodes in order
  EXPECT_LT(m.LocalPorts().at("s"), m.LocalPorts().at("h"));
  if (blocker >= 0) {
    EXPECT_NE(m.LocalPorts().at("s"), settings.portBase + 1);
    ::close(blocker);
  }
  // The running core read its configuration from memory: no file of the
  // data folder holds a node's password in the clear.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    const std::string text = ReadFile(entry.path()).value_or("");
    EXPECT_EQ(text.find(socksPassword), std::string::npos);
    EXPECT_EQ(text.find(httpPassword), std::string::npos);
  }

  for (const char* id : {"s", "h"}) {
    SCOPED_TRACE(id);
    const ProxyConfig route = m.ResolveRoute({id, "space", "", "", false});
    EXPECT_EQ(route.url, "socks5://127.0.0.1:" + std::to_string(m.LocalPorts().at(id)));
    EXPECT_NE(GetThroughSocks5(m.LocalPorts().at(id)).find("hello from origin"), std::string::npos);
  }
  EXPECT_EQ(socks.destinations().size(), 1u);
  EXPECT_EQ(http.destinations().size(), 1u);
  EXPECT_EQ(socks.auth_failures() + http.auth_failures(), 0);

  // The control API wants the run's secret.
  const int api = m.ApiPort();
  EXPECT_EQ(CoreDelayTest(api, "node-s", 1500, "http://origin.test/", ""), 0);

  // Removing every node stops the core, and its ports close.
  const int oldPort = m.LocalPorts().at("s");
  m.ClearNodes("");
  EXPECT_FALSE(m.CoreRunning());
  EXPECT_TRUE(m.LocalPorts().empty());
  EXPECT_EQ(m.ApiPort(), 0);
  EXPECT_EQ(TcpProbe("127.0.0.1", oldPort, 200), 0);
  EXPECT_EQ(TcpProbe("127.0.0.1", api, 200), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / kProxyRuntimeFileName));
  EXPECT_EQ(m.ResolveRoute({"s", "", "", "", false}).url, "socks5://127.0.0.1:1");
}

TEST_F(ProxyManagerCoreTest, RestartReplacesTheChildAndDirectNodesAskForCredentials) {
  // Alone on its loopback, as the old control port must be found closed.
  RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(120000);
  LoopbackProxy http(LoopbackProxy::Kind::kHttp, "hu", "hp");
  SaveStore(ProxyState{});
  ProxyManager& m = Make();
  EXPECT_FALSE(m.CoreRunning());  // no nodes, no core
  EXPECT_FALSE(m.CoreBinary().empty());
  const json added = m.UpsertNode({{"type", "http"}, {"server", "127.0.0.1"}, {"port", http.port()},
                                   {"username", "hu"}, {"password", "hp"}});
  Settle(m);  // the core starts once the node is saved
  ASSERT_TRUE(m.CoreRunning());
  ASSERT_TRUE(WaitReady());
  const int firstApi = m.ApiPort();
  m.UpsertNode({{"type", "socks5"}, {"server", "127.0.0.1"}, {"port", 9}});
  Settle(m);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(m.LocalPorts().size(), 2u);
  // The old child is gone: only the new control port may answer.
  if (m.ApiPort() != firstApi) {
    EXPECT_EQ(TcpProbe("127.0.0.1", firstApi, 200), 0);
  }

  m.Stop();
  EXPECT_FALSE(m.CoreRunning());
  const std::string id = added["id"];
  // Without the core the http node is used directly, and its server's
  // challenge is answered from the node.
  EXPECT_EQ(m.ResolveRoute({id, "", "", "", false}).url, "http://127.0.0.1:" + std::to_string(http.port()));
  std::string user, password;
  ASSERT_TRUE(m.GetProxyCredentials("127.0.0.1", http.port(), user, password));
  EXPECT_EQ(user, "hu");
  EXPECT_EQ(password, "hp");
}

// The pids of this process's children, from /proc.
std::vector<pid_t> ChildPids() {
  std::vector<pid_t> pids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const auto text = ReadFile(task.path() / "children");
    std::istringstream in(text.value_or(""));
    for (pid_t pid; in >> pid;) pids.push_back(pid);
  }
  return pids;
}

TEST_F(ProxyManagerCoreTest, ACoreThatDiesIsBlockedThenStartedAgain) {
  ProxyState state;
  state.nodes = {MakeNode("a", "vmess", "198.51.100.7", 443)};
  state.nodes[0].uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  SaveStore(state);
  ProxyManager& m = Make();
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(m.ResolveRoute({"a", "", "", "", false}).url.rfind("socks5://127.0.0.1:", 0), 0u);
  const std::vector<pid_t> children = ChildPids();
  ASSERT_EQ(children.size(), 1u);
  ::kill(children[0], SIGKILL);
  ASSERT_TRUE(RunUntil([&] { return !m.CoreRunning(); }));
  EXPECT_FALSE(m.StateJson()["coreRunning"].get<bool>());
  EXPECT_EQ(m.ResolveRoute({"a", "", "", "", false}).url, "socks5://127.0.0.1:1");  // kill switch
  // The manager starts it again by itself, and the route follows.
  ASSERT_TRUE(RunUntil(
      [&] { return m.CoreReady() && m.CoreRunning() && !ChildPids().empty() && ChildPids() != children; }, 30000));
  EXPECT_TRUE(m.StateJson()["coreRunning"].get<bool>());
  EXPECT_EQ(m.ResolveRoute({"a", "", "", "", false}).url,
            "socks5://127.0.0.1:" + std::to_string(m.LocalPorts().at("a")));
}

// An import's core is planned beside the running one, which it then
// replaces without waiting on this thread for its end: the old core is
// killed and reaped all the same, and the new one serves every node.
TEST_F(ProxyManagerCoreTest, AnImportReplacesTheRunningCoreAndTheOldOneIsReaped) {
  // Alone on its loopback, as the old control port must be found closed.
  RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(120000);
  ProxyState state;
  state.nodes = {MakeNode("a", "socks5", "127.0.0.1", 9)};
  SaveStore(state);
  ProxyManager& m = Make();
  ASSERT_TRUE(WaitReady());
  const std::vector<pid_t> before = ChildPids();
  ASSERT_EQ(before.size(), 1u);
  const int oldApi = m.ApiPort();

  ASSERT_EQ(test_support::ImportAndWait(m, "socks5://127.0.0.1:10#b\nsocks5://127.0.0.1:11#c\n", "")["ok"], true);
  ASSERT_TRUE(m.CoreRunning());
  ASSERT_TRUE(RunUntil(
      [&] {
        const std::vector<pid_t> now = ChildPids();
        return now.size() == 1u && now != before;
      },
      30000))
      << "the old core is still our child";
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(m.LocalPorts().size(), 3u);
  if (m.ApiPort() != oldApi) {
    EXPECT_EQ(TcpProbe("127.0.0.1", oldApi, 200), 0);
  }
  for (const auto& [id, port] : m.LocalPorts()) EXPECT_GT(TcpProbe("127.0.0.1", port, 2000), 0) << id;
}

// The core's ports are held from their pick until the core listens on them.
// Here they are planned where the kernel hands out ports to everybody (as a
// large store's are, or a new core's planned beside the running one) while
// another thread takes and frees ports there by the thousand: every start
// succeeds, none ends on a port taken in between.
TEST_F(ProxyManagerCoreTest, EveryStartSucceedsWhileOtherProgramsTakeAndFreePorts) {
  constexpr int kNodes = 1000;
  ProxyState state;
  for (int i = 0; i < kNodes; ++i) state.nodes.push_back(MakeNode("n" + std::to_string(i), "socks5", "127.0.0.1", 9));
  SaveStore(state);
  ProxyManagerSettings settings;
  // A port the kernel hands out is in its ephemeral range; the scan stops
  // below 60000.
  settings.portBase = std::min(test_support::FreeLoopbackPorts(1).at(0), 60000 - 3 * kNodes);
  ProxyManager& m = Make(settings);
  ASSERT_TRUE(RunUntil([&] { return m.CoreReady() || !m.CoreRunning(); }, 60000));
  test_support::PortChurn churn;
  for (int start = 0; start < 8; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    m.Restart();
    ASSERT_TRUE(m.CoreRunning());
    ASSERT_TRUE(RunUntil([&] { return m.CoreReady() || !m.CoreRunning(); }, 60000));
    EXPECT_TRUE(m.CoreReady()) << "the core ended while it started";
  }
  EXPECT_GT(churn.rounds(), 0);
  for (const auto& [id, port] : m.LocalPorts()) ASSERT_GT(TcpProbe("127.0.0.1", port, 2000), 0) << id;
}

// The configuration of a core planned off the UI thread holds every node's
// password: it is made in memory and handed to the core as it is, so no
// file holds a password at any moment (one left by a browser killed between
// a plan and its start would stay until the next start).
TEST_F(ProxyManagerCoreTest, APlannedConfigurationIsNeverAFile) {
  ProxyManager& m = Make();
  std::string links;
  for (int i = 0; i < 500; ++i) links += "socks5://u:planned-secret-" + std::to_string(i) + "@127.0.0.1:10#n\n";
  auto answer = std::make_shared<std::optional<json>>();
  m.Import(links, "", [answer](const json& value) { *answer = value; });
  // The UI thread runs no task from the moment the plan's worker is on its
  // way: the plan, once made, waits for it.
  ASSERT_TRUE(test_support::PollUntil(
      [&] {
        while (!m.SavesPending() && cef_engine::RunNextUiTask()) {
        }
        return m.SavesPending();
      },
      60000, 1));
  const auto aFileHoldsAPassword = [&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file() && ReadFile(entry.path()).value_or("").find("planned-secret-") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  bool planned = false, inAFile = false;
  ASSERT_TRUE(test_support::PollUntil(
      [&] {
        inAFile = inAFile || aFileHoldsAPassword();
        planned = HoldsMemoryFile("proxy-core-config");
        return inAFile || planned;
      },
      60000, 1));
  EXPECT_FALSE(inAFile) << "a planned configuration rests in a file";
  ASSERT_TRUE(RunUntil([&] { return answer->has_value() && m.CoreReady(); }, 60000));
  EXPECT_FALSE(aFileHoldsAPassword());
}

// The MCP server set to listen where the core's ports are drawn from. It is
// built before the proxy manager and starts after the core was planned, as
// in the browser; a hold does not keep out its listener (SO_REUSEADDR), so
// the core must never be planned on its ports: the MCP server gets its own
// port and the core comes up at its first start. Alone on a loopback of its
// own: the port it names for the MCP server must be free, and on a shared
// loopback any test beside it may hold that port.
TEST_F(ProxyManagerCoreTest, TheMcpListenerInTheCoresRangeKeepsItsPortAndTheCoreStartsAtOnce) {
  RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(100000);
  const int base = TestPortBase();
  ASSERT_TRUE(WriteFileAtomic(dir / "mcp.json", json{{"enabled", true}, {"port", base}}.dump(),
                              FileAccess::kOwnerOnly));
  McpServer mcp(nullptr, dir.path(), [] {});
  ProxyState state;
  state.nodes = {MakeNode("a", "socks5", "127.0.0.1", 10), MakeNode("b", "http", "127.0.0.1", 11)};
  SaveStore(state);
  ProxyManagerSettings settings;
  settings.portBase = base;
  settings.ownListenerPorts = mcp.ownListenerPorts;  // as the browser hands them over
  ProxyManager& m = Make(settings);
  const std::vector<pid_t> started = ChildPids();
  ASSERT_EQ(started.size(), 1u);
  mcp.Start();
  EXPECT_EQ(mcp.BoundPort(), base);
  ASSERT_TRUE(RunUntil([&] { return m.CoreReady() || !m.CoreRunning(); }, 60000));
  EXPECT_TRUE(m.CoreReady()) << "the core ended at its first start";
  EXPECT_EQ(ChildPids(), started);
  EXPECT_NE(m.ApiPort(), base);
  for (const auto& [id, port] : m.LocalPorts()) EXPECT_NE(port, base) << id;
  mcp.Shutdown();
}

// A port planned for the core and taken before the core binds it, by a
// listener that sets SO_REUSEADDR and so binds past the hold: the core ends
// at its bind and is started again at once, on the ports it had but the one
// taken (a new pick of every port would lose some of its own under ports
// taken and freed all the time). The UI clock stands still after the first
// check of the core, so the wait a core that failed gets never ends: only a
// start made at once brings it up. Alone on a loopback of its own: it finds
// the planned ports as the ports held from the base on, and on a shared
// loopback a test beside it may hold one.
TEST_F(ProxyManagerCoreTest, APortTakenBeforeTheCoreBindsItCostsANewPickOfThatPortNotAWait) {
  RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(200000);
  ProxyManagerSettings settings;
  settings.portBase = TestPortBase();
  ProxyManager& m = Make(settings);
  test_support::ManualClock clock;
  auto answer = std::make_shared<std::optional<json>>();
  m.Import("socks5://127.0.0.1:10#a\nsocks5://127.0.0.1:11#b\nsocks5://127.0.0.1:12#c\nsocks5://127.0.0.1:13#d\n", "",
           [answer](const json& value) { *answer = value; });
  // The import writes the store and plans the core on a worker thread, then
  // starts the core on the UI thread, which runs no task from the moment
  // that worker is on its way until the port is taken: the control API's
  // port and then each node's, in the nodes' order, from the port base on.
  ASSERT_TRUE(test_support::PollUntil(
      [&] {
        while (!m.SavesPending() && cef_engine::RunNextUiTask()) {
        }
        return m.SavesPending();
      },
      60000, 1));
  std::vector<int> held;
  ASSERT_TRUE(test_support::PollUntil([&] { return (held = HeldPortsFrom(settings.portBase)).size() == 5; }, 60000));
  const int taken = held[2];  // the second node's
  std::string error;
  const int listener = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", taken), 4, &error);
  ASSERT_GE(listener, 0) << error;
  ASSERT_TRUE(RunUntil([&] { return answer->has_value(); }, 60000));
  ASSERT_EQ((**answer)["ok"], true);
  const int apiPort = m.ApiPort();
  const std::map<std::string, int> planned = m.LocalPorts();
  ASSERT_EQ(planned.size(), 4u);
  ASSERT_TRUE(RunUntil([&] { return !m.CoreRunning(); }, 60000)) << "the core started on a taken port";
  clock.Advance(500);  // its watch sees it ended
  EXPECT_TRUE(RunUntil([&] { return m.CoreReady(); }, 60000));
  EXPECT_EQ(m.ApiPort(), apiPort);
  for (const auto& [id, port] : planned) {
    if (port == taken) {
      EXPECT_NE(m.LocalPorts().at(id), taken) << id;
    } else {
      EXPECT_EQ(m.LocalPorts().at(id), port) << id << " was moved though its port stayed free";
    }
  }
  EXPECT_GT(TcpProbe("127.0.0.1", m.ApiPort(), 2000), 0);
  ::close(listener);
}

// A core that ends on taken ports again and again (ports of other programs
// churning beside it) is started again at once each time, with a pause of
// the first wait of a failed start every few ends, never a wait that grows
// as a crashing core's does. A stand-in core ends with the taken-port status
// at its first twenty starts; the UI clock only moves as the test moves it.
TEST_F(ProxyManagerCoreTest, EndsOnTakenPortsNeverGrowTheWaitBeforeTheNextStart) {
  const std::filesystem::path starts = dir / "starts";
  const std::filesystem::path core = dir / "core";
  // Written close-on-exec: a child another thread starts meanwhile would
  // otherwise hold it open for writing, and running it would fail.
  ASSERT_TRUE(WriteFileAtomic(core, "#!/bin/sh\nn=$(cat '" + starts.string() + "' 2>/dev/null || echo 0)\necho $((n + 1)) > '" +
                                        starts.string() + "'\n[ \"$n\" -lt " + std::to_string(kEnds) +
                                        " ] && exit " + std::to_string(kCorePortTakenStatus) + "\nexec '" +
                                        kProxyCoreBinary + "' \"$@\"\n"));
  std::filesystem::permissions(core, std::filesystem::perms::owner_all);
  setenv("QUORL_PROXY_CORE_BIN", core.c_str(), 1);
  const auto startsSoFar = [&] {
    return std::atoi(ReadFile(starts).value_or("0").c_str());
  };
  ProxyState state;
  state.nodes = {MakeNode("a", "socks5", "127.0.0.1", 10)};
  SaveStore(state);
  test_support::ManualClock clock;
  ProxyManager& m = Make();
  // The clock moves only while the manager waits on it: a start made at
  // once shows in real time, a wait takes clock time.
  while (!m.CoreReady() && clock.elapsed_ms() < kClockBudgetMs) {
    ASSERT_TRUE(RunUntil([&] { return m.CoreReady() || !m.CoreRunning(); }, 30000));
    const int before = startsSoFar();
    clock.Advance(50);
    if (!RunUntil([&] { return m.CoreReady() || startsSoFar() > before; }, 300)) clock.Advance(250);
  }
  EXPECT_TRUE(RunUntil([&] { return m.CoreReady(); }, 30000))
      << "after " << startsSoFar() << " starts and " << clock.elapsed_ms() << " ms of waits";
  EXPECT_GT(startsSoFar(), kEnds);
}

// A subscription's DNS server named by a name that stands for this machine
// (here the machine's own host name, through /etc/hosts), at another port
// than DNS's: the importer cannot tell, the core finds out when it looks the
// name up and does not ask it, and the subscription's note says so once the
// core listens. Without the loopback guard, so that the name is looked up.
TEST_F(ProxyManagerCoreTest, ADnsServerWhoseNameIsThisMachineIsNamedInItsSubscriptionsNote) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const bool resolves = ::getaddrinfo(host, nullptr, &hints, &found) == 0;
  if (found) ::freeaddrinfo(found);
  if (!resolves || std::string(host) == "localhost") GTEST_SKIP() << "the host name does not resolve here";
  const std::string dnsUrl = "tcp://" + std::string(host) + ":5353";
  LoopbackHttpServer provider([&](const HttpRequest&, HttpConnection& c) {
    c.Respond(200, "dns:\n  proxy-server-nameserver: [" + dnsUrl +
                       "]\nproxies:\n  - {name: A, type: socks5, server: node.provider.test, port: 1080}\n");
  });
  unsetenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY");
  ProxyManager& m = Make();
  const json added = Await([&](ProxyManager::Callback cb) { m.AddSubscription(provider.Url("/"), "", nullptr, cb); });
  ASSERT_EQ(added["code"], "proxy.subUpdated") << added.dump();
  ASSERT_EQ(m.State().subscriptions.size(), 1u);
  EXPECT_EQ(m.State().subscriptions[0].proxy_dns, std::vector<std::string>{dnsUrl});
  ASSERT_TRUE(WaitReady());
  RunUntil([&] { return !m.State().subscriptions[0].core_note.empty(); }, 5000);
  const std::string note = SubscriptionNote(m.State().subscriptions[0]);
  EXPECT_NE(note.find("the DNS server \"" + dnsUrl + "\" is not used (it is on this machine at port 5353"),
            std::string::npos)
      << note;
  // The agents' view of the state carries it as the subscription's note.
  EXPECT_EQ(ProxyStateMembers(m, json::array(), {}, 0, {}, false)["subscriptions"][0]["lastError"], note);
}

TEST_F(ProxyManagerCoreTest, BinarySearch) {
  // A folder or a missing file in the variable does not count.
  setenv("QUORL_PROXY_CORE_BIN", dir.path().c_str(), 1);
  const auto ui = dir / "app" / "ui";
  std::filesystem::create_directories(ui);
  EXPECT_TRUE(FindProxyCoreBinary(ui, dir / "data").empty());
  const auto beside = dir / "app" / "proxy-core" / "sing-box";
  std::filesystem::create_directories(beside.parent_path());
  std::filesystem::copy_file(kProxyCoreBinary, beside);
  EXPECT_EQ(FindProxyCoreBinary(ui, dir / "data"), beside);
  // A folder others may write to is not trusted.
  std::filesystem::permissions(beside.parent_path(), std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  EXPECT_TRUE(FindProxyCoreBinary(ui, dir / "data").empty());
  setenv("QUORL_PROXY_CORE_BIN", kProxyCoreBinary, 1);
  EXPECT_EQ(FindProxyCoreBinary(ui, dir / "data"), kProxyCoreBinary);
}

}  // namespace
}  // namespace quorl
