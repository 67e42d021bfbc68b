// Writing large JSON documents as text without building them as values
// first, byte for byte as JsonDump (json_util.h) writes the same values: the
// UI state is pushed often and carries thousands of tabs and proxy nodes.
// Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "browser/json_util.h"

namespace quorl {

// The compact text of `object` with more members whose values are given as
// ready compact JSON text (`texts`, by key). Each takes its place in key
// order, so the result is what JsonDump gives for the object holding those
// values. `object` must be an object without those keys.
std::string JsonDumpWithMembers(const json& object, const std::map<std::string, std::string>& texts);
// Appends `text` as a JSON string, exactly as JsonDump writes it
// (platform/json_string.h).
void AppendJsonString(std::string& out, std::string_view text);
// Appends an integer as JsonDump writes it.
void AppendJsonInt(std::string& out, int64_t value);

// Writes one object into `out`, member by member. The caller gives the
// members in key order (JsonDump's order) and keys that need no escaping;
// Close writes the closing brace.
class JsonTextObject {
 public:
  explicit JsonTextObject(std::string& out) : out(out) { out += '{'; }

  void String(const char* key, std::string_view value) {
    Key(key);
    AppendJsonString(out, value);
  }
  void Bool(const char* key, bool value) {
    Key(key);
    out += value ? "true" : "false";
  }
  void Int(const char* key, int64_t value) {
    Key(key);
    AppendJsonInt(out, value);
  }
  // A value given as ready compact JSON text.
  void Text(const char* key, std::string_view text) {
    Key(key);
    out += text;
  }
  void Close() { out += '}'; }

 private:
  void Key(const char* key) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
  }

  std::string& out;
  bool first = true;
};

}  // namespace quorl
