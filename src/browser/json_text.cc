#include "browser/json_text.h"

#include <charconv>

namespace quorl {
namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes at the
// start of `text`, or 0: no overlong forms, no surrogates, nothing above
// U+10FFFF (what the serialiser accepts unreplaced).
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const auto tail = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  const unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = byte(1);
    const bool ok = lead == 0xE0 ? second >= 0xA0 && second <= 0xBF
                    : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                   : tail(second);
    return ok && tail(byte(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = byte(1);
    const bool ok = lead == 0xF0 ? second >= 0x90 && second <= 0xBF
                    : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                   : tail(second);
    return ok && tail(byte(2)) && tail(byte(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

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
  // Well-formed UTF-8 without control characters, quote or backslash is
  // written as it is; the rest (escapes, invalid bytes) is left to the
  // serialiser.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    const size_t length = c >= 0x80 ? Utf8SequenceLength(text.substr(i)) : 0;
    if (length == 0) {
      out += JsonDump(json(std::string(text)));
      return;
    }
    i += length;
  }
  out += '"';
  out += text;
  out += '"';
}

void AppendJsonInt(std::string& out, int64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace quorl
