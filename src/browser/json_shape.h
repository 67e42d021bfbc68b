// The shape of a stored document: whether a member that a store reads as a
// list or an object holds something else. A tolerant getter reads such a
// member as empty (json_util.h); a store that took that for its content
// would save its empty self over the data the file holds, so a store reading
// its file at start asks this first. Any thread.
#pragma once

#include "browser/json_util.h"

namespace quorl {

// True when `value` is an object whose member `key` holds something other
// than null, of a type other than `type`.
bool JsonMemberOfOtherType(const json& value, const char* key, json::value_t type);

}  // namespace quorl
