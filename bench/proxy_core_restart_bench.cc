// Starts of the proxy core for a 10,000-node store while another process
// takes and gives back loopback ports: the store's configuration is planned
// as the browser plans it (a port per node from 21800, the control API, the
// nodes' outbounds; the ports held until the control API answers), 9,980 of
// the nodes are carried by v2ray and 20 by ss-local (half of them behind
// obfs-local or ss-v2ray-plugin), and the core is started 50 times in a
// row, each start stopped the way the browser stops it. Meanwhile a child
// process opens listeners on port 0 by the hundred, connects to each, and
// closes them all, over and over. Reports how many starts failed (the goal
// is none) and how long a start took until the control API answered. Needs
// Debian's v2ray, shadowsocks-libev, simple-obfs and
// shadowsocks-v2ray-plugin; the core is found as the other core benchmarks
// find it (proxy_core_binary.h).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browser/proxy_core_launch.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "proxy_core_binary.h"

namespace {

constexpr int kNodes = 10000;
constexpr int kSsLocalNodes = 20;
constexpr int kRestarts = 50;
constexpr int kStartLimitMs = 120000;

std::vector<quorl::ProxyNode> Store() {
  std::vector<quorl::ProxyNode> nodes;
  const char* kinds[] = {"vmess", "vless", "trojan"};
  for (int i = 0; i < kNodes; ++i) {
    quorl::ProxyNode node;
    char id[16];
    std::snprintf(id, sizeof id, "%012x", i + 1);
    node.id = id;
    node.name = "node " + std::to_string(i);
    node.server = "127.0.0.1";
    node.port = 9;  // nothing answers: only the starts are measured
    if (i < kSsLocalNodes) {
      node.type = "ss";
      node.cipher = "aes-256-cfb";  // one v2ray does not speak: ss-local carries it
      node.password = "secret";
      if (i % 4 == 1) {
        node.plugin = "obfs-local";
        node.plugin_opts = "obfs=http;obfs-host=example.com";
      } else if (i % 4 == 3) {
        node.plugin = "v2ray-plugin";
        node.plugin_opts = "mode=websocket;host=example.com";
      }
    } else {
      node.type = kinds[i % 3];
      node.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
      node.password = "secret";
      node.tls = node.type == "trojan";
      node.network = i % 2 ? "ws" : "tcp";
      node.ws_path = "/ws";
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// A child process that, until it is killed, opens 200 listeners on port 0
// with a connection to each and closes them all. Only system calls run in
// it (this process may have other threads).
pid_t StartPortChurn() {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::signal(SIGPIPE, SIG_IGN);
  static int fds[400];
  const auto any = platform::NumericAddress("127.0.0.1", 0);
  while (true) {
    int count = 0;
    for (int i = 0; i < 200; ++i) {
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listener < 0) break;
      fds[count++] = listener;
      sockaddr_storage bound{};
      socklen_t length = sizeof bound;
      if (::bind(listener, any->get(), any->length) != 0 || ::listen(listener, 1) != 0 ||
          ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        continue;
      }
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (client < 0) continue;
      fds[count++] = client;
      ::connect(client, reinterpret_cast<sockaddr*>(&bound), length);
    }
    for (int i = 0; i < count; ++i) ::close(fds[i]);
  }
}

void BM_CoreRestarts10kNodesUnderPortChurn(benchmark::State& state) {
  const std::filesystem::path binary = ombrix_bench::ProxyCoreBinary();
  char pattern[] = "/tmp/proxy-core-restart-bench-XXXXXX";
  if (binary.empty() || !::mkdtemp(pattern)) {
    state.SkipWithError("no proxy-core binary or temporary folder");
    return;
  }
  const std::filesystem::path dir = pattern;
  const std::vector<quorl::ProxyNode> nodes = Store();
  int failed = 0, started = 0;
  std::vector<double> start_seconds;
  std::string last_failure;
  const pid_t churn = StartPortChurn();
  for (auto _ : state) {
    for (int restart = 0; restart < kRestarts; ++restart) {
      quorl::CoreLaunchPlan plan = quorl::PlanCoreLaunch(nodes, {}, {21800});
      if (!plan.ok) {
        ++failed;
        last_failure = "no plan";
        continue;
      }
      platform::SpawnOptions options;
      options.argv = {binary.string(), "run", "-c", "/dev/fd/3"};  // as the browser hands it in
      options.fd_map = {{3, plan.config->get()}};
      options.quiet = true;
      const auto begin = std::chrono::steady_clock::now();
      const auto pid = platform::Spawn(options);
      if (!pid) {
        ++failed;
        continue;
      }
      ++started;
      bool ready = false;
      int status = 0;
      while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(kStartLimitMs)) {
        if (platform::WaitForExit(*pid, 0, &status)) break;
        const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", plan.apiPort), 200);
        if (fd >= 0) {
          ::close(fd);
          ready = true;
          plan.heldPorts.reset();  // as the browser does once the control API answers
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (ready) {
        start_seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
      } else {
        ++failed;
        last_failure = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      }
      platform::SignalProcess(*pid, SIGKILL);  // as the browser's restart does
      platform::WaitForExit(*pid, 10000);
    }
  }
  ::kill(churn, SIGKILL);
  ::waitpid(churn, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::sort(start_seconds.begin(), start_seconds.end());
  state.counters["starts"] = started;
  state.counters["failed_starts"] = failed;
  if (!start_seconds.empty()) {
    state.counters["start_s_median"] = start_seconds[start_seconds.size() / 2];
    state.counters["start_s_max"] = start_seconds.back();
  }
  if (failed > 0) state.SetLabel("last failure: " + last_failure);
}

}  // namespace

BENCHMARK(BM_CoreRestarts10kNodesUnderPortChurn)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
