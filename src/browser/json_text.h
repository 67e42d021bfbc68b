// Writing large JSON documents as text without building them as values
// first, byte for byte as JsonDump (json_util.h) writes the same values: the
// UI state is pushed often and carries thousands of tabs and proxy nodes.
// Any thread.
#pragma once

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
// Appends `text` as a JSON string, exactly as JsonDump writes it.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace quorl
