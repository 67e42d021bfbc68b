// Node editing and import: every change of the node list ends in Persist with
// a core restart, so the core always serves the saved node set.
#include <algorithm>
#include <iterator>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>

#include "browser/proxy_manager.h"
#include "browser/file_util.h"
#include "browser/proxy_store.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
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

// An import of ten thousand nodes is megabytes of text to read, of store to
// seal and write, and of core configuration to build: all of that runs on a
// worker thread, from a copy of the store as it was when the nodes were read.
// The UI thread only adds the nodes and starts the core. When the live store
// was written in between (another change), the prepared store never lands
// (ProxyStoreGate) and the nodes are added to the live store in place.
struct ProxyManager::PreparedImport {
  int added = 0;
  int skipped = 0;
  std::string sourceName;
  Callback callback;
  uint64_t basedOn = 0;             // the store revision `next` was copied at
  size_t baseNodeCount = 0;         // `next` holds the imported nodes after these
  bool addsSubscription = false;    // `next` adds its source as the last subscription
  ProxyState next;
  CoreLaunchPlan core;
  std::shared_ptr<const std::vector<ProxyNode>> credentials;  // of `next`
  std::filesystem::path coreConfig;  // the planned configuration, moved in place at start

  std::vector<ProxyNode> TakeNodes() {
    std::vector<ProxyNode> nodes(std::make_move_iterator(next.nodes.begin() + baseNodeCount),
                                 std::make_move_iterator(next.nodes.end()));
    next.nodes.resize(baseNodeCount);
    return nodes;
  }
};

void ProxyManager::Import(std::string text, const std::string& sourceName, Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  const Handle post = MakeHandle();
  threads.Start([post, text = std::move(text), sourceName, callback = std::move(callback)] {
    auto read = std::make_shared<std::vector<ProxyNode>>();
    int skipped = 0;
    *read = ParseSubscription(text, "", &skipped);
    post([read, skipped, sourceName, callback](ProxyManager& manager) {
      manager.PrepareImport(std::move(*read), skipped, sourceName, callback);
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
  const std::string subscriptionId = ImportSource(prepared->next, sourceName);
  prepared->addsSubscription = prepared->next.subscriptions.size() > state.subscriptions.size();
  prepared->added = static_cast<int>(nodes.size());
  prepared->next.nodes.reserve(prepared->next.nodes.size() + nodes.size());
  for (ProxyNode& node : nodes) {
    node.subscription_id = subscriptionId;
    prepared->next.nodes.push_back(std::move(node));
  }
  // The credential key the sealed store needs is found or made here; without
  // one the change is refused the usual way.
  if (!EnsureCredentialKeyFor(prepared->next)) {
    return callback(AddImportedNodes(prepared->TakeNodes(), skipped, sourceName));
  }
  prepared->skipped = skipped;
  prepared->sourceName = sourceName;
  prepared->callback = std::move(callback);
  prepared->basedOn = storeGate->revision();
  if (coreBinary.empty()) coreBinary = FindProxyCoreBinary(settings_.uiDir, dataDir);
  if (!coreBinary.empty()) prepared->coreConfig = runtimePath.string() + ".next";

  const Handle post = MakeHandle();
  threads.Start([post, prepared, gate = storeGate, sealer = protector, path = storePath, portBase = settings_.portBase] {
    const std::string text = ProxyStoreToJson(prepared->next, sealer);
    const ProxyStoreGate::Prepared written = gate->WriteIfCurrent(
        prepared->basedOn, [&] { return WriteFileAtomic(path, text, FileAccess::kOwnerOnly); });
    if (written == ProxyStoreGate::Prepared::kWritten) {
      prepared->credentials = CredentialSnapshot(prepared->next.nodes);
      if (!prepared->coreConfig.empty()) {
        prepared->core =
            PlanCoreLaunch(prepared->next.nodes, prepared->next.subscriptions, portBase, prepared->coreConfig);
      }
    }
    post([prepared, written](ProxyManager& manager) { manager.FinishImport(prepared, written); });
  });
}

void ProxyManager::FinishImport(const std::shared_ptr<PreparedImport>& prepared, ProxyStoreGate::Prepared written) {
  CEF_REQUIRE_UI_THREAD();
  const json imported = {
      {"ok", true}, {"added", prepared->added}, {"skipped", prepared->skipped}, {"code", "proxy.imported"}};
  // Overtaken by a write of the live store, or not written: merged again in
  // place, where a failure is answered and taken back as for any change.
  if (written != ProxyStoreGate::Prepared::kWritten || storeGate->revision() != prepared->basedOn + 1 ||
      state.nodes.size() != prepared->baseNodeCount) {
    LOG(INFO) << "proxy import " << (written == ProxyStoreGate::Prepared::kFailed ? "not written" : "overtaken")
              << " on its worker; merged into the live store";
    if (!prepared->coreConfig.empty()) {
      std::error_code ignored;
      std::filesystem::remove(prepared->coreConfig, ignored);
    }
    return prepared->callback(AddImportedNodes(prepared->TakeNodes(), prepared->skipped, prepared->sourceName));
  }
  // The live store is the one the import was based on (nothing was written
  // since), so its own values stay and the import's are moved in.
  // The prepared list already holds every node at its place: the live
  // nodes are moved into their slots and the lists swapped, so ten thousand
  // nodes are neither copied nor moved to new memory here.
  if (prepared->addsSubscription) state.subscriptions.push_back(std::move(prepared->next.subscriptions.back()));
  std::move(state.nodes.begin(), state.nodes.end(), prepared->next.nodes.begin());
  state.nodes.swap(prepared->next.nodes);
  saveFailure.clear();
  storeWriteBlocked = false;
  SetCredentialSnapshot(std::move(prepared->credentials));
  Stop();
  BumpStateGeneration();  // the store, the local ports and the core's presence
  localPorts.clear();
  apiPort = 0;
  if (prepared->core.ok) {
    std::error_code moved;
    std::filesystem::rename(prepared->coreConfig, runtimePath, moved);
    if (!moved) LaunchCore(prepared->core);
  } else if (!prepared->coreConfig.empty()) {
    Restart();  // the plan failed on the worker: tried again here, which logs why
  }
  Changed();
  prepared->callback(imported);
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
  ProxyState before = state;
  const std::string subscriptionId = ImportSource(state, sourceName);
  const int added = static_cast<int>(nodes.size());
  state.nodes.reserve(state.nodes.size() + nodes.size());
  for (ProxyNode& node : nodes) {
    node.subscription_id = subscriptionId;
    state.nodes.push_back(std::move(node));
  }
  if (std::optional<json> failed = CommitOrRollback(std::move(before), true)) return *failed;
  return {{"ok", true}, {"added", added}, {"skipped", skipped}, {"code", "proxy.imported"}};
}

json ProxyManager::UpsertNode(const json& object) {
  CEF_REQUIRE_UI_THREAD();
  const json refused = {{"ok", false}, {"code", "proxy.invalidNode"}};
  if (!object.is_object() || !object.contains("port")) return refused;
  const std::string id = JsonGetString(object, "id", "");
  const std::string server = JsonGetString(object, "server", "");
  const std::optional<int> port = PortOf(object["port"]);
  if (server.empty() || !port) return refused;

  ProxyState before = state;
  ProxyNode* node = nullptr;
  if (!id.empty()) {
    auto found = std::find_if(state.nodes.begin(), state.nodes.end(), [&](const ProxyNode& n) { return n.id == id; });
    if (found != state.nodes.end()) node = &*found;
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
  node->sni = JsonGetString(object, "sni", "");
  node->ws_host = JsonGetString(object, "wsHost", "");
  node->ws_path = JsonGetString(object, "wsPath", "");
  node->insecure = JsonGetBool(object, "insecure", false);
  node->subscription_id = JsonGetString(object, "subscriptionId", node->subscription_id);
  node->region = DetectRegion(node->name, node->server);
  const std::string resultId = node->id;
  if (node == &fresh) state.nodes.push_back(std::move(fresh));
  if (std::optional<json> failed = CommitOrRollback(std::move(before), true)) return *failed;
  return {{"ok", true}, {"id", resultId}};
}

bool ProxyManager::RemoveNode(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  ProxyState before = state;
  const size_t removed = std::erase_if(state.nodes, [&](const ProxyNode& n) { return n.id == id; });
  if (removed == 0) return false;
  if (state.default_proxy == id) state.default_proxy = "direct";
  return !CommitOrRollback(std::move(before), true);
}

bool ProxyManager::ClearNodes(const std::string& subscriptionId) {
  CEF_REQUIRE_UI_THREAD();
  ProxyState before = state;
  if (subscriptionId.empty()) {
    state.nodes.clear();
    state.default_proxy = "direct";
  } else {
    std::erase_if(state.nodes, [&](const ProxyNode& n) { return n.subscription_id == subscriptionId; });
  }
  return !CommitOrRollback(std::move(before), true);
}

}  // namespace quorl
