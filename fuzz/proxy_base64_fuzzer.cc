// Base64DecodeLoose on arbitrary text, and the encoder it must invert.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/proxy_import_values.h"
#include "browser/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quorl::Base64DecodeLoose(bytes);
  if (!bytes.empty()) {
    const std::optional<std::string> back = quorl::Base64DecodeLoose(quorl::Base64Encode(bytes));
    if (!back || *back != bytes) std::abort();
  }
  return 0;
}
