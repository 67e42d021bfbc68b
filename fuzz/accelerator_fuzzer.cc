// Reads the input as one accelerator text and checks the parser and the
// formatter against each other: whatever parses formats to a canonical text
// that parses back to the same chord and formats to itself, and the refusal
// rules answer one of their four results. The input is also tried as a
// one-entry override list, whose sanitised form must be stable.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "browser/shortcuts.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsProblem(const std::string& problem) {
  return problem.empty() || problem == "key" || problem == "modifier" || problem == "reserved";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<quorl::Accelerator> parsed = quorl::ParseAccelerator(text);
  if (parsed) {
    Require(parsed->modifiers >= 0 && parsed->modifiers <= 15);
    const std::string canonical = quorl::FormatAccelerator(*parsed);
    const std::optional<quorl::Accelerator> again = quorl::ParseAccelerator(canonical);
    Require(again.has_value() && *again == *parsed);
    Require(quorl::FormatAccelerator(*again) == canonical);
    Require(IsProblem(quorl::CheckAcceleratorAllowed(*parsed, false)));
    Require(IsProblem(quorl::CheckAcceleratorAllowed(*parsed, true)));
  }
  const quorl::ShortcutOverrides overrides = {{"tab.pin", {text, text + "+A"}}, {"print", {}}};
  const quorl::ShortcutOverrides sanitized = quorl::SanitizeShortcutOverrides(overrides);
  Require(quorl::SanitizeShortcutOverrides(sanitized) == sanitized);
  return 0;
}
