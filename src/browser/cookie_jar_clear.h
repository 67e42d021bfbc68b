// Emptying one cookie jar: every cookie of a request context is deleted,
// then the jar is read again and counted, because the engine reports a
// deletion it could not do the same way as one that found nothing. Used
// when a profile changes session and when the user clears cookies.
// UI thread.
#pragma once

#include <functional>

#include "engine/cef_request_context.h"

namespace quorl {

// `done` runs exactly once, never inside this call: true when the jar was
// read back empty; false when the cookies could not be reached, deleted or
// read back.
void EmptyCookieJar(CefRefPtr<CefRequestContext> context, std::function<void(bool emptied)> done);

}  // namespace quorl
