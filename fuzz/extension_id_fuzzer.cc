// Fuzzes the store-address id finder: the answer is empty or a run of exactly
// 32 letters 'a' to 'p' found in the text, not part of a longer run.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/extension_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string id = quorl::FindExtensionId(text);
  if (id.empty()) return 0;
  if (!quorl::IsExtensionId(id)) std::abort();
  const auto is_letter = [](char c) { return c >= 'a' && c <= 'p'; };
  bool whole_run = false;
  for (size_t pos = text.find(id); pos != std::string::npos; pos = text.find(id, pos + 1)) {
    const bool starts = pos == 0 || !is_letter(text[pos - 1]);
    const bool ends = pos + id.size() == text.size() || !is_letter(text[pos + id.size()]);
    if (starts && ends) whole_run = true;
  }
  if (!whole_run) std::abort();
  if (!quorl::IsExtensionId(quorl::ExtensionIdFromPath(text))) std::abort();
  return 0;
}
