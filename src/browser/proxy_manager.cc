#include "browser/proxy_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "browser/file_util.h"
#include "browser/json_held_text.h"
#include "browser/kept_store_file.h"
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
// A core that ended because a port planned for it was taken meanwhile is
// started again at once on new ports for those it lost; every this many
// such ends in a row it waits the first wait of a failed start, never more.
constexpr int kTakenPortRepicks = 5;
// A starting core is checked this often: one that ends at its bind is
// started again on new ports without a long gap.
constexpr int kStartingCoreWatchMs = 50;
// The ask for what the core did not look up, once it answers.
constexpr int kControlAskMs = 2000;

// Ten thousand held sockets take tens of milliseconds to close: a worker
// closes them.
void LetGoOfPortHolds(WorkerThreads& threads, std::shared_ptr<std::vector<platform::HeldPort>> holds) {
  if (holds) threads.Start([holds = std::move(holds)]() mutable { holds.reset(); });
}

}  // namespace

CorePortPick CorePortPickOf(const ProxyManagerSettings& settings) { return {settings.portBase, settings.ownListenerPorts}; }

namespace {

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
  if (!settings_.heldJsonTexts) settings_.heldJsonTexts = std::make_shared<HeldJsonTexts>();
  BumpStateGeneration();
  {
    // An earlier version planned the core's configuration (passwords and
    // all) in these files, and a browser killed then left them; no core
    // reads a file any more (its configuration is held in memory).
    std::error_code ignored;
    for (const char* suffix : {"", ".next", ".restart"}) std::filesystem::remove(runtimePath.string() + suffix, ignored);
  }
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
  lastSaved = TakeSnapshot();
  writer = std::make_unique<ProxyStoreWriter>([post = MakeHandle()](ProxyStoreWriter::Result result) {
    post([result = std::move(result)](ProxyManager& manager) mutable { manager.OnStoreSaved(std::move(result)); });
  });
  uiStateBuilder = std::make_unique<ProxyUiStateBuilder>([post = MakeHandle()](ProxyUiStateBuilder::Built built) {
    post([built = std::move(built)](ProxyManager& manager) { manager.OnUiStateBuilt(built); });
  });
  if (!state.nodes.empty()) Restart();
  RequestUiStateBuild();  // ready before the window first asks for it
}

ProxyManager::~ProxyManager() {
  uiStateBuilder.reset();
  Stop();
  threads.JoinAll();
  writer.reset();  // the saves handed in are written first
  // The weak factory, destroyed next, turns away the tasks the threads posted.
}

void ProxyManager::Stop() {
  ++restartsAsked;  // a start planned off the UI thread before this is not made
  coreProcess.Stop();
  corePortHolds.reset();
  coreReady = false;
  ++coreGeneration;
}

bool ProxyManager::CoreRunning() { return coreProcess.IsRunning(); }

void ProxyManager::Restart() {
  CEF_REQUIRE_UI_THREAD();
  if (!StopBeforeStart()) return;
  LaunchCore(PlanCoreLaunch(state.nodes, state.subscriptions, CorePortPickOf(settings_)));
}

bool ProxyManager::StopBeforeStart() {
  Stop();
  BumpStateGeneration();  // the local ports and the core's presence
  localPorts = NoLocalPorts();
  apiPort = 0;
  if (state.nodes.empty()) return false;
  if (coreBinary.empty()) coreBinary = FindProxyCoreBinary(settings_.uiDir, dataDir);
  if (coreBinary.empty()) {
    LOG(WARNING) << "sing-box binary not found; direct HTTP/SOCKS5 proxies will still work";
    return false;
  }
  return true;
}

void ProxyManager::LaunchCore(const CoreLaunchPlan& plan) {
  if (!plan.ok) return;
  apiPort = plan.apiPort;
  localPorts = std::make_shared<const std::map<std::string, int>>(plan.localPorts);
  apiSecret = plan.apiSecret;
  LetGoOfPortHolds(threads, std::exchange(corePortHolds, plan.heldPorts));  // the earlier core's, if any
  if (!coreProcess.Start(coreBinary, *plan.config, dataDir)) {
    corePortHolds.reset();
    return;
  }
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
      coreReady ? kCoreWatchMs : kStartingCoreWatchMs);
}

void ProxyManager::OnCoreEnded() {
  if (coreProcess.exitStatus() == kCorePortTakenStatus) return OnCorePortTaken();
  coreStartsOnTakenPorts = 0;
  if (std::chrono::steady_clock::now() - coreStartedAt >= kStableCoreTime) coreRestarts = 0;
  RestartAfterWait("proxy core ended");
}

// A port the hold could not keep out (a listener that sets SO_REUSEADDR
// binds past it) was taken between the pick and the core's bind: that costs
// a new pick of the ports lost, not the growing wait of a failed start.
void ProxyManager::OnCorePortTaken() {
  const bool pause = ++coreStartsOnTakenPorts % kTakenPortRepicks == 0;
  LOG(WARNING) << "a port planned for the proxy core was taken before it listened; starting it again"
               << (pause ? " in " + std::to_string(kFirstRestartDelayMs) + " ms" : std::string())
               << " on new ports for the ports it lost";
  if (!pause) return RestartOffUiThread(true);
  RestartLater(kFirstRestartDelayMs, true);
}

void ProxyManager::RestartAfterWait(const char* why) {
  const int delay = std::min(kLongestRestartDelayMs, kFirstRestartDelayMs << std::min(coreRestarts, 5));
  ++coreRestarts;
  LOG(WARNING) << why << "; its routes are blocked until it is started again in " << delay << " ms";
  corePortHolds.reset();  // the next start plans its own
  RestartLater(delay, false);
}

void ProxyManager::RestartLater(int delayMs, bool keepPorts) {
  coreReady = false;
  const int generation = ++coreGeneration;
  Changed(Nodes::kAsLastCopied);
  PostUiTask(
      [weak = weakFactory.GetWeakPtr(), generation, keepPorts] {
        ProxyManager* manager = weak.get();
        if (!manager || manager->coreGeneration != generation) return;
        manager->RestartOffUiThread(keepPorts);
      },
      delayMs);
}

void ProxyManager::RestartOffUiThread(bool keepPorts) {
  CEF_REQUIRE_UI_THREAD();
  std::optional<KeptCorePorts> kept;
  if (keepPorts) kept = KeptCorePorts{apiPort, localPorts, std::move(corePortHolds)};
  if (!StopBeforeStart()) return Changed(Nodes::kAsLastCopied);
  const uint64_t asked = ++restartsAsked;
  // Saves handed in so far do not start their plans: this one is newer.
  coreRestartAsked = lastIssuedSave + 1;
  const Handle post = MakeHandle();
  threads.Start([post, asked, snapshot = TakeSnapshot(), pick = CorePortPickOf(settings_),
                 kept = std::move(kept)]() mutable {
    const ProxyState planned = snapshot->State();
    CoreLaunchPlan plan = kept ? RepickLostCorePorts(planned.nodes, planned.subscriptions, pick, std::move(*kept))
                               : PlanCoreLaunch(planned.nodes, planned.subscriptions, pick);
    post([asked, plan = std::move(plan)](ProxyManager& manager) mutable {
      manager.OnRestartPlanned(asked, std::move(plan));
    });
  });
  Changed(Nodes::kAsLastCopied);
}

void ProxyManager::OnRestartPlanned(uint64_t asked, CoreLaunchPlan plan) {
  CEF_REQUIRE_UI_THREAD();
  if (asked != restartsAsked) return;  // a newer start was asked for
  // No plan could be made on the worker (the log said why): it is tried
  // there again after a wait, never here, where ten thousand nodes would
  // hold the UI thread for a third of a second.
  if (!plan.ok) return RestartAfterWait("the proxy core could not be planned");
  StartPlannedCore(std::move(plan));
  // Ports and configuration were ready, but the process did not start (its
  // executable being replaced, say): try again after a longer wait.
  if (!localPorts->empty() && !CoreRunning()) return OnCoreEnded();
  Changed(Nodes::kAsLastCopied);
}

// Off the UI thread: the routes already point at the core's ports; once its
// control port answers (every listener is bound by then) the routes are
// applied again and the UI learns the core is ready.
void ProxyManager::WaitForCoreReady(int generation) {
  const int port = apiPort;
  const Handle post = MakeHandle();
  const auto stop = threads.stopFlag();
  threads.Start([post, port, generation, stop, secret = apiSecret] {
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
      // The core's own listeners hold its ports now.
      LetGoOfPortHolds(manager.threads, std::move(manager.corePortHolds));
      manager.coreReady = true;
      manager.coreStartsOnTakenPorts = 0;
      manager.Changed(Nodes::kAsLastCopied);
    });
    // What the core looked up at its start is settled once it answers.
    const auto unreachedDns = CoreUnreachedDnsServers(port, secret, kControlAskMs);
    if (!unreachedDns) return;
    post([generation, unreachedDns = *unreachedDns](ProxyManager& manager) {
      if (manager.coreGeneration != generation) return;
      manager.NoteUnreachedDnsServers(unreachedDns);
      manager.Changed(Nodes::kAsLastCopied);
    });
  });
}

// A subscription whose DNS server the core does not ask (its name stands
// for this machine, through /etc/hosts or the subscription's own bootstrap
// server, which only the core's look-up finds out) says so in its note, and
// the log says so once for each subscription and cause.
void ProxyManager::NoteUnreachedDnsServers(const std::map<std::string, std::string>& unreached) {
  for (ProxySubscription& sub : state.subscriptions) {
    const auto why = unreached.find(SubscriptionDnsTag(sub.id));
    std::string note;
    if (why != unreached.end() && !sub.proxy_dns.empty()) {
      note = "the DNS server \"" + sub.proxy_dns.front() + "\" is not used (" + why->second +
             "); the servers of its nodes are looked up by the system.";
      if (loggedCoreNotes.insert(sub.id + "\n" + note).second) {
        LOG(WARNING) << "proxy subscription \"" << sub.name << "\": " << note;
      }
    }
    sub.core_note = std::move(note);
  }
}

// A store that does not parse (a stray comma from a hand edit) or cannot be
// read is never taken for an empty one (kept_store_file.h).
void ProxyManager::LoadStore() {
  const StoreFileRead read = ReadStoreFile(
      storePath,
      [&](const std::string& text) {
        std::optional<ProxyState> taken = ReadProxyStore(text, protector);
        if (taken) state = std::move(*taken);
        return taken.has_value();
      },
      "starting without proxies");
  if (read.state == StoreFileRead::State::kMissing || read.state == StoreFileRead::State::kRead) return;
  storeProblem = read.unreadable ? "proxy.storeUnreadable" : "proxy.storeCorrupt";
  storeBackupName = read.keptAs.filename().string();
  storeKeptInPlace = read.state == StoreFileRead::State::kLeftInPlace;
}

bool ProxyManager::Persist(bool restartCore, const TouchedNodes& touched) {
  CEF_REQUIRE_UI_THREAD();
  // Every change of the node list restarts the core: a change that keeps it
  // running left the nodes as they were.
  if (!WriteStore(restartCore, restartCore ? Nodes::kMayHaveChanged : Nodes::kAsLastCopied, touched)) {
    Changed();
    return false;
  }
  // Only a change of the node list (which restarts the core) changes the
  // credentials a proxy server may be answered with.
  if (restartCore) RefreshCredentialSnapshot();
  Changed(Nodes::kAsLastCopied);
  return true;
}

std::optional<json> ProxyManager::CommitOrRollback(const Undo& undo, bool restartCore,
                                                   const TouchedNodes& touched) {
  if (Persist(restartCore, touched)) return std::nullopt;
  LOG(ERROR) << "proxy change not saved (" << saveFailure << "); it was taken back";
  ++refusedChanges;
  undo(state);
  if (restartCore) RefreshCredentialSnapshot();
  Changed();
  return SaveFailureAnswer();
}

ProxyManager::Undo ProxyManager::UndoAllButNodes(ProxyState& state) {
  return [before = std::make_shared<ProxyState>(CopyWithNodes(state, {}))](ProxyState& changed) {
    ProxyState restored = *before;
    restored.nodes = std::move(changed.nodes);
    changed = std::move(restored);
  };
}

ProxyManager::Undo ProxyManager::RemoveNodesWhere(ProxyState& state,
                                                  const std::function<bool(const ProxyNode&)>& removed) {
  auto taken = std::make_shared<std::vector<std::pair<size_t, ProxyNode>>>();
  // Closed up in place: a new list of ten thousand nodes would be megabytes
  // of fresh memory for one removal.
  size_t kept = 0;
  for (size_t i = 0; i < state.nodes.size(); ++i) {
    if (removed(state.nodes[i])) {
      taken->emplace_back(i, std::move(state.nodes[i]));
    } else {
      if (kept != i) state.nodes[kept] = std::move(state.nodes[i]);
      ++kept;
    }
  }
  state.nodes.resize(kept);
  // Put back in ascending places, each lands where it was.
  return [taken](ProxyState& changed) {
    for (auto& [place, node] : *taken) {
      changed.nodes.insert(changed.nodes.begin() + static_cast<std::ptrdiff_t>(std::min(place, changed.nodes.size())),
                           node);
    }
  };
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
  return "Changes were not saved and have been taken back: proxy.json could not be written.";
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

bool ProxyManager::WriteStore(bool restartCore, Nodes nodes, const TouchedNodes& touched) {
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
  IssueSave(restartCore, nodes, touched);
  return true;
}

std::shared_ptr<const ProxyStoreSnapshot> ProxyManager::TakeSnapshot(size_t madeFrom,
                                                                     const ProxyNodeSnapshotList& made,
                                                                     ProxyNodeIndex madeIndex) {
  return SnapshotWith(TakeNodeCopies(madeFrom, made, std::move(madeIndex)));
}

std::shared_ptr<const ProxyStoreSnapshot> ProxyManager::SnapshotWith(ProxyNodeSnapshotList nodes) {
  auto snapshot = std::make_shared<ProxyStoreSnapshot>();
  snapshot->settings = CopyWithNodes(state, {});
  snapshot->nodes = std::move(nodes);
  return snapshot;
}

ProxyNodeSnapshotList ProxyManager::TakeNodeCopies(size_t madeFrom, const ProxyNodeSnapshotList& made,
                                                   ProxyNodeIndex madeIndex) {
  return KeepNodeCopies(
      nodeSnapshots.Take(state.nodes, std::min(madeFrom, state.nodes.size()), made, std::move(madeIndex)));
}

ProxyNodeSnapshotList ProxyManager::TakeTouchedNodeCopies(const std::vector<std::string>& touched) {
  return KeepNodeCopies(nodeSnapshots.Take(state.nodes, lastNodeCopies, touched));
}

ProxyNodeSnapshotList ProxyManager::KeepNodeCopies(ProxyNodeSnapshotList taken) {
  if (ProxyNodeSnapshots::LetGo gone = nodeSnapshots.TakeLetGo(); !gone.empty()) FreeOnWorker(std::move(gone));
  lastNodeCopies = taken;
  nodeCopiesCurrent = true;
  return taken;
}

void ProxyManager::IssueSave(bool restartCore, Nodes nodes, const TouchedNodes& touched) {
  ProxyStoreWriter::Save save;
  save.sequence = ++lastIssuedSave;
  // Ten thousand nodes are not compared again for a change of anything else,
  // nor for a change that named the few it touched. The last copies are
  // still those of the nodes before this change: it has not called Changed.
  if (nodeCopiesCurrent && nodes == Nodes::kAsLastCopied) {
    save.snapshot = SnapshotWith(lastNodeCopies);
  } else if (nodeCopiesCurrent && touched) {
    save.snapshot = SnapshotWith(TakeTouchedNodeCopies(*touched));
  } else {
    save.snapshot = SnapshotWith(TakeNodeCopies());
  }
  save.sealer = protector;
  save.path = storePath;
  storeGate->IssueLive();
  if (restartCore) {
    coreRestartAsked = save.sequence;
    ++restartsAsked;  // a restart planned before this save is not started
    if (coreBinary.empty()) coreBinary = FindProxyCoreBinary(settings_.uiDir, dataDir);
    if (coreBinary.empty() || state.nodes.empty()) {
      Restart();  // no core to plan: it stops, and says why none starts
    } else {
      save.planCore = true;
      save.portPick = CorePortPickOf(settings_);
    }
  }
  writer->Write(std::move(save));
}

void ProxyManager::WhenSaved(std::function<void(bool saved)> done) {
  CEF_REQUIRE_UI_THREAD();
  if (lastIssuedSave <= settledSave) {
    // All came back already: the newest may have failed (or been taken
    // back with one that did), which is no save to answer as done.
    const bool saved = saveFailure.empty();
    MakeHandle()([done = std::move(done), saved](ProxyManager&) { done(saved); });
    return;
  }
  saveWaiters.emplace_back(lastIssuedSave, std::move(done));
}

// The writer may fold a burst of saves into its newest: a result answers
// every waiter up to its sequence. The answers are posted, so they run with
// the result taken in (SaveFailure set).
void ProxyManager::AnswerSaveWaiters(uint64_t through, bool saved) {
  std::erase_if(saveWaiters, [&](auto& waiter) {
    if (waiter.first > through) return false;
    MakeHandle()([done = std::move(waiter.second), saved](ProxyManager&) { done(saved); });
    return true;
  });
}

void ProxyManager::OnStoreSaved(ProxyStoreWriter::Result result) {
  CEF_REQUIRE_UI_THREAD();
  // A save at or below discardedThrough was taken back with a failed one.
  AnswerSaveWaiters(result.sequence, result.written && result.sequence > discardedThrough);
  settledSave = std::max(settledSave, result.sequence);
  const bool planStarts = result.corePlanned && result.sequence >= coreRestartAsked;
  if (result.corePlanned && !planStarts) FreeOnWorker(std::move(result.core));
  if (result.sequence <= discardedThrough) {
    // Taken back with a failed write before it: when it landed all the
    // same, the store as it is now goes over it.
    if (result.written) WriteStore();
    return;
  }
  if (!result.written) {
    LOG(ERROR) << "failed to write " << storePath.string() << "; the proxy changes since the last save were taken back";
    saveFailure = "proxy.saveFailed";
    ++refusedChanges;
    discardedThrough = lastIssuedSave;
    storeGate->IssueLive();  // an import prepared from the changed store no longer lands
    state = lastSaved->State();
    RefreshCredentialSnapshot();
    Changed();
    return;
  }
  // The store saved before may hold the only copies of nodes a refresh
  // replaced: ten thousand of them are freed on a worker.
  std::shared_ptr<const ProxyStoreSnapshot> before = std::exchange(lastSaved, result.snapshot);
  if (before.use_count() == 1) FreeOnWorker(std::move(before));
  const bool hadFailure = !saveFailure.empty();
  if (result.sequence == lastIssuedSave) saveFailure.clear();
  if (planStarts) {
    StartPlannedCore(std::move(result.core));
  } else if (!hadFailure || !saveFailure.empty()) {
    return;
  }
  Changed(Nodes::kAsLastCopied);
}

void ProxyManager::StartPlannedCore(CoreLaunchPlan plan) {
  BumpStateGeneration();  // the local ports and the core's presence
  // The old core's ten thousand ports are let go on a worker.
  threads.Start([ports = std::exchange(localPorts, NoLocalPorts())] {});
  apiPort = 0;
  if (plan.ok) {
    // The new core's ports were planned while the old core ran: it replaces
    // the old one without waiting for that one's end (ProxyCoreProcess::Start).
    // The planned ports are moved in once it started, not copied.
    coreReady = false;
    ++coreGeneration;
    auto ports = std::make_shared<const std::map<std::string, int>>(std::move(plan.localPorts));
    LaunchCore(plan);
    localPorts = std::move(ports);
    return;
  }
  // The plan failed off the UI thread (the log said why), or none was made
  // (no core binary): planned again off it, with the old core stopped and
  // its ports free, when a core can start at all.
  Stop();
  if (state.nodes.empty()) return;
  if (coreBinary.empty()) coreBinary = FindProxyCoreBinary(settings_.uiDir, dataDir);
  if (coreBinary.empty()) {
    StopBeforeStart();  // which says why none starts
    return;
  }
  RestartOffUiThread();
}

// Every change of the state ends here; the few that may show before their
// Changed (see Restart, WriteStore) move the generation on themselves.
void ProxyManager::Changed(Nodes nodes) {
  if (nodes == Nodes::kMayHaveChanged) nodeCopiesCurrent = false;
  BumpStateGeneration();
  RequestUiStateBuild();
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
    const Undo undo = UndoAllButNodes(state);
    sub.enabled = enabled;
    return !CommitOrRollback(undo, false);  // no node changes: the core keeps running
  }
  return false;
}

}  // namespace quorl
