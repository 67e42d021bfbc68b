/*
 * Copies the proxy store with a replaced node list, and checks a node type by a linear scan of the
 * same list that callers can enumerate.
 */
#include "browser/proxy_records.h"

#include <utility>

namespace quorl {

ProxyState CopyWithNodes(ProxyState& state, std::vector<ProxyNode> nodes) {
  std::vector<ProxyNode> own = std::exchange(state.nodes, {});
  struct PutBack {
    // Runs after the copy is made and also if copying throws, so the caller gets its nodes back
    // either way.
    ProxyState& state;
    std::vector<ProxyNode>& own;
    ~PutBack() { state.nodes = std::move(own); }
  } putBack{state, own};
  ProxyState copy = state;
  copy.nodes = std::move(nodes);
  return copy;
}

const std::vector<std::string>& SupportedProxyTypes() {
  static const std::vector<std::string>* types = new std::vector<std::string>{
      "ss", "vmess", "vless", "trojan", "hysteria2", "hysteria", "tuic", "anytls", "socks5", "http", "https"};
  return *types;
}

bool IsSupportedProxyType(const std::string& type) {
  for (const std::string& known : SupportedProxyTypes()) {
    if (type == known) return true;
  }
  return false;
}

}  // namespace quorl
