// The proxy core's engines (Debian's v2ray, ss-local, obfs-local and
// ss-v2ray-plugin) as the machine meets them: a core with a thousand engine
// exits starts every time while another thread takes and gives back loopback
// ports by the hundred; every process a core starts ends with it, whichever
// way the core ends; and a node's password never rests in a file, even when
// the core is killed in the middle of a start.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "browser/json_util.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "support/loopback_listener.h"
#include "support/poll.h"
#include "support/port_churn.h"
#include "support/private_network.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;

const char kCoreBinary[] = OMBRIX_BINARY_DIR "/tools/proxy-core/proxy-core";
constexpr int kStartMs = 60000;
constexpr int kEndMs = 20000;
constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

json Outbound(const std::string& tag, json fields) {
  fields["tag"] = tag;
  fields["server"] = "127.0.0.1";
  fields["server_port"] = 9;  // nothing answers: these engines are only started
  return fields;
}

// A core configuration: `vmess` exits for v2ray, two shadowsocks exits whose
// plugins the core runs (obfs-local, ss-v2ray-plugin), the control API, and
// one inbound on `inbound_port`.
json Config(int vmess, int api_port, int inbound_port, const std::string& password = "pw",
            const std::string& v2ray_plugin_opts = "mode=websocket;host=example.com") {
  json outbounds = json::array({{{"type", "direct"}, {"tag", "direct"}}});
  for (int i = 0; i < vmess; ++i) {
    outbounds.push_back(Outbound("vmess-" + std::to_string(i), {{"type", "vmess"}, {"uuid", kUuid}}));
  }
  outbounds.push_back(Outbound("ss-obfs", {{"type", "shadowsocks"},
                                           {"method", "aes-128-cfb"},
                                           {"password", password},
                                           {"plugin", "obfs-local"},
                                           {"plugin_opts", "obfs=http;obfs-host=example.com"}}));
  outbounds.push_back(Outbound("ss-v2ray-plugin", {{"type", "shadowsocks"},
                                                   {"method", "aes-256-cfb"},
                                                   {"password", password},
                                                   {"plugin", "v2ray-plugin"},
                                                   {"plugin_opts", v2ray_plugin_opts}}));
  return {{"inbounds", json::array({{{"type", "mixed"},
                                     {"tag", "in"},
                                     {"listen", "127.0.0.1"},
                                     {"listen_port", inbound_port}}})},
          {"outbounds", outbounds},
          {"route", {{"rules", json::array({{{"inbound", json::array({"in"})}, {"outbound", "ss-obfs"}}})},
                     {"final", "direct"}}},
          {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api_port)}}}}}};
}

pid_t ParentOf(pid_t pid, char* state = nullptr) {
  const std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  char s = 0;
  int parent = 0;
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &s, &parent) != 2) return 0;
  if (state) *state = s;
  return parent;
}

std::string CommandOf(pid_t pid) {
  std::string name = ReadText("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Every live process below `root`, with its command name.
std::map<pid_t, std::string> Descendants(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    parents[pid] = ParentOf(pid);
  }
  std::map<pid_t, std::string> found;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if ((parent == root || found.count(parent)) && !found.count(pid)) {
        found[pid] = CommandOf(pid);
        grew = true;
      }
    }
  }
  return found;
}

std::set<std::string> Names(const std::map<pid_t, std::string>& processes) {
  std::set<std::string> names;
  for (const auto& [pid, name] : processes) names.insert(name);
  return names;
}

// One core child with its configuration file, its own $TMPDIR and its
// captured stderr.
class Core {
 public:
  explicit Core(const json& config) {
    std::filesystem::create_directories(tmp());
    std::ofstream(dir_.path() / "proxy-runtime.json") << config.dump();
  }
  ~Core() { Kill(); }

  bool Start() {
    const int err_fd = ::open((dir_.path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kCoreBinary, "run", "-c", (dir_.path() / "proxy-runtime.json").string()};
    options.extra_env = {"TMPDIR=" + tmp().string()};
    options.fd_map = {{2, err_fd}};
    options.new_process_group = false;
    std::string error;
    const auto pid = platform::Spawn(options, &error);
    ::close(err_fd);
    if (!pid) ADD_FAILURE() << error;
    pid_ = pid.value_or(0);
    exited_ = false;
    return pid_ > 0;
  }

  // true once `port` accepts; false when the core ended first (or in time).
  bool WaitListening(int port) {
    return test_support::PollUntil(
               [&] {
                 if (HasExited()) return true;
                 const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port), 200);
                 if (fd < 0) return false;
                 ::close(fd);
                 return true;
               },
               kStartMs) &&
           !HasExited();
  }

  bool HasExited() {
    if (!exited_ && pid_ > 0 && platform::WaitForExit(pid_, 0, &status_)) exited_ = true;
    return exited_;
  }
  bool WaitExit(int ms) { return test_support::PollUntil([&] { return HasExited(); }, ms); }
  int status() const { return status_; }

  void Kill() {
    if (pid_ > 0 && !HasExited()) {
      ::kill(pid_, SIGKILL);
      WaitExit(kEndMs);
    }
  }
  void Signal(int signal) { ::kill(pid_, signal); }

  pid_t pid() const { return pid_; }
  std::filesystem::path tmp() const { return dir_.path() / "tmp"; }
  std::string log() const { return ReadText(dir_.path() / "stderr.txt"); }

 private:
  test_support::TempDir dir_;
  pid_t pid_ = 0;
  bool exited_ = false;
  int status_ = 0;
};

TEST(ProxyCoreEnginesTest, EveryStartSucceedsWhileOtherProgramsTakeAndFreePorts) {
  // Alone on its loopback: the control and inbound ports it names must stay
  // free, and on a shared loopback any test beside it may take them.
  RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(120000);
  const int api = test_support::QuietLoopbackPort(), inbound = test_support::QuietLoopbackPort();
  ASSERT_TRUE(api > 0 && inbound > 0);
  Core core(Config(1000, api, inbound));
  test_support::PortChurn churn;
  for (int start = 0; start < 6; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(core.Start());
    EXPECT_TRUE(core.WaitListening(api)) << "status " << core.status() << "\n" << core.log();
    core.Kill();
  }
  EXPECT_GT(churn.rounds(), 0);
}

// Shadowsocks exits with a cipher only ss-local speaks: one ss-local, and
// one loopback port held for it, per exit.
json SsLocalConfig(int exits, int api_port, int inbound_port) {
  json config = Config(0, api_port, inbound_port);
  json& outbounds = config["outbounds"];
  for (int i = 0; i < exits; ++i) {
    outbounds.push_back(Outbound("ss-" + std::to_string(i),
                                 {{"type", "shadowsocks"}, {"method", "aes-128-cfb"}, {"password", "pw"}}));
  }
  return config;
}

// The kernel's ephemeral range: where it picks the ports of connections and
// of binds to port 0.
std::pair<int, int> EphemeralRange() {
  int first = 32768, last = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last;
  return {first, last};
}

// The loopback TCP ports that the processes below `root` listen on (from
// their descriptors and this network's /proc/net/tcp).
std::set<int> PortsListenedOnBelow(pid_t root) {
  std::set<std::string> sockets;  // "socket:[inode]" -> inode
  for (const auto& [pid, name] : Descendants(root)) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
  }
  std::set<int> ports;
  std::istringstream table(ReadText("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && sockets.count(inode)) ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return ports;
}

// The ports of the engines that only listen on TCP (ss-local here) are held
// from their pick until the engine listens, and the kernel never hands one
// out. Alone on a loopback of its own, a core with many ss-local exits
// starts again and again while one thread takes every port above the
// kernel's ephemeral range in turn (where the engines' ports are picked
// first), as a program looking for a port of its own does, and another
// takes and frees ports where the kernel hands them out: no engine ends
// before it listens (which starts them all again), and none listens where
// the kernel hands ports out.
TEST(ProxyCoreEnginesTest, NoEngineMeetsAPortTakenSinceItsPick) {
  RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(10 * kStartMs);
  constexpr int kExits = 64;
  constexpr int kStarts = 4;
  // Below the sweep and the kernel's range, on a loopback nobody else uses.
  constexpr int kApiPort = 2000, kInboundPort = 2001;
  const auto [first, last] = EphemeralRange();
  ASSERT_LT(last, 65000) << "no room above the ephemeral range";
  Core core(SsLocalConfig(kExits, kApiPort, kInboundPort));
  test_support::PortSweep sweep(last + 1, 65535, 400);
  test_support::PortChurn churn;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(core.Start());
    ASSERT_TRUE(core.WaitListening(kApiPort)) << "status " << core.status() << "\n" << core.log();
    const std::set<int> listened = PortsListenedOnBelow(core.pid());
    EXPECT_GE(listened.size(), static_cast<size_t>(kExits));
    for (const int port : listened) {
      if (port != kApiPort && port != kInboundPort) {
        EXPECT_TRUE(port < first || port > last) << port;
      }
    }
    core.Kill();
  }
  EXPECT_EQ(core.log().find("starting the proxy engines again"), std::string::npos) << core.log();
  EXPECT_GT(sweep.passes(), 0);
  EXPECT_GT(churn.rounds(), 0);
}

// This process's children, from /proc.
std::set<pid_t> ChildPids() {
  std::set<pid_t> pids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream in(ReadText(task.path() / "children"));
    for (pid_t pid; in >> pid;) pids.insert(pid);
  }
  return pids;
}

// While it lives, every process started below this one that loses its
// parent becomes this one's child, instead of init's: a process the core
// left behind is found here whenever it started, however briefly the core
// ran. Zombies it adopts are reaped as they are looked at.
class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  // The adopted processes that still run (not `core`, which the test waits for).
  std::set<pid_t> Adopted(pid_t core) {
    std::set<pid_t> running;
    for (const pid_t pid : ChildPids()) {
      if (pid == core) continue;
      char state = 0;
      ParentOf(pid, &state);
      if (state == 'Z') {
        ::waitpid(pid, nullptr, WNOHANG);
      } else if (state != 0) {
        running.insert(pid);
      }
    }
    return running;
  }
};

// Whichever way a core ends, nothing it started runs on: not its engines,
// not the shadowsocks plugins. The core is taken to serve once its control
// port answers, which holds only on a loopback no other test listens on:
// a listener of a test beside this one on that port made it look ready
// while it was still starting its engines, and it then started them again
// after the kill meant to end it.
TEST(ProxyCoreEnginesTest, EveryProcessTheCoreStartsEndsWithIt) {
  RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(10 * kStartMs);
  struct Path {
    const char* what;
    std::string v2ray_plugin_opts = "mode=websocket;host=example.com";
    bool listener_taken = false;  // the core cannot bind its inbound once the engines run
    std::function<void(Core&, const std::map<pid_t, std::string>&)> end;
    // For a start that fails by itself: what the engines write once they
    // run, so the failure is known to come after they started.
    const char* engines_ran = nullptr;
  };
  auto kill_one = [](const char* name) {
    return [name](Core&, const std::map<pid_t, std::string>& processes) {
      for (const auto& [pid, command] : processes) {
        if (command == name) ::kill(pid, SIGKILL);
      }
    };
  };
  const std::vector<Path> paths = {
      {"the core is killed", {}, false, [](Core& core, const auto&) { core.Signal(SIGKILL); }},
      {"the core is told to stop", {}, false, [](Core& core, const auto&) { core.Signal(SIGTERM); }},
      {"v2ray crashes", {}, false, kill_one("v2ray")},
      {"a plugin crashes", {}, false, kill_one("obfs-local")},
      {"ss-local crashes", {}, false, kill_one("ss-local")},
      {"the core's listener is taken", {}, true, nullptr, "listening at"},
      {"a plugin cannot start", "mode=no-such-mode", false, nullptr, "listening at"},
  };
  Subreaper subreaper;
  for (const Path& path : paths) {
    SCOPED_TRACE(path.what);
    const int api = test_support::QuietLoopbackPort(), inbound = test_support::QuietLoopbackPort();
    ASSERT_TRUE(api > 0 && inbound > 0);
    int taken = -1;
    if (path.listener_taken) {
      taken = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", inbound), 1, nullptr);
      ASSERT_GE(taken, 0);
    }
    Core core(Config(3, api, inbound, "pw", path.v2ray_plugin_opts));
    ASSERT_TRUE(core.Start());
    if (path.end) {
      // Everything below the core once it serves.
      std::map<pid_t, std::string> seen;
      const bool ready = test_support::PollUntil(
          [&] {
            // A child caught between fork and exec still carries the core's
            // name; the later look, after its exec, names it.
            for (const auto& [pid, name] : Descendants(core.pid())) {
              if (!name.empty()) seen[pid] = name;
            }
            if (core.HasExited()) return true;
            const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", api), 200);
            if (fd >= 0) ::close(fd);
            return fd >= 0 && seen.size() >= 5 && !Names(seen).count("proxy-core");
          },
          kStartMs);
      ASSERT_TRUE(ready) << core.log();
      ASSERT_FALSE(core.HasExited()) << core.log();
      EXPECT_EQ(Names(seen), (std::set<std::string>{"v2ray", "ss-local", "obfs-local", "ss-v2ray-plugin"}));
      path.end(core, seen);
    }
    EXPECT_TRUE(core.WaitExit(path.end ? kEndMs : kStartMs)) << core.log();
    if (path.engines_ran) {
      EXPECT_NE(core.log().find(path.engines_ran), std::string::npos) << core.log();
    }
    // Whatever the core started and left running is this test's child now.
    EXPECT_TRUE(test_support::PollUntil([&] { return subreaper.Adopted(core.pid()).empty(); }, kEndMs))
        << subreaper.Adopted(core.pid()).size() << " processes outlived the core\n" << core.log();
    if (taken >= 0) ::close(taken);
  }
}

// A node's password reaches ss-local in memory only: a core killed while
// its engines start leaves it in no file, and what cores of earlier releases
// left behind is removed at the next start.
TEST(ProxyCoreEnginesTest, APasswordNeverRestsInAFile) {
  const int api = test_support::QuietLoopbackPort(), inbound = test_support::QuietLoopbackPort();
  ASSERT_TRUE(api > 0 && inbound > 0);
  const std::string password = "pw-" + std::to_string(std::random_device{}());
  Core core(Config(1000, api, inbound, password));
  const std::filesystem::path stale = core.tmp() / "proxy-core-Ab12Cd";
  std::filesystem::create_directories(stale);
  std::ofstream(stale / "ss-local-0.json") << R"({"password": "an older core's"})";
  const std::filesystem::path other = core.tmp() / "proxy-core-other";
  std::filesystem::create_directories(other);
  std::ofstream(other / "ss-local-0.json") << "not a core folder's name";

  auto files_with_password = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(core.tmp())) {
      if (entry.is_regular_file() && ReadText(entry.path()).find(password) != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  };

  ASSERT_TRUE(core.Start());
  // Killed the moment ss-local runs, while v2ray's thousand listeners are
  // still being checked.
  ASSERT_TRUE(test_support::PollUntil(
      [&] {
        for (const auto& [pid, name] : Descendants(core.pid())) {
          if (name == "ss-local") return true;
        }
        return core.HasExited();
      },
      kStartMs));
  core.Signal(SIGKILL);
  ASSERT_TRUE(core.WaitExit(kEndMs));
  EXPECT_EQ(files_with_password(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(stale)) << "a stale core folder was kept";
  EXPECT_TRUE(std::filesystem::exists(other / "ss-local-0.json")) << "a folder of another name was touched";

  // Running, the same.
  ASSERT_TRUE(core.Start());
  ASSERT_TRUE(core.WaitListening(api)) << core.log();
  EXPECT_EQ(files_with_password(), std::vector<std::string>{});
  for (const auto& [pid, name] : Descendants(core.pid())) {
    EXPECT_EQ(ReadText("/proc/" + std::to_string(pid) + "/cmdline").find(password), std::string::npos) << name;
  }
}

}  // namespace
