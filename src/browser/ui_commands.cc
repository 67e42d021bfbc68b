/*
 * Reads an integer argument in two steps: a guarded member lookup, then the platform's number
 * conversion.
 */
#include "browser/ui_commands.h"

#include "platform/json_numbers.h"

namespace quorl {

int UiInt(const json& request, const char* key, int fallback) {
  if (!request.is_object()) return fallback;
  auto it = request.find(key);
  if (it == request.end()) return fallback;
  return platform::JsonNumberAs<int>(*it, fallback);
}

}  // namespace quorl
