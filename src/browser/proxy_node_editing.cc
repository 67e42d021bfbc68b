// Node editing and import: every change of the node list ends in Persist with
// a core restart, so the core always serves the saved node set.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>

#include "browser/proxy_manager.h"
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

// A subscription file can be megabytes of YAML: it is read on a worker
// thread, and only the merge of its nodes runs on the UI thread.
void ProxyManager::Import(std::string text, const std::string& sourceName, Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  const Handle post = MakeHandle();
  threads.Start([post, text = std::move(text), sourceName, callback = std::move(callback)] {
    auto read = std::make_shared<std::vector<ProxyNode>>();
    int skipped = 0;
    *read = ParseSubscription(text, "", &skipped);
    post([read, skipped, sourceName, callback](ProxyManager& manager) {
      callback(manager.AddImportedNodes(std::move(*read), skipped, sourceName));
    });
  });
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
  std::string subscriptionId;
  if (!sourceName.empty()) {
    for (const ProxySubscription& sub : state.subscriptions) {
      if (sub.name == sourceName && !sub.id.empty()) {
        subscriptionId = sub.id;
        break;
      }
    }
    if (subscriptionId.empty()) {
      ProxySubscription source;
      source.id = NewId();
      source.name = sourceName;
      source.updated_at = UnixNow();
      subscriptionId = source.id;
      state.subscriptions.push_back(std::move(source));
    }
  }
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
