// Node editing and import: every change of the node list ends in Persist with
// a core restart, so the core always serves the saved node set.
#include <algorithm>
#include <iterator>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <future>
#include <utility>

#include "browser/proxy_manager.h"
#include "browser/file_util.h"
#include "browser/proxy_prepared_store.h"
#include "browser/proxy_subscriptions_refresh.h"
#include "browser/proxy_store.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_regions.h"
#include "browser/proxy_subscription.h"
#include "browser/text_util.h"
#include "platform/json_numbers.h"

namespace quorl {
namespace {

int64_t UnixNow() { return static_cast<int64_t>(std::time(nullptr)); }

// A JSON number as a port in 1..65535; floats truncate toward zero.
std::optional<int> PortOf(const json& value) {
  const std::optional<int64_t> number = platform::JsonNumberAs<int64_t>(value);
  if (!number || *number < 1 || *number > 65535) return std::nullopt;
  return static_cast<int>(*number);
}

bool DefaultsToTls(const std::string& type) {
  return type == "tuic" || type == "https" || type == "trojan" || type == "hysteria" || type == "hysteria2" ||
         type == "anytls";
}

}  // namespace

// An import of ten thousand nodes is read on one worker thread, then
// written and planned on another as a prepared change (proxy_prepared_store.h).
void ProxyManager::Import(std::string text, const std::string& sourceName, Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  const Handle post = MakeHandle();
  threads.Start([post, text = std::move(text), sourceName, callback = std::move(callback)] {
    auto read = std::make_shared<std::vector<ProxyNode>>();
    int skipped = 0;
    std::vector<RefusedNode> refused;
    *read = ParseSubscription(text, "", &skipped, nullptr, &refused);
    Callback answer = callback;
    if (!refused.empty()) {
      // The answer names every node left out, and why.
      answer = [callback, list = RefusedNodesJson(refused)](const json& result) {
        json named = result;
        named["refused"] = list;
        callback(named);
      };
    }
    post([read, skipped, sourceName, answer = std::move(answer)](ProxyManager& manager) {
      manager.PrepareImport(std::move(*read), skipped, sourceName, answer);
    });
  });
}

void ProxyManager::PrepareImport(std::vector<ProxyNode> nodes, int skipped, const std::string& sourceName,
                                 Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  // A refusal and a store that is not written this session are answered the
  // usual way.
  if (nodes.empty() || storeKeptInPlace) return callback(AddImportedNodes(std::move(nodes), skipped, sourceName));
  auto prepared = std::make_shared<PreparedImport>();
  prepared->next = state;
  prepared->baseNodeCount = state.nodes.size();
  prepared->incomingSubscriptionId = ImportSource(prepared->next, sourceName);
  prepared->addsSubscription = prepared->next.subscriptions.size() > state.subscriptions.size();
  prepared->added = static_cast<int>(nodes.size());
  prepared->incoming = std::move(nodes);
  // The credential key the sealed store needs is found or made here; without
  // one the change is refused the usual way. Only without a key are the new
  // nodes put in place here, to see whether they need one.
  if (!protector.HasKey()) prepared->PlaceIncoming();
  if (!EnsureCredentialKeyFor(prepared->next)) {
    return callback(AddImportedNodes(prepared->TakeNodes(), skipped, sourceName));
  }
  prepared->skipped = skipped;
  prepared->sourceName = sourceName;
  prepared->callback = std::move(callback);
  PreparedImport::WriteOnWorker(*this, prepared);
}

void ProxyManager::PreparedImport::WriteOnWorker(ProxyManager& manager,
                                                 const std::shared_ptr<PreparedImport>& prepared) {
  prepared->basedOn = manager.storeGate->revision();
  if (manager.coreBinary.empty()) manager.coreBinary = FindProxyCoreBinary(manager.settings_.uiDir, manager.dataDir);
  prepared->planCore = !manager.coreBinary.empty();

  const Handle post = manager.MakeHandle();
  ++manager.preparedInFlight;
  // The writer outlives the worker: the manager joins its threads first.
  manager.threads.Start([post, prepared, gate = manager.storeGate, sealer = manager.protector,
                         path = manager.storePath, pick = CorePortPickOf(manager.settings_),
                         writer = manager.writer.get()] {
    const ProxyStoreGate::Prepared written = prepared->Write(*gate, *writer, sealer, path, pick);
    post([prepared, written](ProxyManager& m) { m.FinishImport(prepared, written); });
  });
}

void ProxyManager::PreparedImport::PlaceIncoming() {
  if (incoming.empty()) return;
  next.nodes.reserve(next.nodes.size() + incoming.size());
  for (ProxyNode& node : incoming) {
    node.subscription_id = incomingSubscriptionId;
    next.nodes.push_back(std::move(node));
  }
  incoming = {};
}

std::vector<ProxyNode> ProxyManager::PreparedImport::TakeNodes() {
  PlaceIncoming();
  std::vector<ProxyNode> nodes(std::make_move_iterator(next.nodes.begin() + baseNodeCount),
                               std::make_move_iterator(next.nodes.end()));
  next.nodes.resize(baseNodeCount);
  return nodes;
}

ProxyStoreGate::Prepared ProxyManager::PreparedImport::Write(ProxyStoreGate& gate, ProxyStoreWriter& writer,
                                                             const CredentialProtector& sealer,
                                                             const std::filesystem::path& path,
                                                             const CorePortPick& pick) {
  PlaceIncoming();
  if (!refreshedId.empty()) CarryOverNodeIds(replacedKeys, std::span<ProxyNode>(next.nodes).subspan(baseNodeCount));
  // The new nodes' copies and their UI state members are made here, so the
  // UI thread finds them made.
  made.reserve(next.nodes.size() - baseNodeCount);
  madeIndex.reserve(next.nodes.size());
  for (size_t i = baseNodeCount; i < next.nodes.size(); ++i) {
    auto copy = std::make_shared<const ProxyNodeSnapshot>(next.nodes[i]);
    copy->MakeUiText();
    madeIndex.insert_or_assign(copy->node.id, copy);
    made.push_back(std::move(copy));
  }
  const std::string text = ProxyStoreToJson(next, sealer);
  // Written in its place among the live store's writes.
  auto done = std::make_shared<std::promise<ProxyStoreGate::Prepared>>();
  std::future<ProxyStoreGate::Prepared> landed = done->get_future();
  writer.Run([done, &gate, basedOn = basedOn, &path, &text] {
    done->set_value(gate.WriteIfCurrent(basedOn, [&] { return WriteFileAtomic(path, text, FileAccess::kOwnerOnly); }));
  });
  const ProxyStoreGate::Prepared written = landed.get();
  if (written != ProxyStoreGate::Prepared::kWritten) return written;
  credentials = CredentialSnapshot(next.nodes);
  if (planCore) core = PlanCoreLaunch(next.nodes, next.subscriptions, pick);
  return written;
}

void ProxyManager::FinishImport(const std::shared_ptr<PreparedImport>& prepared, ProxyStoreGate::Prepared written) {
  CEF_REQUIRE_UI_THREAD();
  --preparedInFlight;
  const std::string& refreshedId = prepared->refreshedId;
  const bool refresh = !refreshedId.empty();
  if (refresh) refreshing.erase(refreshedId);
  // The live nodes the change keeps: every node for an import, the nodes of
  // other subscriptions for a refresh.
  auto kept = [&](const ProxyNode& node) { return !refresh || node.subscription_id != refreshedId; };
  const auto refreshed = std::find_if(state.subscriptions.begin(), state.subscriptions.end(),
                                      [&](const ProxySubscription& s) { return s.id == refreshedId; });
  // Overtaken by a write of the live store, or not written: merged again in
  // place, where a failure is answered and taken back as for any change.
  if (written != ProxyStoreGate::Prepared::kWritten || storeGate->revision() != prepared->basedOn + 1 ||
      static_cast<size_t>(std::count_if(state.nodes.begin(), state.nodes.end(), kept)) != prepared->baseNodeCount ||
      (refresh && refreshed == state.subscriptions.end())) {
    LOG(INFO) << "proxy " << (refresh ? "refresh " : "import ")
              << (written == ProxyStoreGate::Prepared::kFailed ? "not written" : "overtaken")
              << " on its worker; merged into the live store";
    if (refresh) {
      return PreparedImport::RefreshInPlace(*this, refreshedId, prepared->TakeNodes(), prepared->skipped,
                                            std::move(prepared->dns), prepared->userinfo, prepared->callback);
    }
    return prepared->callback(AddImportedNodes(prepared->TakeNodes(), prepared->skipped, prepared->sourceName));
  }
  // The live store is the one the change was based on (nothing was written
  // since), so its own values stay: the kept live nodes are moved into their
  // slots of the prepared list and the lists swapped, so ten thousand nodes
  // are neither copied nor moved to new memory here.
  if (prepared->addsSubscription) state.subscriptions.push_back(std::move(prepared->next.subscriptions.back()));
  if (refresh) {
    *refreshed = std::move(*std::find_if(prepared->next.subscriptions.begin(), prepared->next.subscriptions.end(),
                                         [&](const ProxySubscription& s) { return s.id == refreshedId; }));
  }
  auto slot = prepared->next.nodes.begin();
  for (ProxyNode& node : state.nodes) {
    if (kept(node)) *slot++ = std::move(node);
  }
  state.nodes.swap(prepared->next.nodes);
  {
    std::lock_guard<std::mutex> lock(credentialsMutex);
    credentials.swap(prepared->credentials);
  }
  saveFailure.clear();
  storeWriteBlocked = false;
  std::shared_ptr<const ProxyStoreSnapshot> saved =
      TakeSnapshot(prepared->baseNodeCount, prepared->made, std::move(prepared->madeIndex));
  // What the change replaced (a refresh's old nodes, the old credentials and
  // ports, ten thousand of each) is freed on a worker. So are the store
  // saved before (which may hold the only copies of the replaced nodes), the
  // list of the copies made on the worker (the new store holds them) and the
  // replaced nodes' keys.
  threads.Start([nodes = std::move(prepared->next.nodes), credentials = std::move(prepared->credentials),
                 ports = std::exchange(localPorts, NoLocalPorts()), made = std::move(prepared->made),
                 keys = std::move(prepared->replacedKeys), before = std::exchange(lastSaved, std::move(saved))] {});
  coreRestartAsked = lastIssuedSave;  // an older plan still on its way is not started
  ++restartsAsked;
  StartPlannedCore(std::move(prepared->core));
  Changed(Nodes::kAsLastCopied);
  if (refresh) {
    return prepared->callback(
        {{"added", prepared->added}, {"code", "proxy.subUpdated"}, {"ok", true}, {"skipped", prepared->skipped}});
  }
  prepared->callback(
      {{"ok", true}, {"added", prepared->added}, {"skipped", prepared->skipped}, {"code", "proxy.imported"}});
}

std::string ProxyManager::ImportSource(ProxyState& target, const std::string& sourceName) {
  if (sourceName.empty()) return "";
  for (const ProxySubscription& sub : target.subscriptions) {
    if (sub.name == sourceName && !sub.id.empty()) return sub.id;
  }
  ProxySubscription source;
  source.id = NewId();
  source.name = sourceName;
  source.updated_at = UnixNow();
  target.subscriptions.push_back(std::move(source));
  return target.subscriptions.back().id;
}

json ProxyManager::AddImportedNodes(std::vector<ProxyNode> nodes, int skipped, const std::string& sourceName) {
  CEF_REQUIRE_UI_THREAD();
  // A refused import leaves nothing behind, not even its new source.
  if (nodes.empty()) {
    return {{"ok", false},
            {"added", 0},
            {"skipped", skipped},
            {"code", skipped > 0 ? "proxy.importUnsupported" : "proxy.importEmpty"}};
  }
  const Undo undoSource = UndoAllButNodes(state);
  const size_t baseCount = state.nodes.size();
  const std::string subscriptionId = ImportSource(state, sourceName);
  const int added = static_cast<int>(nodes.size());
  state.nodes.reserve(state.nodes.size() + nodes.size());
  for (ProxyNode& node : nodes) {
    node.subscription_id = subscriptionId;
    state.nodes.push_back(std::move(node));
  }
  const auto undo = [&](ProxyState& changed) {
    changed.nodes.resize(baseCount);
    undoSource(changed);
  };
  if (std::optional<json> failed = CommitOrRollback(undo, true)) return *failed;
  return {{"ok", true}, {"added", added}, {"skipped", skipped}, {"code", "proxy.imported"}};
}

json ProxyManager::UpsertNode(const json& object) {
  CEF_REQUIRE_UI_THREAD();
  const json refused = {{"ok", false}, {"code", "proxy.invalidNode"}};
  if (!object.is_object() || !object.contains("port")) return refused;
  const std::string id = JsonGetString(object, "id", "");
  const std::optional<int> port = PortOf(object["port"]);
  // The fields that go on the wire as a host name or a path, as an import
  // takes them (an internationalised name in its "xn--" form).
  ProxyNode wire;
  wire.server = JsonGetString(object, "server", "");
  wire.sni = JsonGetString(object, "sni", "");
  wire.ws_host = JsonGetString(object, "wsHost", "");
  wire.ws_path = JsonGetString(object, "wsPath", "");
  if (wire.server.empty() || !port) return refused;
  UseAsciiHostNames(wire);
  if (std::string why = NodeWireRefusal(wire); !why.empty()) {
    return {{"ok", false}, {"code", "proxy.invalidNode"}, {"message", why}};
  }
  const std::string& server = wire.server;

  ProxyNode* node = nullptr;
  if (!id.empty()) {
    auto found = std::find_if(state.nodes.begin(), state.nodes.end(), [&](const ProxyNode& n) { return n.id == id; });
    if (found != state.nodes.end()) node = &*found;
  }
  Undo undo = [](ProxyState& changed) { changed.nodes.pop_back(); };
  if (node) {
    undo = [place = static_cast<size_t>(node - state.nodes.data()), old = *node](ProxyState& changed) {
      changed.nodes[place] = old;
    };
  }
  ProxyNode fresh;
  if (!node) {
    fresh.id = NewId();
    node = &fresh;
  }
  node->name = JsonGetString(object, "name", "");
  if (node->name.empty()) node->name = server + ":" + std::to_string(*port);
  node->type = JsonGetString(object, "type", "socks5");
  node->server = server;
  node->port = *port;
  node->username = JsonGetString(object, "username", "");
  node->password = JsonGetString(object, "password", "");
  node->uuid = JsonGetString(object, "uuid", "");
  node->cipher = JsonGetString(object, "cipher", "");
  node->network = JsonGetString(object, "network", "tcp");
  if (!IsSupportedProxyType(node->type)) node->type = "socks5";
  node->tls = JsonGetBool(object, "tls", DefaultsToTls(node->type));
  node->sni = wire.sni;
  node->ws_host = wire.ws_host;
  node->ws_path = wire.ws_path;
  node->insecure = JsonGetBool(object, "insecure", false);
  node->subscription_id = JsonGetString(object, "subscriptionId", node->subscription_id);
  node->region = DetectRegion(node->name, node->server);
  const std::string resultId = node->id;
  if (node == &fresh) state.nodes.push_back(std::move(fresh));
  if (std::optional<json> failed = CommitOrRollback(undo, true, std::vector<std::string>{resultId})) return *failed;
  return {{"ok", true}, {"id", resultId}};
}

bool ProxyManager::RemoveNode(const std::string& nodeId) {
  CEF_REQUIRE_UI_THREAD();
  const std::string id = nodeId;  // the caller's may be the node's own, which the removal moves
  if (std::none_of(state.nodes.begin(), state.nodes.end(), [&](const ProxyNode& n) { return n.id == id; })) {
    return false;
  }
  const Undo undoRule = UndoAllButNodes(state);
  const Undo undoNodes = RemoveNodesWhere(state, [&](const ProxyNode& n) { return n.id == id; });
  if (state.default_proxy == id) state.default_proxy = "direct";
  return !CommitOrRollback(
      [&](ProxyState& changed) {
        undoNodes(changed);
        undoRule(changed);
      },
      true, std::vector<std::string>{});  // only removals
}

bool ProxyManager::ClearNodes(const std::string& subscriptionId) {
  CEF_REQUIRE_UI_THREAD();
  const Undo undoRule = UndoAllButNodes(state);
  const Undo undoNodes = RemoveNodesWhere(
      state, [&](const ProxyNode& n) { return subscriptionId.empty() || n.subscription_id == subscriptionId; });
  if (subscriptionId.empty()) state.default_proxy = "direct";
  return !CommitOrRollback(
      [&](ProxyState& changed) {
        undoNodes(changed);
        undoRule(changed);
      },
      true, std::vector<std::string>{});  // only removals
}

}  // namespace quorl
