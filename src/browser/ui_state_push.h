// The state document as each UI page was sent it (each page gets its own
// text, ui_bridge.h's UiStateTexts). Every push of it goes through here,
// which keeps a digest of the text each page (by browser) last got, so a
// step that needs a page up to date (a sheet that opens) can leave out a
// push that would send the page what it already has: the page would read
// the whole document again for nothing before the step's own message. UI
// thread only.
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

// A page that is loading asked for the state ("state.get") and is answered
// `script`'s document: it draws that one, nothing being there before it.
void NoteStateAnswerWhileLoading(const CefRefPtr<CefBrowser>& browser, const std::string& script);

// The push that follows a page's load: left out when the page's own question
// was answered this same document during the load (a thousand-tab state
// read twice at start), sent otherwise. Returns whether the page now has
// `script`'s document or will get it, i.e. always true when the browser is.
bool PushStateAfterLoad(const CefRefPtr<CefBrowser>& browser, const std::string& script);

}  // namespace quorl
