#include "platform/json_reader.h"

#include <optional>
#include <string>

namespace platform {

bool JsonDepthWithin(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character can never end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // Unbalanced text is the parser's to refuse; never wrap below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

nlohmann::json ParseJsonText(std::string_view text, size_t limit) {
  if (!JsonDepthWithin(text, limit)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

namespace {

// The UTF-16 unit of the escape "\uXXXX" at `at` (its reverse solidus), if
// there is one.
std::optional<unsigned> EscapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool IsHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with every lone surrogate escape written "\ufffd"; nullopt when it
// has none.
std::optional<std::string> MendedSurrogates(std::string_view text) {
  std::string out;
  size_t copied = 0;
  bool mended = false;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const std::optional<unsigned> unit = EscapedUnit(text, i);
    if (!unit) {
      ++i;  // a two-character escape
      continue;
    }
    if (IsHighSurrogate(*unit)) {
      const std::optional<unsigned> next = EscapedUnit(text, i + 6);
      if (next && IsLowSurrogate(*next)) {
        i += 11;  // the pair is whole
        continue;
      }
    } else if (!IsLowSurrogate(*unit)) {
      i += 5;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append("\\ufffd");
    copied = i + 6;
    mended = true;
    i += 5;
  }
  if (!mended) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

nlohmann::json ParseJsonTextMendingSurrogates(std::string_view text, size_t limit) {
  nlohmann::json parsed = ParseJsonText(text, limit);
  if (!parsed.is_discarded()) return parsed;
  // Only text that failed is scanned: a message without a lone half costs
  // nothing more.
  const std::optional<std::string> mended = MendedSurrogates(text);
  return mended ? ParseJsonText(*mended, limit) : parsed;
}

}  // namespace platform
