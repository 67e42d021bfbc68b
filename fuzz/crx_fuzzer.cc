// Fuzzes the CRX reader: any accepted package names a well-formed id and its
// archive is the tail of the input; the header reader never reads past the
// bytes it was given.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "browser/crx_package.h"
#include "browser/extension_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto crx = quorl::ParseCrx(input)) {
    if (!quorl::IsExtensionId(crx->id)) std::abort();
    if (crx->zip.size() > input.size() || input.substr(input.size() - crx->zip.size()) != crx->zip) std::abort();
  }
  // The header's message reader on its own, at every level it is used.
  if (const auto fields = quorl::ParseProtoFields(input)) {
    for (const quorl::ProtoField& field : *fields) {
      if (field.bytes.data() < input.data() || field.bytes.data() + field.bytes.size() > input.data() + input.size()) {
        std::abort();
      }
      quorl::ParseProtoFields(field.bytes);
    }
  }
  return 0;
}
