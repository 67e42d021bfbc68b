/*
 * Member access goes through one lookup that turns a non-object, an absent key and a null into a
 * null pointer; each getter then tests the stored type itself. Parsing reports failure as an empty
 * optional, which the file reader turns into JSON null. Writing uses the same library with its
 * throwing error mode switched off.
 */
#include "browser/json_util.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "browser/file_util.h"
#include "platform/json_reader.h"

namespace quorl {
namespace {

// The pointer leads into `value`, so it is good only while that document lives unchanged.
const json* Member(const json& value, const char* key) {
  if (!value.is_object() || !key) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string JsonGetString(const json& value, const char* key, const std::string& fallback) {
  const json* m = Member(value, key);
  return m && m->is_string() ? m->get_ref<const std::string&>() : fallback;
}

bool JsonGetBool(const json& value, const char* key, bool fallback) {
  const json* m = Member(value, key);
  return m && m->is_boolean() ? m->get<bool>() : fallback;
}

int JsonGetInt(const json& value, const char* key, int fallback) {
  const json* m = Member(value, key);
  if (!m) return fallback;
  // Tested first because is_number_integer is true for unsigned numbers too. The cast through
  // uint32_t keeps the low bits: 4294967297 gives 1.
  if (m->is_number_unsigned()) return static_cast<int>(static_cast<uint32_t>(m->get<uint64_t>()));
  if (m->is_number_integer()) return static_cast<int>(static_cast<uint32_t>(m->get<int64_t>()));
  if (m->is_number_float()) {
    const double d = m->get<double>();
    // The lower limit is one below INT_MIN because truncation comes later: -2147483648.5 passes
    // and becomes -2147483648. Casting a float beyond these limits would be undefined behaviour.
    if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) return INT_MIN;
    return static_cast<int>(std::trunc(d));
  }
  return fallback;
}

double JsonGetDouble(const json& value, const char* key, double fallback) {
  const json* m = Member(value, key);
  if (!m) return fallback;
  if (m->is_number_unsigned()) return static_cast<double>(m->get<uint64_t>());
  if (m->is_number_integer()) return static_cast<double>(m->get<int64_t>());
  if (m->is_number_float()) return m->get<double>();
  return fallback;
}

const json& JsonGetObject(const json& value, const char* key) {
  // Never deleted, so references handed out stay valid even while statics are destroyed at exit.
  static const json* empty_object = new json(json::object());
  const json* m = Member(value, key);
  return m && m->is_object() ? *m : *empty_object;
}

const json& JsonGetArray(const json& value, const char* key) {
  static const json* empty_array = new json(json::array());
  const json* m = Member(value, key);
  return m && m->is_array() ? *m : *empty_array;
}

std::optional<json> ParseJson(std::string_view text) {
  json parsed = platform::ParseJsonText(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<json> ParseJsonFileText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return ParseJson(text);
}

json ReadJsonFile(const std::filesystem::path& path) {
  std::optional<std::string> text = ReadFile(path);
  if (!text) return nullptr;
  std::optional<json> parsed = ParseJsonFileText(*text);
  // A file holding the literal null gives the same result as a failed read.
  return parsed ? std::move(*parsed) : json(nullptr);
}

std::string JsonDump(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace quorl
