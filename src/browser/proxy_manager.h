// ProxyManager: the proxy store (proxy.json) in memory, the proxy core child
// serving one loopback port per node, and every proxy operation of the UI and
// MCP: route resolution, node editing and import, subscriptions, the four
// global settings, latency tests, local proxy detection and the exit-IP check.
// Owned by the controller; UI thread only, except GetProxyCredentials (any
// thread). Operations that finish later take a callback of one JSON object,
// called once on the UI thread ({"ok": false, "code": key} on failure) and
// never after the manager is gone; every change ends in the change callback.
// The threads it starts are joined before it is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/json_util.h"
#include "browser/proxy_core_launch.h"
#include "browser/proxy_core_process.h"
#include "browser/proxy_credential_key.h"
#include "browser/proxy_dns.h"
#include "browser/proxy_fetch.h"
#include "browser/proxy_records.h"
#include "browser/proxy_route.h"
#include "browser/proxy_secrets.h"
#include "browser/proxy_store_gate.h"
#include "browser/proxy_store_writer.h"
#include "browser/proxy_ui_state_builder.h"
#include "browser/proxy_worker_threads.h"
#include "platform/weak_ptr.h"

namespace quorl {

class HeldJsonTexts;
class OwnListenerPorts;

struct ProxyManagerSettings {
  std::filesystem::path uiDir;   // the core is also looked for beside it
  int portBase = 21800;          // first loopback port tried for the core
  std::string connectivityCheckHost = "www.gstatic.com";  // latency tests fetch /generate_204
  // The geo-IP services, asked in order with the fixed paths of the exit-IP check.
  std::vector<std::string> exitIpOrigins = {"https://api.ip.sb", "https://ipwho.is", "http://ip-api.com"};
  ProxyFetchStarter fetch = StartProxyFetch;  // subscription and geo-IP downloads
  bool secretService = true;  // the credential key may live in the desktop's Secret Service
  // Runs on the UI thread when a newer UI state text was built (PublishedUiStateText).
  std::function<void()> uiStateBuilt;
  // The ports the program's own listeners may use, never picked for the
  // core (none when not given).
  std::shared_ptr<const OwnListenerPorts> ownListenerPorts;
  // Where the agents' state holds its node list for the MCP server's writer
  // (json_held_text.h); the manager makes its own when none is given.
  std::shared_ptr<HeldJsonTexts> heldJsonTexts;
};

// Where the manager's plans pick the core's ports.
CorePortPick CorePortPickOf(const ProxyManagerSettings& settings);

// The English text of a save failure's message key (the "message" of a
// refused change): why, and what the user can do.
std::string SaveFailureText(const std::string& code);

class ProxyManager {
 public:
  using Callback = std::function<void(const json&)>;

  ProxyManager(std::filesystem::path dataDir, std::function<void()> onChanged,
               ProxyManagerSettings settings = {});
  // Where the agents' state holds its node list (ProxyManagerSettings).
  HeldJsonTexts& heldJsonTexts() { return *settings_.heldJsonTexts; }
  ~ProxyManager();
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  // The core (proxy_manager.cc).
  void Stop();
  void Restart();
  // Saves the state: hands it to the store's writer, which writes it off the
  // UI thread in the order of the changes, then (when asked) starts the
  // core for the saved node set. false (and nothing handed in) when it
  // cannot be saved at all: SaveFailure says why. A write that fails later
  // takes back every change since the last save that landed, and says so
  // (SaveFailure, RefusedChanges, the change callback).
  //
  // `touched`, when given, names every node this change edited or added
  // (removed ones need no naming): the others are saved from their last
  // copies without being compared again. Without it any node may have
  // changed.
  using TouchedNodes = std::optional<std::vector<std::string>>;
  bool Persist(bool restartCore, const TouchedNodes& touched = std::nullopt);
  // A save (or an import's or refresh's prepared store) is still on its
  // way to proxy.json.
  bool SavesPending() const { return settledSave < lastIssuedSave || preparedInFlight > 0; }
  // Runs `done` later on the UI thread, once every save handed in so far has
  // come back: true when they landed, false when one failed and took the
  // changes back (SaveFailure says why). A caller that answers for a change
  // waits for this, so a change that never reached the disk is never
  // answered as done. Not run when the manager goes first.
  void WhenSaved(std::function<void(bool saved)> done);
  bool CoreRunning();
  // Routes and UI state (proxy_routes.cc, proxy_state_json.cc).
  ProxyConfig ResolveRoute(const ProxyRoute& route);
  // `inForce` false: the place's profile said its route is not in force
  // (another extension controls its proxy): the description says so, with
  // "inForce": false and a plain "notInForce" text.
  json DescribeRoute(const ProxyRoute& route, bool inForce = true) const;
  json StateJson();
  // The state as the UI pages get it (ui_secrets.h), written as compact
  // text: byte for byte JsonDump(ProxyStateForUi(*this)). Built here and
  // now, which takes tens of milliseconds for ten thousand nodes; the pushed
  // state uses PublishedUiStateText.
  std::string UiStateText();
  // ---- The pushed UI state (proxy_ui_state_publish.cc) ----
  // The same text, its node lists built on a thread of its own
  // (ProxyUiStateBuilder): every change asks for a build of the state as it
  // is at the end of that UI turn, and when the newest build lands the
  // settings' uiStateBuilt runs. This answers at once, with the newest node
  // lists built and every other member as the state is now (written again
  // only after a change: a few values and a copy of the lists' text); when
  // the lists are behind the state (or say the core runs when it no longer
  // does, or the reverse) a build is asked for. Only before the first build
  // ever landed are the lists built here and now.
  //
  // Without `withNodes` the node list is written as null: a page that has
  // the list PublishedUiNodes answers keeps it (the settings sheet gets
  // ten thousand nodes only when they changed).
  std::shared_ptr<const std::string> PublishedUiStateText(bool withNodes = true);
  std::shared_ptr<const std::string> PublishedUiNodes() const { return published.texts.uiNodes; }
  // The state generation the published text shows (0 before the first).
  uint64_t PublishedUiStateGeneration() const { return published.generation; }
  // ---- The proxy state as agents see it (proxy_agent_state.cc) ----
  // StateJson without what agents may not see (AgentSafeProxyState: no
  // user names, uuids or subscription addresses), made from the newest
  // build of the pushed state: its node list is that build's text, held for
  // the writer of the MCP answer (json_held_text.h), so the UI thread makes
  // only the few other members. `answer` runs later on the UI thread, once,
  // with a state at least as new as the state at this call: in the next
  // task when the newest build shows it, else when a build that does lands.
  // Never after the manager is gone.
  using AgentStateAnswer = std::function<void(json)>;
  void WhenAgentStateReady(AgentStateAnswer answer);
  std::string ShareLink(const std::string& nodeId) const;  // with credentials; "" when unknown
  // Editing (proxy_node_editing.cc) and settings (proxy_settings.cc).
  // Reads the text on a worker thread, then adds its nodes (under the source
  // of that name, made when missing) and answers on the UI thread.
  void Import(std::string text, const std::string& sourceName, Callback callback);
  json UpsertNode(const json& node);
  bool RemoveNode(const std::string& id);
  bool ClearNodes(const std::string& subscriptionId);
  bool SetConfig(const std::string& key, const json& value);
  bool GetProxyCredentials(const std::string& host, int port, std::string& username, std::string& password) const;
  // Subscriptions (proxy_subscriptions_refresh.cc). A null context is the global one;
  // the caller keeps a context alive until the callback has run.
  void AddSubscription(const std::string& url, const std::string& name, CefRequestContext* context, Callback callback);
  void RefreshSubscription(const std::string& id, CefRequestContext* context, Callback callback);
  bool RemoveSubscription(const std::string& id, bool deleteNodes);
  // ---- Subscription switch (proxy_manager.cc) ----
  // Switches a subscription on or off ("enabled" in proxy.json); false for
  // an unknown id. Its nodes stay listed and usable either way, and nothing
  // refreshes subscriptions on a timer, so the switch is the user's mark that
  // the pages show. A change is saved and published; the current value
  // again changes nothing and still answers true.
  bool SetSubscriptionEnabled(const std::string& id, bool enabled);
  // Tests (proxy_latency.cc, proxy_detection.cc, proxy_exit_ip.cc).
  void TestLatency(const std::string& target, Callback callback);
  void DetectLocalClients(bool add, Callback callback);
  void CheckExitIp(CefRequestContext* context, Callback callback);

  const ProxyState& State() const { return state; }
  const std::map<std::string, int>& LocalPorts() const { return *localPorts; }
  int ApiPort() const { return apiPort; }
  bool Testing() const { return testing; }
  bool CoreReady() const { return coreReady; }  // the running core answered on its API port
  const std::filesystem::path& CoreBinary() const { return coreBinary; }
  CredentialKeyStore KeyStore() const { return keyStore; }
  // The last write of proxy.json was refused: new credentials could not be
  // sealed while stored ones wait for their key.
  bool StoreWriteBlocked() const { return storeWriteBlocked; }
  // Why the last change could not be saved (a message key; "" after a save).
  // A change that cannot be saved is taken back and answered with this code.
  const std::string& SaveFailure() const { return saveFailure; }
  // How many changes were taken back because they could not be saved: a
  // caller of an operation that answers only true or false compares it
  // before and after to tell a refused save from an unknown id.
  int RefusedChanges() const { return refusedChanges; }
  // What went wrong with proxy.json at start: "" (nothing), or a message key
  // for a file that did not parse or could not be read, and the name of the
  // copy it was kept as.
  const std::string& StoreProblem() const { return storeProblem; }
  const std::string& StoreBackupName() const { return storeBackupName; }

  // ---- State generation (what the UI state's proxy member reflects) ----
  // Moves on with every change StateJson shows (nodes, subscriptions,
  // latencies, the testing and refreshing flags, routes, the global
  // settings, local ports, detected nodes, the credential store's status);
  // whether the core process still runs is read live and not counted.
  // Values are unique across every manager of the process, so a cache keyed
  // by one never mistakes a new manager for a gone one.
  uint64_t StateGeneration() const { return stateGeneration; }

 private:
  // Whether a change may have touched the nodes (their shared copies are
  // then checked against them again) or left them as the last copy took
  // them (TakeNodeCopies).
  enum class Nodes { kMayHaveChanged, kAsLastCopied };
  struct LatencyBatch;
  // Posts `fn` to the UI thread; it runs only while this manager lives. The
  // handle may be carried to and called on any thread.
  using Handle = std::function<void(std::function<void(ProxyManager&)>)>;
  Handle MakeHandle();
  void LoadStore();
  json AddImportedNodes(std::vector<ProxyNode> nodes, int skipped, const std::string& sourceName);
  // An import's store and core configuration are made on a worker thread;
  // these are its steps on the UI thread (see Import).
  struct PreparedImport;
  void PrepareImport(std::vector<ProxyNode> nodes, int skipped, const std::string& sourceName, Callback callback);
  void FinishImport(const std::shared_ptr<PreparedImport>& prepared, ProxyStoreGate::Prepared written);
  // The id of the subscription named `sourceName` in `target`, added when
  // there is none; "" for no name.
  static std::string ImportSource(ProxyState& target, const std::string& sourceName);
  void ApplySubscription(const std::string& id, std::vector<ProxyNode> nodes, int skipped, ClashDnsSection dns,
                         const std::string& userinfo, const Callback& callback);
  // `nodes`: whether the nodes may have changed since the last Changed, or
  // are as the last copy took them (their copies are then saved unchecked).
  // `touched`: as for Persist, when the nodes may have changed.
  bool WriteStore(bool restartCore = false, Nodes nodes = Nodes::kMayHaveChanged,
                  const TouchedNodes& touched = std::nullopt);
  // Hands the live state to the writer (see Persist).
  void IssueSave(bool restartCore, Nodes nodes = Nodes::kMayHaveChanged, const TouchedNodes& touched = std::nullopt);
  // Takes the result whole: its core plan holds ten thousand ports, moved,
  // not copied.
  void OnStoreSaved(ProxyStoreWriter::Result result);
  // Starts the core as planned off the UI thread; when the plan failed,
  // stops the core and plans its start again off the UI thread
  // (RestartOffUiThread), never on it.
  void StartPlannedCore(CoreLaunchPlan plan);
  // The live state as the writer takes it; its nodes as TakeNodeCopies.
  std::shared_ptr<const ProxyStoreSnapshot> TakeSnapshot(size_t madeFrom = SIZE_MAX,
                                                         const ProxyNodeSnapshotList& made = {},
                                                         ProxyNodeIndex madeIndex = {});
  // The live state with `nodes` as its nodes' copies.
  std::shared_ptr<const ProxyStoreSnapshot> SnapshotWith(ProxyNodeSnapshotList nodes);
  // The live nodes' shared copies (ProxyNodeSnapshots::Take); the copies
  // they replace are freed on a worker.
  ProxyNodeSnapshotList TakeNodeCopies(size_t madeFrom = SIZE_MAX, const ProxyNodeSnapshotList& made = {},
                                       ProxyNodeIndex madeIndex = {});
  // The same after a change that named the nodes it touched, while the last
  // copies were those of the nodes before it: only the named are compared.
  ProxyNodeSnapshotList TakeTouchedNodeCopies(const std::vector<std::string>& touched);
  // Keeps `taken` as the last copies (current from now on) and frees what
  // the take let go on a worker.
  ProxyNodeSnapshotList KeepNodeCopies(ProxyNodeSnapshotList taken);
  // Drops `garbage` (ten thousand nodes after a refresh, say) on a worker,
  // where freeing it holds nobody up.
  template <typename T>
  void FreeOnWorker(T garbage) {
    threads.Start([garbage = std::move(garbage)] {});
  }
  // Plans the core's start for the live nodes on a worker (ten thousand
  // nodes take a tenth of a second), then starts it (OnRestartPlanned)
  // unless a save asked for a start of its own meanwhile. With `keepPorts`,
  // on the ports of the core that ended, new ones only for those something
  // else listens on now (RepickLostCorePorts).
  void RestartOffUiThread(bool keepPorts = false);
  // Stops the core and forgets its ports; whether a new one can be planned
  // (there are nodes, and a core binary, else the log says why not).
  bool StopBeforeStart();
  // Starts the planned core; a plan that failed is made again after the
  // wait a core that ended gets (RestartAfterWait).
  void OnRestartPlanned(uint64_t asked, CoreLaunchPlan plan);
  bool EnsureCredentialKey() { return EnsureCredentialKeyFor(state); }
  bool EnsureCredentialKeyFor(const ProxyState& stateToWrite);
  void LaunchCore(const CoreLaunchPlan& plan);
  // Puts the state back as it was before a change; made by the change
  // (small: what it replaced), run only when the change cannot be saved.
  using Undo = std::function<void(ProxyState&)>;
  // Undoes a change of anything but the node list.
  static Undo UndoAllButNodes(ProxyState& state);
  // Removes the nodes `removed` picks, keeping the others' order; the undo
  // puts them back in their places.
  static Undo RemoveNodesWhere(ProxyState& state, const std::function<bool(const ProxyNode&)>& removed);
  // Saves the changed state (restarting the core when asked); when it cannot
  // be saved, runs `undo`, so that nothing is shown or served that the next
  // start would not have, and answers {"ok": false, "code": why}.
  std::optional<json> CommitOrRollback(const Undo& undo, bool restartCore,
                                       const TouchedNodes& touched = std::nullopt);
  json SaveFailureAnswer() const;
  // Every change of the state ends here. The nodes count as changed (the UI
  // state copies them again) unless `nodes` says they are as the last copy
  // took them: a change of the core's or the saves' state only, or a change
  // whose save copied them just before.
  void Changed(Nodes nodes = Nodes::kMayHaveChanged);
  void RefreshCredentialSnapshot();
  // What the credential lookup keeps of a node: four fields, not the whole
  // node (ten thousand whole nodes are megabytes to copy at every change).
  struct Credential {
    std::string server;
    int port = 0;
    std::string username, password;
  };
  using Credentials = std::shared_ptr<const std::vector<Credential>>;
  // The credential lookup's copy of `nodes` (the nodes that have any); pure,
  // any thread.
  static Credentials CredentialSnapshot(const std::vector<ProxyNode>& nodes);
  void SetCredentialSnapshot(Credentials snapshot);
  void WaitForCoreReady(int generation);
  void WatchCore(int generation);
  void OnCoreEnded();
  // A core that ended because a port of its plan was in use when it bound
  // (kCorePortTakenStatus): started again at once on the ports it kept,
  // after every kTakenPortRepicks such ends in a row the first wait of a
  // failed start, which never grows: that is the churn of other programs'
  // ports, not a fault of the core.
  void OnCorePortTaken();
  // Sets each subscription's core_note from the DNS servers (by tag) the
  // running core does not ask, and why.
  void NoteUnreachedDnsServers(const std::map<std::string, std::string>& unreached);
  // Blocks the core's routes and plans its start off the UI thread after a
  // wait that grows with each start that failed in a row; logs `why`.
  void RestartAfterWait(const char* why);
  // Blocks the core's routes until RestartOffUiThread(keepPorts) runs after
  // `delayMs`; any start or stop in between makes that run moot.
  void RestartLater(int delayMs, bool keepPorts);
  void OnLatencyBatch(const LatencyBatch& batch);
  void FailRefresh(const std::string& id, const std::string& error, json answer, const Callback& callback);
  void OnSubscriptionFetched(const std::string& id, const ProxyFetchResult& result, const Callback& callback);
  void StartExitIpAttempt(size_t attempt, CefRequestContext* context, Callback callback);

  std::filesystem::path dataDir, storePath, runtimePath, coreBinary;
  std::function<void()> onChanged;
  ProxyManagerSettings settings_;
  ProxyState state;
  // By node id; replaced whole at a core start, never changed in place, so
  // the UI state's copy shares it.
  std::shared_ptr<const std::map<std::string, int>> localPorts = NoLocalPorts();
  static std::shared_ptr<const std::map<std::string, int>> NoLocalPorts();
  int apiPort = 0;
  bool testing = false;
  std::set<std::string> refreshing;
  ProxyCoreProcess coreProcess;
  std::string apiSecret;  // bearer token of the core's control API, new for every start
  // The started core's ports, held until it listens on them (its control
  // API answers) or ends; nothing else takes one while it starts.
  std::shared_ptr<std::vector<platform::HeldPort>> corePortHolds;
  bool coreReady = false;
  int coreGeneration = 0;
  std::chrono::steady_clock::time_point coreStartedAt;
  int coreRestarts = 0;  // in a row, each shorter-lived than the stable time
  int coreStartsOnTakenPorts = 0;  // in a row, each ended by a port taken after its pick
  std::set<std::string> loggedCoreNotes;  // subscription id + "\n" + core note, each logged once
  CredentialProtector protector;  // without a key until one is found or may be created
  CredentialKeyStore keyStore = CredentialKeyStore::kNone;
  bool keyFileUnusable = false;
  bool storeWriteBlocked = false;
  std::string saveFailure;
  std::shared_ptr<ProxyStoreGate> storeGate = std::make_shared<ProxyStoreGate>();
  int refusedChanges = 0;
  std::string storeProblem, storeBackupName;
  // proxy.json holds data this session could not read and could not keep a
  // copy of: it is never written over.
  bool storeKeptInPlace = false;
  mutable std::mutex credentialsMutex;  // guards credentials
  Credentials credentials;
  // ---- State generation ----
  void BumpStateGeneration();
  uint64_t stateGeneration = 0;  // set by the constructor
  // ---- The pushed UI state ----
  // A copy of what the UI state shows; the nodes as their shared copies
  // (none without `withNodes`).
  std::shared_ptr<const ProxyUiStateInput> UiStateInput(bool withNodes = true);
  // Asks for a build at the end of this UI turn (one for all changes in it).
  void RequestUiStateBuild();
  void OnUiStateBuilt(ProxyUiStateBuilder::Built built);
  ProxyUiStateBuilder::Built published;      // the newest build landed
  // The texts PublishedUiStateText answered last (with the node list and
  // without it), and what each was made of.
  struct PublishedText {
    struct Key {
      std::shared_ptr<const std::string> nodes;  // held: its address is never another list's
      uint64_t generation = 0;
      bool coreRunning = false;
      bool operator==(const Key& other) const {
        return nodes == other.nodes && generation == other.generation && coreRunning == other.coreRunning;
      }
    } key;
    std::shared_ptr<const std::string> text;
  } publishedText, publishedLeanText;
  // The agent state of the published build, with the live small members.
  json AgentStateJson();
  // Answers waiting for a build of at least their generation, in call order.
  std::vector<std::pair<uint64_t, AgentStateAnswer>> agentStateWaiting;
  // Runs the waiting answers the published build is new enough for.
  void AnswerWaitingAgentStates();
  uint64_t requestedUiGeneration = 0;        // the generation of the newest build asked for
  bool requestedUiCoreRunning = false;
  bool uiBuildPosted = false;                // a request waits for the end of the turn
  std::unique_ptr<ProxyUiStateBuilder> uiStateBuilder;  // set by the constructor; reset first by the destructor
  // ---- The store's saves ----
  ProxyNodeSnapshots nodeSnapshots;
  ProxyNodeSnapshotList lastNodeCopies;  // TakeNodeCopies' last
  bool nodeCopiesCurrent = false;         // the live nodes are as lastNodeCopies holds them
  uint64_t lastIssuedSave = 0;    // the newest save handed to the writer
  uint64_t settledSave = 0;       // the newest save whose result came back
  uint64_t discardedThrough = 0;  // saves taken back with a failed one before them
  uint64_t coreRestartAsked = 0;  // the newest save that asked for a core start
  uint64_t restartsAsked = 0;     // core starts asked for (a planned one stands while it is the newest)
  int preparedInFlight = 0;       // imports and refreshes prepared on workers
  // WhenSaved's callers, each with the newest save it waits for.
  std::vector<std::pair<uint64_t, std::function<void(bool)>>> saveWaiters;
  void AnswerSaveWaiters(uint64_t through, bool saved);
  std::shared_ptr<const ProxyStoreSnapshot> lastSaved;  // the store as proxy.json holds it
  std::unique_ptr<ProxyStoreWriter> writer;  // set by the constructor; reset first by the destructor
  WorkerThreads threads;  // joined by the destructor, before any member goes
  platform::WeakPtrFactory<ProxyManager> weakFactory{this};  // last
};

}  // namespace quorl
