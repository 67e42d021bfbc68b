// The name of a failed page load's network error, as tab state, the UI and
// the MCP tools show it ("net::ERR_CONNECTION_REFUSED"), so that a page
// that did not load is never mistaken for one that did. Pure; any thread.
#pragma once

#include <string>

namespace quorl {

// `engine_text` when it already is a "net::ERR_" name; otherwise the name of
// `error_code` (a negative Chromium net error), or "net::ERR_FAILED (<code>)"
// for a code without a known name.
std::string NetErrorName(int error_code, const std::string& engine_text);

}  // namespace quorl
