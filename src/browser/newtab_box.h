// The new-tab page's box. The page has no bridge to the browser: it asks for
// its own address with what was typed as "q" ("ombrix://newtab/?q=TEXT"), and
// the browser opens that text in the page's tab the way the omnibox opens
// typed text (BrowserController::NavigateTab), one function turning text
// into an address for both.
//
// NewTabBoxInput is pure (any thread); OpenNewTabBoxInput runs on the UI
// thread and reaches the controller through a posted task that reads
// BrowserController::Instance again.
#pragma once

#include <optional>
#include <string>

#include "engine/cef_browser.h"

namespace quorl {

// The text a new-tab page's request carries; no value for any other
// address, or for a blank text.
std::optional<std::string> NewTabBoxInput(const std::string& url);

// Opens `input` in the tab whose page is `browser`; nothing when the browser
// is no tab's (any more).
void OpenNewTabBoxInput(CefRefPtr<CefBrowser> browser, const std::string& input);

}  // namespace quorl
