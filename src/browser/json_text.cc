/*
 * Merges two key-sorted sequences into one object text, and appends strings and integers straight
 * to the caller's buffer.
 */
#include "browser/json_text.h"

#include <charconv>

#include "platform/json_string.h"

namespace quorl {

std::string JsonDumpWithMembers(const json& object, const std::map<std::string, std::string>& texts) {
  std::string text = "{";
  const auto member = [&text](const std::string& name, std::string_view value) {
    if (text.size() > 1) text += ',';
    AppendJsonString(text, name);
    text += ':';
    text += value;
  };
  auto given = texts.begin();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Members "a" and "c" with a ready text "b" come out as a, b, c; a key present on both sides
    // would be written twice.
    for (; given != texts.end() && given->first < it.key(); ++given) member(given->first, given->second);
    member(it.key(), JsonDump(it.value()));
  }
  for (; given != texts.end(); ++given) member(given->first, given->second);
  text += '}';
  return text;
}

void AppendJsonString(std::string& out, std::string_view text) { platform::AppendJsonString(out, text); }

void AppendJsonInt(std::string& out, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room for every
  // int64_t.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace quorl
