// The whole import pipeline on arbitrary text: whatever it returns must be a
// node the store accepts, and its share link and core outbound must build.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/proxy_formats.h"
#include "browser/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int skipped = -1;
  const std::vector<quorl::ProxyNode> nodes = quorl::ParseSubscription(text, "fuzz", &skipped);
  if (skipped < 0) std::abort();
  for (const quorl::ProxyNode& node : nodes) {
    if (!quorl::IsValidId(node.id) || node.name.empty() || node.server.empty() || node.network.empty() ||
        node.port < 1 || node.port > 65535 || !quorl::IsSupportedProxyType(node.type) ||
        node.subscription_id != "fuzz") {
      std::abort();
    }
    const std::string link = quorl::BuildShareLink(node);
    if (link.empty()) std::abort();
    quorl::ParseShareLink(link, "");
  }
  quorl::JsonDump(quorl::BuildSingBoxConfig(nodes, {}, 1, {}), 2);
  return 0;
}
