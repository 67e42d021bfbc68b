// Tolerant JSON access. Input is never trusted to have the expected shape: a
// getter returns its fallback (or a shared empty object / array) for a missing
// member, a null member, a member of another type, or a value that is not an
// object at all. Getters never throw, convert or insert. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorl {

// Objects are std::map based, so every document written lists keys sorted.
using json = nlohmann::json;

std::string JsonGetString(const json& value, const char* key, const std::string& fallback);
bool JsonGetBool(const json& value, const char* key, bool fallback);
// Integers keep their low 32 bits; floats truncate toward zero, and a float
// outside the int range (or NaN) gives INT_MIN.
int JsonGetInt(const json& value, const char* key, int fallback);
double JsonGetDouble(const json& value, const char* key, double fallback);
// References into `value`, or into shared empty values that live forever.
const json& JsonGetObject(const json& value, const char* key);
const json& JsonGetArray(const json& value, const char* key);

// Parses without exceptions; no value for text that is not JSON or that nests
// deeper than platform::kJsonDepthLimit (see platform/json_reader.h). Every
// document from outside the process is read through here.
std::optional<json> ParseJson(std::string_view text);
// The JSON document in a file's text, a leading UTF-8 byte-order mark
// dropped; no value when it does not parse.
std::optional<json> ParseJsonFileText(std::string_view text);
// The same read from the file. null for a file that cannot be read or does
// not parse: callers test is_object().
json ReadJsonFile(const std::filesystem::path& path);
// Serialises with invalid UTF-8 replaced by U+FFFD, never throwing.
// indent < 0 gives the compact form.
std::string JsonDump(const json& value, int indent = -1);

}  // namespace quorl
