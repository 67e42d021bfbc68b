// The proxy.json reader on arbitrary text. What it reads keeps the store's
// invariants, and writing it and reading it back gives the same store.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "browser/proxy_regions.h"
#include "browser/proxy_store.h"
#include "browser/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quorl::CredentialProtector::Key key;
  key.fill(0x42);
  const quorl::CredentialProtector protector(key);
  const quorl::ProxyState state = quorl::ProxyStoreFromJson(text, protector);
  std::set<std::string> ids;
  for (const quorl::ProxyNode& node : state.nodes) {
    if (!quorl::IsValidId(node.id) || !ids.insert(node.id).second || node.server.empty() || node.port < 1 ||
        node.port > 65535) {
      std::abort();
    }
  }
  if (quorl::ProxyStoreFromJson(quorl::ProxyStoreToJson(state, protector), protector) != state) std::abort();
  // Region helpers see names from the file: any bytes.
  quorl::DetectRegion(text, text);
  quorl::StripEmoji(text);
  return 0;
}
