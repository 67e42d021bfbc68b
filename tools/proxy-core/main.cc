// proxy-core: a small proxy core for loopback use.
//
//   proxy-core run -c <config.json>
//
// Reads the configuration, binds every listener, then serves until SIGTERM,
// SIGINT or SIGHUP, which end the process at once with status 0.
// Exits a proxy engine carries (vmess, vless, trojan, shadowsocks, ...) are
// handed to v2ray or ss-local, started before the listeners and watched
// while serving (engine_supervisor.h). Server names that have a DNS server
// of their own are looked up through it first (server_names.h).
// Exit status: 1 the configuration (or a test knob) is unreadable or
// invalid; 2 the command line is wrong; 3 a listener cannot be bound or the
// server cannot start; 4 a proxy engine did not start or ended; 5 the port of
// a listener is in use (the browser starts the core again on new ports).
// Messages go to stderr.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core_config.h"
#include "core_server.h"
#include "engine_supervisor.h"
#include "server_names.h"
#include "stale_core_folders.h"
#include "test_hooks.h"
#include "platform/file_descriptor.h"

namespace {

constexpr int kExitConfig = 1;
constexpr int kExitUsage = 2;
constexpr int kExitServe = 3;
constexpr int kExitEngine = 4;
constexpr int kExitPortTaken = 5;
// Starting v2ray takes well under a second; this is for a machine under load.
constexpr int kEngineReadyMs = 20000;
// Looking the nodes' server names up through their own DNS servers delays
// the start by at most this, however many names and however slow (or
// silent) the server: the browser's routes through the core wait on its
// start. A name without an answer by then is the engines' to look up.
constexpr int kLookUpBudgetMs = 500;
// A configuration larger than this is not one the browser wrote.
constexpr std::streamoff kMaxConfigBytes = 16 * 1024 * 1024;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "proxy-core: %s\n", message.c_str());
  return status;
}

bool ReadConfigFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0 || size > kMaxConfigBytes) {
    *error = path + ": not a readable configuration file";
    return false;
  }
  file.seekg(0);
  std::ostringstream content;
  content << file.rdbuf();
  if (!file && !file.eof()) {
    *error = path + ": read failed";
    return false;
  }
  *text = content.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  const bool run = argc >= 2 && std::strcmp(argv[1], "run") == 0;
  for (int i = 2; run && i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "-c" || arg == "--config") && i + 1 < argc && config_path.empty()) {
      config_path = argv[++i];
    } else {
      config_path.clear();
      break;
    }
  }
  if (!run || config_path.empty()) return Fail(kExitUsage, "usage: proxy-core run -c <config.json>");

  // Signals are taken by sigwait below; threads started later inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string text, error;
  if (!ReadConfigFile(config_path, &text, &error)) return Fail(kExitConfig, error);
  // A configuration handed over as a descriptor (the browser's sealed memory
  // file) is not kept open for the engines this core starts to inherit.
  if (config_path.rfind("/dev/fd/", 0) == 0) {
    const std::string number = config_path.substr(8);
    if (!number.empty() && number.size() < 6 && number.find_first_not_of("0123456789") == std::string::npos &&
        std::stoi(number) > 2) {
      ::close(std::stoi(number));
    }
  }
  static proxy_core::CoreConfig config;  // lives until the process exits
  if (!proxy_core::ParseCoreConfig(text, &config, &error)) return Fail(kExitConfig, config_path + ": " + error);
  for (const auto& warning : config.warnings) std::fprintf(stderr, "proxy-core: warning: %s\n", warning.c_str());
  static proxy_core::TestHooks hooks;
  if (!hooks.LoadFromEnvironment(&error)) return Fail(kExitConfig, error);

  platform::RaiseDescriptorLimit();  // two descriptors per client
  proxy_core::SweepStaleCoreFolders();
  for (const auto& warning : proxy_core::ResolveServerNames(config, hooks, kLookUpBudgetMs)) {
    std::fprintf(stderr, "proxy-core: warning: %s\n", warning.c_str());
  }
  // The engines first: once the control API answers, every exit is ready.
  static proxy_core::EngineSupervisor engines;
  if (!engines.Start(config, kEngineReadyMs, &error)) return Fail(kExitEngine, error);
  for (const auto& outbound : config.outbounds) {
    if (outbound.kind == proxy_core::Outbound::Kind::kUnsupported && !outbound.unsupported_reason.empty()) {
      std::fprintf(stderr, "proxy-core: warning: outbound \"%s\" cannot carry traffic: %s\n", outbound.tag.c_str(),
                   outbound.unsupported_reason.c_str());
    }
  }
  // Every way out ends the engines first. They would get the parent-death
  // signal anyway; ending them here does not leave that to the kernel's
  // timing, and a plugin no one waits for is never left listening.
  auto fail_after_engines = [&](int status, const std::string& message) {
    engines.KillAll();
    return Fail(status, message);
  };
  static proxy_core::CoreServer server(config, hooks);
  bool port_taken = false;
  if (!server.Bind(&error, &port_taken)) return fail_after_engines(port_taken ? kExitPortTaken : kExitServe, error);
  if (!server.Start()) return fail_after_engines(kExitServe, "cannot start the accept thread");
  const bool watching = engines.Watch([](const std::string& what) {
    engines.KillAll();
    std::fprintf(stderr, "proxy-core: proxy engine %s; stopping\n", what.c_str());
    std::fflush(stderr);
    _exit(kExitEngine);
  });
  if (!watching) return fail_after_engines(kExitEngine, "cannot watch the proxy engines");

  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  // Connection threads may be mid-copy; nothing they hold needs saving.
  engines.KillAll();
  std::fflush(stderr);
  _exit(0);
}
