/*
 * Looks the member up with find, which never inserts, and compares exact type tags, so signed and
 * unsigned integers count as different types.
 */
#include "browser/json_shape.h"

namespace quorl {

bool JsonMemberOfOtherType(const json& value, const char* key, json::value_t type) {
  if (!value.is_object() || !key) return false;
  const auto member = value.find(key);
  return member != value.end() && !member->is_null() && member->type() != type;
}

}  // namespace quorl
