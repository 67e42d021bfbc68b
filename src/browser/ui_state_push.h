// The whole state document as the UI pages were sent it. Every push of it
// goes through here, which keeps a digest of the text each page (by browser)
// last got, so a step that needs a page up to date (a sheet that opens) can
// leave out a push that would send the page what it already has: the page
// would read the whole document again for nothing before the step's own
// message. UI thread only.
#pragma once

#include <string>

#include "engine/cef_browser.h"

namespace quorl {

// The push of state document `stateJson`, as the pages run it.
std::string StateScript(const std::string& stateJson);

// Runs `script` (the state push) in the page's main frame; with
// `onlyIfChanged`, not when the page was last sent this same text. Returns
// whether the script was sent.
bool PushStateScript(const CefRefPtr<CefBrowser>& browser, const std::string& script, bool onlyIfChanged);

}  // namespace quorl
