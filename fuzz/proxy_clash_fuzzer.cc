// The Clash YAML reader and the entry flattener on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/proxy_clash.h"
#include "browser/proxy_import_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The skip count lives outside this call, so it is cleared to keep one input's skips out of the
  // next one's check.
  quorl::ResetImportSkipCount();
  for (const quorl::ProxyNode& node : quorl::ParseClashYaml(text, "")) {
    // A kept node needs a port from 1 to 65535; 0 and 65536 both abort.
    if (node.server.empty() || node.port < 1 || node.port > 65535 || !quorl::IsSupportedProxyType(node.type)) {
      std::abort();
    }
  }
  if (quorl::ImportSkipCount() < 0) std::abort();
  for (const auto& [key, value] : quorl::ParseClashProxyMap(text)) {
    if (key.empty()) std::abort();
  }
  return 0;
}
