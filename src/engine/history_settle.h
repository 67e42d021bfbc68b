// A step through a page's history (back, forward) that follows the page's
// own navigation at once: a link clicked or a form sent by a script an
// instant before. Until that navigation commits, the history still ends at
// the page being left, and a step taken then lands one page short (or one
// too far). A caller that wants the step to act on the history as the page
// leaves it waits here first.
//
// UI thread only.
#pragma once

#include <functional>

#include "engine/cef_browser.h"

namespace cef_engine {

// Runs `done` later on the UI thread, once: when no main-frame navigation
// the page asked for is short of its commit (or of its refusal), and the
// history read after the last commit is in (CanGoBack and CanGoForward tell
// that history). Also when the browser closes, or is none of this engine's.
// A navigation whose load has not begun two seconds after the page asked
// for it counts as refused.
void WhenHistorySettled(const CefRefPtr<CefBrowser>& browser, std::function<void()> done);

}  // namespace cef_engine
