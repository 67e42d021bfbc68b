/*
 * Cleans single values one at a time, measuring length in bytes, and signals a rejected text only
 * by an empty result.
 */
#include "browser/workspace_records.h"

#include "browser/text_util.h"

namespace quorl {
namespace {

constexpr size_t kMaxIconBytes = 16;
constexpr size_t kMaxProxyRuleBytes = 64;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

const std::vector<std::string>& SpacePalette() {
  // Built on the first call and kept until exit, so callers may hold the reference.
  static const std::vector<std::string> palette = {
      "#6E7BF2", "#F08A5D", "#3FB68B", "#E36397", "#9B7BEA", "#E2B33C", "#3AA8C9", "#7C8798",
  };
  return palette;
}

bool IsHexColor(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (!IsHexDigit(text[i])) return false;
  }
  return true;
}

std::string NormalizeIcon(const std::string& text) {
  std::string icon = TrimWhitespace(text);
  // Dropping an overlong icon whole avoids cutting through a multi-byte UTF-8 character.
  return icon.size() > kMaxIconBytes ? std::string() : icon;
}

std::string NormalizeProxyRule(const std::string& text) {
  std::string rule = TrimWhitespace(text);
  // Compared after trimming and case-sensitively, so "Inherit" stays a rule.
  if (rule == "inherit" || rule.size() > kMaxProxyRuleBytes) return std::string();
  return rule;
}

}  // namespace quorl
