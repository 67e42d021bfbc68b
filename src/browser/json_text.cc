#include "browser/json_text.h"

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
    for (; given != texts.end() && given->first < it.key(); ++given) member(given->first, given->second);
    member(it.key(), JsonDump(it.value()));
  }
  for (; given != texts.end(); ++given) member(given->first, given->second);
  text += '}';
  return text;
}

void AppendJsonString(std::string& out, std::string_view text) {
  // Printable ASCII without quote or backslash is written as it is; the rest
  // (escapes, UTF-8, invalid bytes) is left to the serialiser.
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      out += JsonDump(json(std::string(text)));
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace quorl
