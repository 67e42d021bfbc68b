// The four global proxy settings, and the credentials a proxy server gets
// when it challenges the browser. The credential lookup runs on the engine's
// IO thread, so it reads a snapshot that the UI thread replaces whole after
// every change of the node list, never the live store.
#include "browser/proxy_manager.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "browser/text_util.h"

namespace quorl {

bool ProxyManager::SetConfig(const std::string& key, const json& value) {
  CEF_REQUIRE_UI_THREAD();
  const Undo undo = UndoAllButNodes(state);
  if (key == "bypass" && value.is_string()) {
    state.bypass = value.get<std::string>();
  } else if (key == "killSwitch" && value.is_boolean()) {
    state.kill_switch = value.get<bool>();
  } else if (key == "defaultProxy" && value.is_string()) {
    state.default_proxy = value.get<std::string>();
  } else if (key == "webrtcProtect" && value.is_boolean()) {
    state.webrtc_protect = value.get<bool>();
  } else {
    return false;
  }
  return !CommitOrRollback(undo, false);
}

ProxyManager::Credentials ProxyManager::CredentialSnapshot(const std::vector<ProxyNode>& nodes) {
  auto snapshot = std::make_shared<std::vector<Credential>>();
  for (const ProxyNode& node : nodes) {
    if (node.username.empty() && node.password.empty()) continue;
    snapshot->push_back({node.server, node.port, node.username, node.password});
  }
  return snapshot;
}

void ProxyManager::SetCredentialSnapshot(Credentials snapshot) {
  std::lock_guard<std::mutex> lock(credentialsMutex);
  credentials = std::move(snapshot);
}

void ProxyManager::RefreshCredentialSnapshot() { SetCredentialSnapshot(CredentialSnapshot(state.nodes)); }

bool ProxyManager::GetProxyCredentials(const std::string& host, int port, std::string& username,
                                       std::string& password) const {
  Credentials snapshot;
  {
    std::lock_guard<std::mutex> lock(credentialsMutex);
    snapshot = credentials;
  }
  if (!snapshot) return false;
  // The engine reports host names in lower case.
  const std::string wanted = ToLowerAscii(host);
  for (const Credential& node : *snapshot) {
    if (node.port == port && ToLowerAscii(node.server) == wanted) {
      username = node.username;
      password = node.password;
      return true;
    }
  }
  return false;
}

}  // namespace quorl
