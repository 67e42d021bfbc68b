// A proxy store of `count` nodes for the benchmarks of the UI state: VLESS
// and Trojan nodes over TLS, each with its own address and secrets set.
#pragma once

#include <string>

#include "browser/proxy_store.h"

namespace bench_support {

inline quorl::ProxyState ManyProxyNodes(int count) {
  quorl::ProxyState state;
  for (int n = 0; n < count; ++n) {
    quorl::ProxyNode node;
    node.id = "node" + std::to_string(n);
    node.name = "Node " + std::to_string(n);
    node.type = n % 2 ? "vless" : "trojan";
    node.server = "n" + std::to_string(n) + ".example.test";
    node.port = 443;
    node.password = "pw";
    node.uuid = "11111111-2222-3333-4444-555555555555";
    node.tls = true;
    state.nodes.push_back(node);
  }
  return state;
}

}  // namespace bench_support
