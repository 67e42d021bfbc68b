#include "browser/proxy_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "browser/file_util.h"
#include "browser/proxy_node_check.h"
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
// The core starts its proxy engines before it answers; on a busy machine
// that can take a while.
constexpr int kReadyDeadlineMs = 30000;
// How often a running core is checked, and the waits before a core that
// ended is started again: doubling from the first, up to the last. A core
// that ran for the stable time starts again after the first wait.
constexpr int kCoreWatchMs = 500;
constexpr int kFirstRestartDelayMs = 1000;
constexpr int kLongestRestartDelayMs = 30000;
constexpr auto kStableCoreTime = std::chrono::seconds(30);

// The last state generation handed out by any manager.
std::atomic<uint64_t> lastStateGeneration{0};

}  // namespace

ProxyManager::ProxyManager(std::filesystem::path dataDirArg, std::function<void()> onChangedArg,
                           ProxyManagerSettings settings)
    : dataDir(std::move(dataDirArg)),
      storePath(dataDir / kProxyStoreFileName),
      runtimePath(dataDir / kProxyRuntimeFileName),
      onChanged(std::move(onChangedArg)),
      settings_(std::move(settings)) {
  CEF_REQUIRE_UI_THREAD();
  BumpStateGeneration();
  coreBinary = FindProxyCoreBinary(settings_.uiDir, dataDir);
  const CredentialKeyLookup key = FindCredentialKey(dataDir, settings_.secretService);
  if (key.key) protector = CredentialProtector(*key.key);
  keyStore = key.store;
  keyFileUnusable = key.keyFileUnusable;
  LoadStore();
  if (const int locked = LockedCredentialCount(state); locked > 0) {
    LOG(ERROR) << locked << " proxy credential(s) in " << storePath.string() << " could not be opened (key store: "
               << CredentialKeyStoreName(keyStore) << "); they are kept as stored and their nodes are not used";
  }
  if (keyStore != CredentialKeyStore::kNone) {
    LOG(INFO) << "proxy credential key store: " << CredentialKeyStoreName(keyStore);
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
  BumpStateGeneration();  // the local ports and the core's presence
  localPorts.clear();
  apiPort = 0;
  if (state.nodes.empty()) return;
  if (coreBinary.empty()) coreBinary = FindProxyCoreBinary(settings_.uiDir, dataDir);
  if (coreBinary.empty()) {
    LOG(WARNING) << "sing-box binary not found; direct HTTP/SOCKS5 proxies will still work";
    return;
  }
  LaunchCore(PlanCoreLaunch(state.nodes, state.subscriptions, settings_.portBase, runtimePath));
}

void ProxyManager::LaunchCore(const CoreLaunchPlan& plan) {
  if (!plan.ok) return;
  apiPort = plan.apiPort;
  localPorts = plan.localPorts;
  apiSecret = plan.apiSecret;
  if (!coreProcess.Start(coreBinary, runtimePath, dataDir)) return;
  coreStartedAt = std::chrono::steady_clock::now();
  WaitForCoreReady(coreGeneration);
  WatchCore(coreGeneration);
}

// A core that ends on its own (a crash, or one of its proxy engines ending,
// which ends the core) is noticed here: the routes are applied again at
// once, so pages that used it fail closed under the kill switch instead of
// waiting on a dead port, and it is started again after a wait.
void ProxyManager::WatchCore(int generation) {
  PostUiTask(
      [weak = weakFactory.GetWeakPtr(), generation] {
        ProxyManager* manager = weak.get();
        if (!manager || manager->coreGeneration != generation) return;
        if (manager->CoreRunning()) return manager->WatchCore(generation);
        manager->OnCoreEnded();
      },
      kCoreWatchMs);
}

void ProxyManager::OnCoreEnded() {
  if (std::chrono::steady_clock::now() - coreStartedAt >= kStableCoreTime) coreRestarts = 0;
  const int delay = std::min(kLongestRestartDelayMs, kFirstRestartDelayMs << std::min(coreRestarts, 5));
  ++coreRestarts;
  LOG(WARNING) << "proxy core ended; its routes are blocked until it is started again in " << delay << " ms";
  coreReady = false;
  const int generation = ++coreGeneration;
  Changed();
  PostUiTask(
      [weak = weakFactory.GetWeakPtr(), generation] {
        ProxyManager* manager = weak.get();
        if (!manager || manager->coreGeneration != generation) return;
        manager->Restart();
        // Ports and configuration were ready, but the process did not start
        // (its executable being replaced, say): try again after a longer wait.
        if (!manager->localPorts.empty() && !manager->CoreRunning()) return manager->OnCoreEnded();
        manager->Changed();
      },
      delay);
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

// A store that does not parse (a stray comma from a hand edit) or cannot be
// read is never taken for an empty one: its bytes are kept beside it first,
// and when even that fails the file is left alone for the whole session.
void ProxyManager::LoadStore() {
  std::optional<std::string> text = ReadFile(storePath);
  if (!text) {
    std::error_code error;
    if (!std::filesystem::exists(storePath, error) && !error) return;  // a first start
    storeProblem = "proxy.storeUnreadable";
    storeBackupName = "proxy.unreadable.json";
    LOG(ERROR) << "proxy.json cannot be read; keeping it aside as " << storeBackupName << " and starting without proxies";
    std::filesystem::rename(storePath, dataDir / storeBackupName, error);
    if (error) {
      LOG(ERROR) << "proxy.json cannot be moved aside; this session will not write it";
      storeBackupName.clear();
      storeKeptInPlace = true;
    }
    return;
  }
  if (std::optional<ProxyState> read = ReadProxyStore(*text, protector)) {
    state = std::move(*read);
    return;
  }
  storeProblem = "proxy.storeCorrupt";
  storeBackupName = "proxy.corrupt.json";
  LOG(ERROR) << "proxy.json is corrupt; keeping it as " << storeBackupName << " and starting without proxies";
  if (!WriteFileAtomic(dataDir / storeBackupName, *text, FileAccess::kOwnerOnly)) {
    LOG(ERROR) << storeBackupName << " cannot be written; this session will not write proxy.json";
    storeBackupName.clear();
    storeKeptInPlace = true;
  }
}

bool ProxyManager::Persist(bool restartCore) {
  CEF_REQUIRE_UI_THREAD();
  if (!WriteStore()) {
    Changed();
    return false;
  }
  RefreshCredentialSnapshot();
  if (restartCore) Restart();
  Changed();
  return true;
}

std::optional<json> ProxyManager::CommitOrRollback(ProxyState before, bool restartCore) {
  if (Persist(restartCore)) return std::nullopt;
  LOG(ERROR) << "proxy change not saved (" << saveFailure << "); it was taken back";
  ++refusedChanges;
  state = std::move(before);
  RefreshCredentialSnapshot();
  Changed();
  return SaveFailureAnswer();
}

json ProxyManager::SaveFailureAnswer() const {
  const std::string code = saveFailure.empty() ? "proxy.saveFailed" : saveFailure;
  return {{"ok", false}, {"code", code}, {"message", SaveFailureText(code)}};
}

std::string SaveFailureText(const std::string& code) {
  if (code == "proxy.saveLocked") {
    return "The change was not saved: stored proxy credentials cannot be opened without their key. Restore the key "
           "(keyring or proxy-secret.key) or remove the nodes whose credentials are locked.";
  }
  if (code == "proxy.saveNoKey") {
    return "The change was not saved: no key could be stored to protect proxy passwords (no keyring, and the "
           "user-data folder is not writable).";
  }
  if (code == "proxy.saveStoreKept") {
    return "The change was not saved: proxy.json could not be read at start and could not be kept aside, so it is "
           "left untouched. Fix or move the file and restart.";
  }
  return "The change was not saved: proxy.json could not be written.";
}

// A key is created only when a plain credential needs one and no stored
// value is waiting for the old key: a new key would leave those sealed under
// a key nobody has, and the old one may come back (a keyring unlocked in the
// next session, a key file restored from a backup).
bool ProxyManager::EnsureCredentialKeyFor(const ProxyState& stateToWrite) {
  if (protector.HasKey() || !NeedsCredentialKey(stateToWrite)) return true;
  if (LockedCredentialCount(stateToWrite) > 0 || keyFileUnusable) {
    LOG(ERROR) << "proxy.json not written: new proxy credentials cannot be sealed while stored ones cannot be "
                  "opened; restore the key or remove the nodes whose credentials are locked";
    return false;
  }
  const CredentialKeyLookup created = CreateCredentialKey(dataDir, settings_.secretService);
  if (!created.key) return false;
  protector = CredentialProtector(*created.key);
  keyStore = created.store;
  LOG(INFO) << "proxy credential key created in: " << CredentialKeyStoreName(keyStore);
  return true;
}

bool ProxyManager::WriteStore() {
  BumpStateGeneration();  // the credential key store and the blocked flag
  if (storeKeptInPlace) {
    saveFailure = "proxy.saveStoreKept";
    return false;
  }
  storeWriteBlocked = !EnsureCredentialKey();
  if (storeWriteBlocked) {
    saveFailure = LockedCredentialCount(state) > 0 || keyFileUnusable ? "proxy.saveLocked" : "proxy.saveNoKey";
    return false;
  }
  if (storeGate->WriteLive([this] { return WriteProxyStoreFile(storePath, state, protector); })) {
    saveFailure.clear();
    return true;
  }
  LOG(ERROR) << "failed to write " << storePath.string();
  saveFailure = "proxy.saveFailed";
  return false;
}

// Every change of the state ends here; the few that may show before their
// Changed (see Restart, WriteStore) move the generation on themselves.
void ProxyManager::Changed() {
  BumpStateGeneration();
  if (onChanged) onChanged();
}

void ProxyManager::BumpStateGeneration() { stateGeneration = ++lastStateGeneration; }

ProxyManager::Handle ProxyManager::MakeHandle() {
  return [weak = weakFactory.GetWeakPtr()](std::function<void(ProxyManager&)> fn) {
    PostUiTask([weak, fn = std::move(fn)] {
      if (ProxyManager* manager = weak.get()) fn(*manager);
    });
  };
}

// ---- Subscription switch ----

bool ProxyManager::SetSubscriptionEnabled(const std::string& id, bool enabled) {
  CEF_REQUIRE_UI_THREAD();
  for (ProxySubscription& sub : state.subscriptions) {
    if (sub.id != id) continue;
    if (sub.enabled == enabled) return true;
    ProxyState before = state;
    sub.enabled = enabled;
    return !CommitOrRollback(std::move(before), false);  // no node changes: the core keeps running
  }
  return false;
}

}  // namespace quorl
