// Fuzzes the page patcher: the shim tag is inserted exactly once, at the very
// start or right after a ">", and nothing else of the page changes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser/extension_shim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kTag = "<script src=\"/ombrix-shim/shim.js\"></script>";
  const std::string html(reinterpret_cast<const char*>(data), size);
  const std::string out = quorl::InjectShimScript(html);
  if (out.size() != html.size() + kTag.size()) std::abort();
  size_t common = 0;
  while (common < html.size() && out[common] == html[common]) ++common;
  for (size_t at = 0; at <= common; ++at) {
    if ((at == 0 || html[at - 1] == '>') && out.compare(at, kTag.size(), kTag) == 0 &&
        out.compare(at + kTag.size(), std::string::npos, html, at) == 0) {
      return 0;
    }
  }
  std::abort();
}
