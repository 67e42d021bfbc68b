#include "browser/proxy_manager.h"

#include <openssl/rand.h>

#include <chrono>
#include <thread>

#include "browser/file_util.h"
#include "browser/proxy_probes.h"
#include "browser/proxy_singbox_config.h"
#include "browser/proxy_store.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"

namespace quorl {
namespace {

// The readiness wait: short probes of the control port until it answers.
constexpr int kReadyProbeMs = 15;
constexpr int kReadyPauseMs = 10;
constexpr int kReadyDeadlineMs = 10000;

// Reads a store whose key cannot be had: sealed values read as "".
const CredentialProtector& UnusableProtector() {
  static const CredentialProtector protector([] {
    CredentialProtector::Key key{};
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    return key;
  }());
  return protector;
}

}  // namespace

ProxyManager::ProxyManager(std::filesystem::path dataDirArg, std::function<void()> onChangedArg,
                           ProxyManagerSettings settings)
    : dataDir(std::move(dataDirArg)),
      storePath(dataDir / kProxyStoreFileName),
      runtimePath(dataDir / kProxyRuntimeFileName),
      onChanged(std::move(onChangedArg)),
      settings_(std::move(settings)) {
  CEF_REQUIRE_UI_THREAD();
  coreBinary = FindProxyCoreBinary(settings_.uiDir, dataDir);
  protector = CredentialProtector::ForUserDataDir(dataDir);
  if (!protector) LOG(ERROR) << "no key for proxy credentials; proxy.json will not be written";
  if (const auto text = ReadFile(storePath)) {
    state = ProxyStoreFromJson(*text, protector ? *protector : UnusableProtector());
  }
  RefreshCredentialSnapshot();
  if (!state.nodes.empty()) Restart();
}

ProxyManager::~ProxyManager() {
  Stop();
  threads.JoinAll();
  // The weak factory, destroyed next, turns away the tasks the threads posted.
}

void ProxyManager::Stop() {
  coreProcess.Stop();
  coreReady = false;
  ++coreGeneration;
  // The configuration holds the node credentials in plain text; it is only
  // needed while a core reads it at start-up.
  std::error_code ignored;
  std::filesystem::remove(runtimePath, ignored);
}

bool ProxyManager::CoreRunning() { return coreProcess.IsRunning(); }

void ProxyManager::Restart() {
  CEF_REQUIRE_UI_THREAD();
  Stop();
  localPorts.clear();
  apiPort = 0;
  if (state.nodes.empty()) return;
  if (coreBinary.empty()) coreBinary = FindProxyCoreBinary(settings_.uiDir, dataDir);
  if (coreBinary.empty()) {
    LOG(WARNING) << "sing-box binary not found; direct HTTP/SOCKS5 proxies will still work";
    return;
  }
  const int needed = static_cast<int>(state.nodes.size()) + 1;
  const std::vector<int> ports = AllocateLoopbackPorts(settings_.portBase, needed);
  if (static_cast<int>(ports.size()) < needed) {
    LOG(ERROR) << "could not allocate local ports for proxy core";
    return;
  }
  apiPort = ports[0];
  for (size_t i = 0; i < state.nodes.size(); ++i) localPorts[state.nodes[i].id] = ports[i + 1];
  apiSecret = SecureRandomHex(24);
  const json config = BuildSingBoxConfig(state.nodes, localPorts, apiPort, state.subscriptions, apiSecret);
  if (!WriteSingBoxConfigFile(runtimePath, config)) {
    LOG(ERROR) << "failed to write proxy-runtime.json";
    return;
  }
  if (coreProcess.Start(coreBinary, runtimePath, dataDir)) WaitForCoreReady(coreGeneration);
}

// Off the UI thread: the routes already point at the core's ports; once its
// control port answers (every listener is bound by then) the routes are
// applied again and the UI learns the core is ready.
void ProxyManager::WaitForCoreReady(int generation) {
  const int port = apiPort;
  const Handle post = MakeHandle();
  const auto stop = threads.stopFlag();
  threads.Start([post, port, generation, stop] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyDeadlineMs);
    bool ready = false;
    while (!stop->load() && std::chrono::steady_clock::now() < deadline) {
      if (TcpProbe("127.0.0.1", port, kReadyProbeMs) > 0) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
    }
    if (!ready) return;
    post([generation](ProxyManager& manager) {
      if (manager.coreGeneration != generation || !manager.CoreRunning()) return;
      manager.coreReady = true;
      manager.Changed();
    });
  });
}

void ProxyManager::Persist(bool restartCore) {
  CEF_REQUIRE_UI_THREAD();
  WriteStore();
  RefreshCredentialSnapshot();
  if (restartCore) Restart();
  Changed();
}

bool ProxyManager::WriteStore() {
  if (!protector) return false;
  if (WriteProxyStoreFile(storePath, state, *protector)) return true;
  LOG(WARNING) << "failed to write " << storePath.string();
  return false;
}

void ProxyManager::Changed() {
  if (onChanged) onChanged();
}

ProxyManager::Handle ProxyManager::MakeHandle() {
  return [weak = weakFactory.GetWeakPtr()](std::function<void(ProxyManager&)> fn) {
    PostUiTask([weak, fn = std::move(fn)] {
      if (ProxyManager* manager = weak.get()) fn(*manager);
    });
  };
}

}  // namespace quorl
