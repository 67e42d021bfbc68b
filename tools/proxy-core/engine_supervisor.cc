/*
 * Turns the engine outbounds of a configuration into running child processes and keeps track of
 * them until they end. Start sorts the outbounds by engine and drops those whose program is
 * missing. It then makes attempts, each of which writes fresh endpoints into the outbounds, spawns
 * the processes and polls them until they listen. Spawned processes are recorded in engines_,
 * where WaitReady finds pids and endpoints and which EndAll empties before another attempt. Watch
 * belongs after a successful Start, since it copies the pids it finds there.
 */
#include "engine_supervisor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

#include "core_limits.h"
#include "platform/command_output.h"
#include "platform/memory_file.h"
#include "platform/process.h"
#include "platform/unix_socket.h"

namespace proxy_core {
namespace {

using json = nlohmann::json;

// An engine that ends before it is ready is started again this many times
// in all; each time with endpoints of its own.
constexpr int kStartAttempts = 5;
constexpr int kReadyProbeMs = 100;
constexpr int kReadyPauseMs = 20;
// The descriptor the engines read their configuration from, besides stdin.
constexpr int kConfigFd = 3;

// By default dump throws on a string that is not valid UTF-8. The replace handler writes U+FFFD
// for the bad bytes instead.
std::string Dump(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::replace); }

// Start also takes the outbound off its lists, so a missing program costs just the exits that need
// it.
void MarkMissing(Outbound& outbound, const std::string& program, const std::string& package) {
  outbound.kind = Outbound::Kind::kUnsupported;
  outbound.unsupported_reason =
      "the proxy engine \"" + program + "\" is not installed (Debian package " + package + ")";
}

// A prefix for this attempt's abstract socket names that no other process
// is using: our pid and 64 random bits.
std::string FreshSocketPrefix() {
  std::random_device random;
  // With a ten-digit pid the text is 45 characters long, so it fits with its terminator.
  char text[64];
  std::snprintf(text, sizeof text, "ombrix-proxy-core-%d-%08x%08x", static_cast<int>(::getpid()), random(),
                random());
  return text;
}

// true once something accepts on the abstract socket.
bool Accepts(const platform::SocketAddress& address) {
  // The connection carries no bytes and is closed again at once; that it completes is the whole
  // test.
  const int fd = platform::ConnectTcp(address, kReadyProbeMs);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The port of a listener's address; 0 for another family.
int PortOf(const platform::SocketAddress& address) {
  if (address.family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address.get())->sin_port);
  if (address.family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address.get())->sin6_port);
  return 0;
}

}  // namespace

// Takes the raw status from waitpid, not an exit code: on Linux a raw 256 is exit status 1 and a
// raw 9 is signal 9.
std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended (wait status " + std::to_string(status) + ")";
}

bool EngineSupervisor::Start(CoreConfig& config, int ready_timeout_ms, std::string* error) {
  // These are pointers into config.outbounds, so that vector must not grow or shrink while Start
  // runs.
  std::vector<Outbound*> for_v2ray, for_ss_local;
  for (Outbound& outbound : config.outbounds) {
    if (outbound.kind != Outbound::Kind::kEngine) continue;
    (outbound.engine == EngineKind::kV2ray ? for_v2ray : for_ss_local).push_back(&outbound);
  }
  if (!for_v2ray.empty() && !platform::HasProgram("v2ray")) {
    for (Outbound* outbound : for_v2ray) MarkMissing(*outbound, "v2ray", "v2ray");
    for_v2ray.clear();
  }
  if (!for_ss_local.empty() && !platform::HasProgram("ss-local")) {
    for (Outbound* outbound : for_ss_local) MarkMissing(*outbound, "ss-local", "shadowsocks-libev");
    for_ss_local.clear();
  }
  std::vector<Outbound*> runnable_ss_local;
  for (Outbound* outbound : for_ss_local) {
    const auto plugin = outbound->engine_config.find("plugin");
    // Such an outbound needs two programs, ss-local and its plugin, so finding ss-local alone is
    // not enough.
    if (plugin != outbound->engine_config.end() && !platform::HasProgram(plugin->get<std::string>())) {
      const std::string program = plugin->get<std::string>();
      MarkMissing(*outbound, program, program == "obfs-local" ? "simple-obfs" : "shadowsocks-v2ray-plugin");
    } else {
      runnable_ss_local.push_back(outbound);
    }
  }
  if (for_v2ray.empty() && runnable_ss_local.empty()) return true;
  // Filled before the first attempt, because StartSsLocal passes the set to HoldEnginePorts. A
  // listener that is not IP adds 0, which matches no candidate port there.
  for (const Inbound& inbound : config.inbounds) own_ports_.insert(PortOf(inbound.listen));
  if (config.control_api) own_ports_.insert(PortOf(*config.control_api));

  // One deadline covers all attempts. With 5000 ms in total and a first attempt that ends after
  // 1200 ms, the second has about 3800 ms.
  const Deadline deadline = DeadlineIn(ready_timeout_ms);
  for (int attempt = 1;; ++attempt) {
    // Only an early end leads to another attempt, since fresh endpoints can cure a taken port or
    // name. A process that could not be spawned, or time that ran out, ends Start at once.
    switch (StartOnce(for_v2ray, runnable_ss_local, MsLeft(deadline), error)) {
      case Attempt::kReady:
        return true;
      case Attempt::kFailed:
        EndAll();
        return false;
      case Attempt::kEndedEarly:
        EndAll();
        // The error returned here is the one WaitReady wrote for the last attempt. Five attempts
        // make at most four restarts.
        if (attempt == kStartAttempts || MsLeft(deadline) == 0) return false;
        std::fprintf(stderr, "proxy-core: %s; starting the proxy engines again\n", error->c_str());
        ++restarts_;
        break;
    }
  }
}

// A kFailed result can leave processes running, such as v2ray when an ss-local could not be
// spawned after it. Start ends them through EndAll.
EngineSupervisor::Attempt EngineSupervisor::StartOnce(const std::vector<Outbound*>& for_v2ray,
                                                      const std::vector<Outbound*>& for_ss_local, int timeout_ms,
                                                      std::string* error) {
  if (!for_v2ray.empty() && !StartV2ray(for_v2ray, error)) return Attempt::kFailed;
  for (Outbound* outbound : for_ss_local) {
    if (!StartSsLocal(*outbound, error)) return Attempt::kFailed;
  }
  return WaitReady(timeout_ms, error);
}

bool EngineSupervisor::Spawn(const std::string& name, std::vector<std::string> argv, std::vector<std::string> env,
                             int config_fd, int config_target, std::string* error) {
  platform::SpawnOptions options;
  options.argv = std::move(argv);
  options.extra_env = std::move(env);
  options.fd_map = {{1, 2}};  // banners and errors join ours
  // The child's descriptor comes first and ours second: {3, 7} would give the child our 7 as its
  // 3.
  if (config_fd >= 0) options.fd_map.emplace_back(config_target, config_fd);
  options.die_with_parent = true;
  options.new_process_group = false;  // in the core's group: ended with it
  const auto pid = platform::Spawn(options, error);
  // Closed whether or not the spawn worked, so callers must not touch config_fd afterwards.
  if (config_fd >= 0) ::close(config_fd);
  if (!pid) {
    *error = name + " did not start: " + *error;
    return false;
  }
  // The entry starts without endpoints. Callers add them through engines_.back() right after Spawn
  // returns true, before anything else is spawned.
  engines_.push_back({name, *pid, {}, {}});
  return true;
}

bool EngineSupervisor::StartV2ray(const std::vector<Outbound*>& outbounds, std::string* error) {
  const std::string prefix = FreshSocketPrefix();
  // Traffic no rule routes goes nowhere: the first outbound is v2ray's default.
  json v2_inbounds = json::array();
  json v2_outbounds = json::array({{{"tag", "unrouted"}, {"protocol", "blackhole"}}});
  json rules = json::array();
  std::vector<platform::SocketAddress> sockets;
  // Tags tie a listener, an outbound and a rule together: for the tag "de", connections on inbound
  // "socks-de" go to outbound "de". The socket the core dials therefore decides which exit carries
  // the connection.
  for (size_t i = 0; i < outbounds.size(); ++i) {
    Outbound& outbound = *outbounds[i];
    const std::string socket_name = prefix + "-" + std::to_string(i);
    outbound.engine_address = platform::AbstractSocketAddress(socket_name);
    sockets.push_back(*outbound.engine_address);
    const std::string inbound_tag = "socks-" + outbound.tag;
    // The port is required by the format and unused: the listener is the
    // Unix socket its stream settings name.
    v2_inbounds.push_back(
        {{"tag", inbound_tag},
         {"listen", "127.0.0.1"},
         {"port", 1},
         {"protocol", "socks"},
         {"settings", {{"auth", "noauth"}, {"udp", false}}},
         {"streamSettings",
          {{"network", "domainsocket"},
           {"dsSettings", {{"path", socket_name}, {"abstract", true}, {"padding", false}}}}}});
    json engine_outbound = outbound.engine_config;
    engine_outbound["tag"] = outbound.tag;
    v2_outbounds.push_back(std::move(engine_outbound));
    rules.push_back({{"type", "field"}, {"inboundTag", json::array({inbound_tag})}, {"outboundTag", outbound.tag}});
  }
  // No access log: it would list every host the pages visit.
  const json document = {{"log", {{"loglevel", "error"}, {"access", "none"}}},
                         {"inbounds", std::move(v2_inbounds)},
                         {"outbounds", std::move(v2_outbounds)},
                         {"routing", {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}}}};
  // Its standard input is the configuration, read from memory.
  const int config_fd = platform::SealedMemoryFile("v2ray-config", Dump(document), error);
  if (config_fd < 0) return false;
  if (!Spawn("v2ray", {"v2ray", "-config", "stdin:"}, {}, config_fd, 0, error)) return false;
  // All these sockets belong to one process, which counts as ready only when each of them accepts.
  engines_.back().sockets = std::move(sockets);
  return true;
}

// With a plugin, traffic goes from the core to ss-local on ports[0], from there to the plugin on
// ports[1], and from the plugin to the server. Without one, ss-local reaches the server itself.
bool EngineSupervisor::StartSsLocal(Outbound& outbound, std::string* error) {
  // A copy is edited, so that another attempt still finds the real server and the plugin in
  // engine_config.
  json document = outbound.engine_config;
  const std::string plugin = document.value("plugin", "");
  // Asking for both ports in one call keeps them distinct and yields both or none.
  std::vector<HeldPort> ports = HoldEnginePorts(plugin.empty() ? 1 : 2, own_ports_);
  if (ports.empty()) {
    *error = "no free loopback port for ss-local";
    return false;
  }
  outbound.engine_address = platform::NumericAddress("127.0.0.1", ports[0].port());
  document["local_address"] = "127.0.0.1";
  document["local_port"] = ports[0].port();
  if (!plugin.empty()) {
    // The plugin is ours, not ss-local's: ss-local would pick its port from
    // the ephemeral range and leave it running should ss-local be killed.
    // Started as SIP003 says: the server it reaches, and where it listens.
    const int plugin_port = ports[1].port();
    std::vector<std::string> env = {
        "SS_REMOTE_HOST=" + document.value("server", ""),
        "SS_REMOTE_PORT=" + std::to_string(document.value("server_port", 0)),
        "SS_LOCAL_HOST=127.0.0.1",
        "SS_LOCAL_PORT=" + std::to_string(plugin_port),
        "SS_PLUGIN_OPTIONS=" + document.value("plugin_opts", ""),
    };
    if (!Spawn(plugin + " for \"" + outbound.tag + "\"", {plugin}, std::move(env), -1, -1, error)) return false;
    // Has to happen before ss-local is spawned, while the last entry is still the plugin's.
    engines_.back().ports.push_back(std::move(ports[1]));
    document["server"] = "127.0.0.1";
    document["server_port"] = plugin_port;
    // Left in, these keys would make ss-local start a second plugin of its own.
    document.erase("plugin");
    document.erase("plugin_opts");
  }
  const int config_fd = platform::SealedMemoryFile("ss-local-config", Dump(document), error);
  if (config_fd < 0) return false;
  if (!Spawn("ss-local for \"" + outbound.tag + "\"", {"ss-local", "-c", "/dev/fd/" + std::to_string(kConfigFd)}, {},
             config_fd, kConfigFd, error)) {
    return false;
  }
  engines_.back().ports.push_back(std::move(ports[0]));
  return true;
}

EngineSupervisor::Attempt EngineSupervisor::WaitReady(int timeout_ms, std::string* error) {
  const Deadline deadline = DeadlineIn(timeout_ms);
  // True when the engine has ended: `error` then says how.
  auto ended = [&](Engine& engine) {
    int status = 0;
    // WNOHANG makes this return 0 while the child still runs. A match has reaped the child, so its
    // pid is cleared: the kernel may give the number to another process, and KillAll and EndAll
    // skip a pid of 0.
    if (::waitpid(engine.pid, &status, WNOHANG) != engine.pid) return false;
    engine.pid = 0;
    *error = engine.name + " " + DescribeWaitStatus(status) + " before it was ready";
    return true;
  };
  // Engines are awaited in turn but start side by side, so the total wait is set by the slowest
  // and not by the sum.
  for (Engine& engine : engines_) {
    size_t ready_sockets = 0, ready_ports = 0;
    // The counters keep their place between rounds: an endpoint that has answered is not probed
    // again.
    while (ready_sockets < engine.sockets.size() || ready_ports < engine.ports.size()) {
      if (ended(engine)) return Attempt::kEndedEarly;
      while (ready_sockets < engine.sockets.size() && Accepts(engine.sockets[ready_sockets])) ++ready_sockets;
      while (ready_ports < engine.ports.size() &&
             platform::IsLoopbackPortListenedOn(engine.ports[ready_ports].port())) {
        ++ready_ports;
      }
      // Tested before the deadline, so an engine that became ready in the last round still counts.
      if (ready_sockets == engine.sockets.size() && ready_ports == engine.ports.size()) break;
      if (MsLeft(deadline) == 0) {
        *error = engine.name + " did not listen in time";
        return Attempt::kFailed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
    }
  }
  // One that listened and then ended (a plugin behind a ready ss-local)
  // counts as ending early too.
  for (Engine& engine : engines_) {
    if (ended(engine)) return Attempt::kEndedEarly;
  }
  // Each engine's own listeners hold its ports now.
  for (Engine& engine : engines_) engine.ports.clear();
  return Attempt::kReady;
}

void EngineSupervisor::EndAll() {
  KillAll();
  // The signal has gone to all of them before the first wait. Waiting reaps each child, for at
  // most 5 seconds, so that its ports and socket names are free before the next attempt.
  for (const Engine& engine : engines_) {
    if (engine.pid > 0) platform::WaitForExit(engine.pid, 5000);
  }
  engines_.clear();
}

void EngineSupervisor::KillAll() const {
  for (const Engine& engine : engines_) {
    if (engine.pid > 0) ::kill(engine.pid, SIGKILL);
  }
}

bool EngineSupervisor::Watch(std::function<void(const std::string&)> on_exit) {
  if (engines_.empty()) return true;
  std::vector<std::pair<pid_t, std::string>> watched;
  // The detached thread can outlive this object, so it works on copies and never reads engines_.
  for (const Engine& engine : engines_) watched.emplace_back(engine.pid, engine.name);
  try {
    std::thread([watched, on_exit = std::move(on_exit)] {
      while (true) {
        int status = 0;
        // Waits for any child of the process, so other code that waits for its own child after
        // Watch has begun may find it already reaped.
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
          if (errno == EINTR) continue;
          return;  // no children left to wait for
        }
        for (const auto& [engine_pid, name] : watched) {
          // The first engine to end finishes the thread, so on_exit runs once at most. Children
          // that are not engines are reaped and passed over.
          if (engine_pid == pid) return on_exit(name + " (pid " + std::to_string(pid) + ") " + DescribeWaitStatus(status));
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // The std::thread constructor throws this when the system cannot create a thread.
    return false;
  }
  return true;
}

}  // namespace proxy_core
