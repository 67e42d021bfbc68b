/*
 * Turns a key name into the DevTools parameters of one press, a down event and its matching up
 * event. The name is first compared, case included, with a table of named keys. Failing that, a
 * single UTF-8 character becomes a typed key, and anything else gives no value. Both ways end in
 * Press, which derives the release from the press.
 */
#include "browser/mcp_key_input.h"

#include <array>

namespace quorl {
namespace {

struct NamedKey {
  const char* key;
  const char* code;
  int keyCode;      // Windows virtual key code, as DevTools takes it
  const char* text;  // what the key types, "" for none
};

constexpr std::array<NamedKey, 21> kNamedKeys{{
    {"Enter", "Enter", 13, "\r"},
    {"Tab", "Tab", 9, ""},
    {"Escape", "Escape", 27, ""},
    {"Backspace", "Backspace", 8, ""},
    {"Delete", "Delete", 46, ""},
    {"Insert", "Insert", 45, ""},
    {"ArrowLeft", "ArrowLeft", 37, ""},
    {"ArrowUp", "ArrowUp", 38, ""},
    {"ArrowRight", "ArrowRight", 39, ""},
    {"ArrowDown", "ArrowDown", 40, ""},
    {"Home", "Home", 36, ""},
    {"End", "End", 35, ""},
    {"PageUp", "PageUp", 33, ""},
    {"PageDown", "PageDown", 34, ""},
    {" ", "Space", 32, " "},
    {"F1", "F1", 112, ""},
    {"F2", "F2", 113, ""},
    {"F3", "F3", 114, ""},
    {"F4", "F4", 115, ""},
    {"F5", "F5", 116, ""},
    {"F12", "F12", 123, ""},
}};

// True when `text` is one UTF-8 character.
bool IsOneCharacter(const std::string& text) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte alone tells the length: "é" starts with 0xC3, so 2 bytes are expected. A
  // continuation byte in front (0x80 to 0xBF) gives 0, which no non-empty text matches.
  const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  return length == text.size();
}

std::vector<json> Press(json down) {
  json up = down;
  up["type"] = "keyUp";
  up.erase("text");
  return {std::move(down), std::move(up)};
}

}  // namespace

std::optional<std::vector<json>> KeyPressEvents(const std::string& key) {
  // The table goes first because " " is also one character, and only its row supplies the code
  // "Space" and 32.
  for (const NamedKey& named : kNamedKeys) {
    if (key != named.key) continue;
    json down{{"type", *named.text ? "keyDown" : "rawKeyDown"},
              {"key", named.key},
              {"code", named.code},
              {"windowsVirtualKeyCode", named.keyCode}};
    if (*named.text) down["text"] = named.text;
    return Press(std::move(down));
  }
  if (!IsOneCharacter(key)) return std::nullopt;
  json down{{"type", "keyDown"}, {"key", key}, {"text", key}};
  const char c = key[0];
  if (key.size() == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    // Clearing bit 0x20 uppercases an ASCII letter: 'a' (0x61) becomes 'A' (0x41), so "a" and "A"
    // share KeyA and 65 while `key` and `text` keep their case.
    const char upper = static_cast<char>(c & ~0x20);
    down["code"] = std::string("Key") + upper;
    down["windowsVirtualKeyCode"] = static_cast<int>(upper);
  } else if (key.size() == 1 && c >= '0' && c <= '9') {
    down["code"] = std::string("Digit") + c;
    down["windowsVirtualKeyCode"] = static_cast<int>(c);
  }
  return Press(std::move(down));
}

}  // namespace quorl
