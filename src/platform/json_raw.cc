/*
 * Finds one member of a JSON object by walking the text, without building a tree. RawJsonMember
 * steps over each key and value with the Skip helpers, which take an index and return the one just
 * past what they skipped, or npos when the text ends too soon. The result is a view into the
 * caller's text, which must outlive it. RawJsonString turns a string literal, such as one found
 * that way, into its content.
 */
#include "platform/json_raw.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

size_t SkipSpace(std::string_view text, size_t i) {
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i;
}

// `i` is at an opening quote: the index just past the closing one, or npos.
// A quote ends the string when an even number of backslashes precedes it.
size_t SkipString(std::string_view text, size_t i) {
  size_t from = i + 1;
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '"', text.size() - from);
    if (!hit) return std::string_view::npos;
    const size_t quote = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    // Backslashes pair up from the left, so an odd run escapes the quote and an even one is only
    // escaped backslashes. The count stops at the opening quote.
    size_t backslashes = 0;
    while (quote - backslashes > i + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
  return std::string_view::npos;
}

// `i` is at the first character of a value: the index just past it, or npos.
size_t SkipValue(std::string_view text, size_t i) {
  if (i >= text.size()) return std::string_view::npos;
  const char first = text[i];
  if (first == '"') return SkipString(text, i);
  if (first == '{' || first == '[') {
    size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      // Strings are skipped whole, so brackets inside them do not change the depth.
      if (c == '"') {
        i = SkipString(text, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        // The depth is at least 1 here, because the value's first character opened a level.
        // Bracket kinds are not matched against each other.
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::string_view::npos;
  }
  // A number or a literal: up to the next delimiter.
  const size_t start = i;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !IsSpace(text[i])) ++i;
  // No characters before the delimiter means the value is absent, as in {"a":,.
  return i > start ? i : std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> RawJsonMember(std::string_view object, std::string_view key) {
  size_t i = SkipSpace(object, 0);
  if (i >= object.size() || object[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    i = SkipSpace(object, i);
    if (i >= object.size() || object[i] != '"') return std::nullopt;
    const size_t key_end = SkipString(object, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    // Drops both quotes: in {"ab":1} i is 1 and key_end is 5, giving a length of 2.
    const std::string_view name = object.substr(i + 1, key_end - i - 2);
    i = SkipSpace(object, key_end);
    if (i >= object.size() || object[i] != ':') return std::nullopt;
    i = SkipSpace(object, i + 1);
    const size_t value_end = SkipValue(object, i);
    if (value_end == std::string_view::npos) return std::nullopt;
    // The first match wins, and the text after its value is not looked at.
    if (name == key) return object.substr(i, value_end - i);
    i = SkipSpace(object, value_end);
    if (i >= object.size() || object[i] != ',') return std::nullopt;
    ++i;
  }
}

std::optional<std::string> RawJsonString(std::string_view literal) {
  // The closing quote must be the last byte, so text such as "a"b" is refused.
  if (literal.size() < 2 || literal.front() != '"' || SkipString(literal, 0) != literal.size()) return std::nullopt;
  const std::string_view content = literal.substr(1, literal.size() - 2);
  if (content.find('\\') == std::string_view::npos) return std::string(content);
  // Exceptions are off: a bad escape gives a discarded value, which the check below turns into
  // nullopt.
  const nlohmann::json parsed = nlohmann::json::parse(literal, nullptr, false);
  if (!parsed.is_string()) return std::nullopt;
  return parsed.get<std::string>();
}

}  // namespace platform
