/*
 * Reads the helper's id from the context's host; a null context or no host gives an empty string.
 */
#include "engine/helper_extension_id.h"

#include "engine/context_host.h"

namespace cef_engine {

std::string EngineHelperIdOf(CefRefPtr<CefRequestContext> context) {
  std::shared_ptr<ContextHost> host = context ? context->HostIfRunning() : nullptr;
  return host ? host->helper_id() : std::string();
}

}  // namespace cef_engine
