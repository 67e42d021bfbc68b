#include "engine_supervisor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/tcp_socket.h"

namespace proxy_core {
namespace {

using json = nlohmann::json;

constexpr int kReadyProbeMs = 100;
constexpr int kReadyPauseMs = 20;

// The executable `name` resolves to on PATH, or "".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(start, colon - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = colon + 1;
  }
  return std::string();
}

// `count` loopback ports that were free a moment ago, all distinct (they are
// held together while picked); empty when the system has none to give.
std::vector<int> PickLoopbackPorts(size_t count) {
  std::vector<int> fds, ports;
  for (size_t i = 0; i < count; ++i) {
    const int fd = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 1, nullptr);
    if (fd < 0) break;
    fds.push_back(fd);
    ports.push_back(platform::LocalPort(fd));
  }
  for (int fd : fds) ::close(fd);
  if (ports.size() < count) ports.clear();
  return ports;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void MarkMissing(Outbound& outbound, const std::string& program, const std::string& package) {
  outbound.kind = Outbound::Kind::kUnsupported;
  outbound.unsupported_reason =
      "the proxy engine \"" + program + "\" is not installed (Debian package " + package + ")";
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended (wait status " + std::to_string(status) + ")";
}

bool EngineSupervisor::Start(CoreConfig& config, int ready_timeout_ms, std::string* error) {
  std::vector<Outbound*> for_v2ray, for_ss_local;
  for (Outbound& outbound : config.outbounds) {
    if (outbound.kind != Outbound::Kind::kEngine) continue;
    (outbound.engine == EngineKind::kV2ray ? for_v2ray : for_ss_local).push_back(&outbound);
  }
  if (!for_v2ray.empty() && FindOnPath("v2ray").empty()) {
    for (Outbound* outbound : for_v2ray) MarkMissing(*outbound, "v2ray", "v2ray");
    for_v2ray.clear();
  }
  if (!for_ss_local.empty() && FindOnPath("ss-local").empty()) {
    for (Outbound* outbound : for_ss_local) MarkMissing(*outbound, "ss-local", "shadowsocks-libev");
    for_ss_local.clear();
  }
  for (Outbound* outbound : for_ss_local) {
    const auto plugin = outbound->engine_config.find("plugin");
    if (plugin != outbound->engine_config.end() && FindOnPath(plugin->get<std::string>()).empty()) {
      const std::string program = plugin->get<std::string>();
      MarkMissing(*outbound, program, program == "obfs-local" ? "simple-obfs" : "shadowsocks-v2ray-plugin");
    }
  }
  if (!for_v2ray.empty() && !StartV2ray(for_v2ray, error)) return false;
  for (Outbound* outbound : for_ss_local) {
    if (outbound->kind == Outbound::Kind::kEngine && !StartSsLocal(*outbound, error)) return false;
  }
  return engines_.empty() || WaitReady(ready_timeout_ms, error);
}

bool EngineSupervisor::StartV2ray(const std::vector<Outbound*>& outbounds, std::string* error) {
  const std::vector<int> ports = PickLoopbackPorts(outbounds.size());
  if (ports.empty()) {
    *error = "no free loopback ports for v2ray";
    return false;
  }
  // Traffic no rule routes goes nowhere: the first outbound is v2ray's default.
  json v2_inbounds = json::array();
  json v2_outbounds = json::array({{{"tag", "unrouted"}, {"protocol", "blackhole"}}});
  json rules = json::array();
  for (size_t i = 0; i < outbounds.size(); ++i) {
    Outbound& outbound = *outbounds[i];
    outbound.engine_port = ports[i];
    const std::string inbound_tag = "socks-" + outbound.tag;
    v2_inbounds.push_back({{"tag", inbound_tag},
                           {"listen", "127.0.0.1"},
                           {"port", ports[i]},
                           {"protocol", "socks"},
                           {"settings", {{"auth", "noauth"}, {"udp", false}}}});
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

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe for v2ray: ") + std::strerror(errno);
    return false;
  }
  platform::SpawnOptions options;
  options.argv = {"v2ray", "-config", "stdin:"};
  options.fd_map = {{0, pipe_fds[0]}, {1, 2}};  // its banner and errors join ours
  options.die_with_parent = true;
  options.new_process_group = false;  // in the core's group: ended with it
  const auto pid = platform::Spawn(options, error);
  ::close(pipe_fds[0]);
  if (!pid) {
    ::close(pipe_fds[1]);
    *error = "v2ray did not start: " + *error;
    return false;
  }
  const bool written = WriteAll(pipe_fds[1], document.dump(-1, ' ', false, json::error_handler_t::replace));
  ::close(pipe_fds[1]);
  engines_.push_back({"v2ray", *pid, ports, ""});
  if (!written) {
    *error = "v2ray did not read its configuration";
    return false;
  }
  return true;
}

std::string EngineSupervisor::PrivateDir(std::string* error) {
  if (!private_dir_.empty()) return private_dir_;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/proxy-core-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    *error = "cannot make a private folder for ss-local: " + std::string(std::strerror(errno));
    return std::string();
  }
  private_dir_ = pattern;
  return private_dir_;
}

bool EngineSupervisor::StartSsLocal(Outbound& outbound, std::string* error) {
  const std::vector<int> ports = PickLoopbackPorts(1);
  const std::string dir = PrivateDir(error);
  if (ports.empty() || dir.empty()) {
    if (ports.empty()) *error = "no free loopback port for ss-local";
    return false;
  }
  outbound.engine_port = ports[0];
  json document = outbound.engine_config;
  document["local_address"] = "127.0.0.1";
  document["local_port"] = ports[0];
  const std::string file = dir + "/ss-local-" + std::to_string(engines_.size()) + ".json";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && WriteAll(fd, document.dump(-1, ' ', false, json::error_handler_t::replace));
  if (fd >= 0) ::close(fd);
  if (!written) {
    ::unlink(file.c_str());
    *error = "cannot write the configuration of ss-local: " + std::string(std::strerror(errno));
    return false;
  }
  platform::SpawnOptions options;
  options.argv = {"ss-local", "-c", file};
  options.fd_map = {{1, 2}};
  options.die_with_parent = true;
  options.new_process_group = false;
  const auto pid = platform::Spawn(options, error);
  if (!pid) {
    ::unlink(file.c_str());
    *error = "ss-local did not start: " + *error;
    return false;
  }
  engines_.push_back({"ss-local for \"" + outbound.tag + "\"", *pid, ports, file});
  return true;
}

bool EngineSupervisor::WaitReady(int timeout_ms, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ok = true;
  for (Engine& engine : engines_) {
    for (size_t i = 0; ok && i < engine.ports.size(); ++i) {
      while (true) {
        int status = 0;
        if (::waitpid(engine.pid, &status, WNOHANG) == engine.pid) {
          engine.pid = 0;
          *error = engine.name + " " + DescribeWaitStatus(status) + " before it was ready";
          ok = false;
          break;
        }
        const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", engine.ports[i]), kReadyProbeMs);
        if (fd >= 0) {
          ::close(fd);
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
          *error = engine.name + " did not listen on 127.0.0.1:" + std::to_string(engine.ports[i]) + " in time";
          ok = false;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
      }
    }
    // Read by now (or never to be): the credentials leave the disk.
    if (!engine.config_file.empty()) ::unlink(engine.config_file.c_str());
    engine.config_file.clear();
    if (!ok) break;
  }
  for (const Engine& engine : engines_) {
    if (!engine.config_file.empty()) ::unlink(engine.config_file.c_str());
  }
  if (!private_dir_.empty()) ::rmdir(private_dir_.c_str());
  return ok;
}

bool EngineSupervisor::Watch(std::function<void(const std::string&)> on_exit) {
  if (engines_.empty()) return true;
  std::vector<std::pair<pid_t, std::string>> watched;
  for (const Engine& engine : engines_) watched.emplace_back(engine.pid, engine.name);
  try {
    std::thread([watched, on_exit = std::move(on_exit)] {
      while (true) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
          if (errno == EINTR) continue;
          return;  // no children left to wait for
        }
        for (const auto& [engine_pid, name] : watched) {
          if (engine_pid == pid) return on_exit(name + " (pid " + std::to_string(pid) + ") " + DescribeWaitStatus(status));
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace proxy_core
