// The id of the engine's own helper extension in a request context's
// process, for the program to keep it out of the view of the person's
// extensions (chrome.management): none of them may see it, turn it off or
// remove it. UI thread.
#pragma once

#include <string>

#include "engine/cef_request_context.h"

namespace cef_engine {

// "" before the context's process first started.
std::string EngineHelperIdOf(CefRefPtr<CefRequestContext> context);

}  // namespace cef_engine
